/*
 * Exposes a login-item backend to pages as the "autostart" plugin. init builds the backend once,
 * from the injected factory if one was given, or else from the platform default with the product
 * name, identifier and executable path. handle then answers is_enabled, enable and disable against
 * that backend. When there is no backend, is_enabled resolves false and the other two commands
 * reject.
 */
#include "platform/paths.h"
#include "shell/plugins/plugins.h"

namespace qv::shell::plugins {

namespace {

class AutostartPlugin : public Plugin {
 public:
  using Make = std::function<std::unique_ptr<platform::Autostart>(const ShellContext&, const std::vector<std::string>&)>;
  AutostartPlugin(std::vector<std::string> args, Make make) : args_(std::move(args)), make_(std::move(make)) {}
  std::string name() const override { return "autostart"; }
  Init init(const AppHandle& app) override {
    const ShellContext& ctx = app.context();
    if (make_) {
      // The factory may return null, which is why every command checks backend_ before using it.
      backend_ = make_(ctx, args_);
    } else {
      // An unknown executable path becomes an empty string instead of failing init.
      backend_ = platform::make_autostart(ctx.product_name, ctx.identifier,
                                          platform::executable_path().value_or(""), args_);
    }
    return {};
  }
  bool handle(const std::string& command, const InvokeRequest& req, const Access&) override {
    if (command == "is_enabled") {
      req.responder.resolve(backend_ && backend_->is_enabled());
    } else if (command == "enable" || command == "disable") {
      if (!backend_) {
        req.responder.reject("autostart is not available");
        return true;
      }
      // Both calls return an optional error: a set one rejects with its text, and an empty one
      // resolves null.
      auto err = command == "enable" ? backend_->enable() : backend_->disable();
      if (err) req.responder.reject(*err);
      else req.responder.resolve(nullptr);
    } else {
      return false;
    }
    return true;
  }

 private:
  std::vector<std::string> args_;
  Make make_;
  std::unique_ptr<platform::Autostart> backend_;
};

}  // namespace

std::unique_ptr<Plugin> make_autostart_plugin(std::vector<std::string> args,
                                              std::function<std::unique_ptr<platform::Autostart>(
                                                  const ShellContext&, const std::vector<std::string>&)>
                                                  make) {
  return std::make_unique<AutostartPlugin>(std::move(args), std::move(make));
}

}  // namespace qv::shell::plugins
