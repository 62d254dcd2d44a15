/*
 * Relays system-wide keyboard shortcuts to pages. init hooks the backend's handler so that each
 * press or release is emitted to every page as a "global-shortcut" event. handle registers,
 * unregisters or queries shortcuts on the backend. Without a backend, register and unregister
 * reject after their argument checks, and is_registered resolves false. shutdown stops the
 * backend.
 */
#include "shell/args.h"
#include "shell/plugins/plugins.h"

namespace qv::shell::plugins {

namespace {

class GlobalShortcutPlugin : public Plugin {
 public:
  explicit GlobalShortcutPlugin(std::unique_ptr<platform::GlobalShortcuts> backend) : backend_(std::move(backend)) {}
  std::string name() const override { return "global-shortcut"; }

  Init init(const AppHandle& app) override {
    if (backend_) {
      // The handle is copied into the lambda because the backend keeps the handler after init
      // returns.
      AppHandle handle = app;
      backend_->set_handler([handle](const std::string& shortcut, bool pressed) {
        handle.emit("global-shortcut", Json{{"shortcut", shortcut}, {"state", pressed ? "Pressed" : "Released"}});
      });
    }
    return {};
  }

  bool handle(const std::string& command, const InvokeRequest& req, const Access&) override {
    const std::string cmd = "plugin:global-shortcut|" + command;
    // Arguments are validated before the backend is checked, so a malformed call is reported as
    // such even where shortcuts are unavailable.
    if (command == "register" || command == "unregister") {
      std::vector<std::string> shortcuts;
      if (Status st = arg_string_list(req.args, cmd, "shortcuts", shortcuts); !st) {
        req.responder.reject(st.error());
        return true;
      }
      if (!backend_) {
        req.responder.reject("global shortcuts are not available");
        return true;
      }
      if (command == "register") {
        std::vector<std::string> done;
        for (const auto& s : shortcuts) {
          // The first shortcut the backend refuses ends the loop, and its error text is what the
          // page receives.
          if (auto err = backend_->register_shortcut(s)) {
            // All or nothing: a refusal leaves no shortcut of this call behind.
            for (const auto& d : done) backend_->unregister_shortcut(d);
            req.responder.reject(*err);
            return true;
          }
          done.push_back(s);
        }
      } else {
        // Unregistering is not rolled back: shortcuts before the failing one stay unregistered.
        for (const auto& s : shortcuts) {
          if (auto err = backend_->unregister_shortcut(s)) {
            req.responder.reject(*err);
            return true;
          }
        }
      }
      req.responder.resolve(nullptr);
      return true;
    }
    if (command == "is_registered") {
      std::string s;
      if (Status st = arg_string(req.args, cmd, "shortcut", s); !st) {
        req.responder.reject(st.error());
        return true;
      }
      req.responder.resolve(backend_ && backend_->is_registered(s));
      return true;
    }
    return false;
  }

  void shutdown() override {
    if (backend_) backend_->stop();
  }

 private:
  std::unique_ptr<platform::GlobalShortcuts> backend_;
};

}  // namespace

std::unique_ptr<Plugin> make_global_shortcut_plugin(std::unique_ptr<platform::GlobalShortcuts> backend) {
  return std::make_unique<GlobalShortcutPlugin>(std::move(backend));
}

}  // namespace qv::shell::plugins
