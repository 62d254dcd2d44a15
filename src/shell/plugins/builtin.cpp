/*
 * Implements the three plugins every shell has. "app" answers identity queries straight from the
 * ShellContext. "event" validates listen, unlisten, emit and emit_to arguments and forwards emits
 * through the AppHandle. "resources" passes the close of a resource id on to the core. Each handle
 * returns false for a command it does not know, and true once it has resolved or rejected the
 * responder.
 */
#include "shell/plugins/builtin.h"

#include <atomic>

#include "shell/args.h"

namespace qv::shell::plugins {

namespace {

class AppPlugin : public Plugin {
 public:
  std::string name() const override { return "app"; }
  bool handle(const std::string& command, const InvokeRequest& req, const Access&) override {
    const ShellContext& ctx = req.app.context();
    if (command == "version") {
      req.responder.resolve(ctx.version);
    } else if (command == "name") {
      req.responder.resolve(ctx.product_name);
    } else if (command == "identifier") {
      req.responder.resolve(ctx.identifier);
    } else if (command == "bundle_type") {
      // bundle_type is optional in the context, and an absent one resolves as JSON null instead of
      // being left out.
      req.responder.resolve(ctx.bundle_type ? Json(*ctx.bundle_type) : Json(nullptr));
    } else if (command == "shell_version") {
      req.responder.resolve(std::string(kShellVersion));
    } else {
      return false;
    }
    return true;
  }
};

// The one member an emit passes on; the rest of the page's arguments stay where they are.
const Json& payload_of(const Json& args) {
  // A function-local static, so that a missing payload can still be returned by reference; it is a
  // default-constructed Json.
  static const Json none;
  auto it = args.find("payload");
  return it == args.end() ? none : *it;
}

class EventPlugin : public Plugin {
 public:
  std::string name() const override { return "event"; }
  bool handle(const std::string& command, const InvokeRequest& req, const Access&) override {
    const std::string cmd = "plugin:event|" + command;
    std::string event;
    if (command == "listen") {
      // Every event reaches every page anyway; the id lets the page pair its unlisten.
      if (Status st = arg_string(req.args, cmd, "event", event); !st) return reject(req, st);
      // fetch_add returns the previous value, so the first listen gets 1 and the second gets 2.
      // The atomic keeps the ids distinct when calls arrive concurrently.
      req.responder.resolve(next_id_.fetch_add(1) + 1);
    } else if (command == "unlisten") {
      long long id = 0;
      // unlisten only checks that event and eventId are present and well typed. Nothing is
      // unregistered, because listen registered nothing.
      if (Status st = arg_string(req.args, cmd, "event", event); !st) return reject(req, st);
      if (Status st = arg_int(req.args, cmd, "eventId", id); !st) return reject(req, st);
      req.responder.resolve(nullptr);
    } else if (command == "emit") {
      if (Status st = arg_string(req.args, cmd, "event", event); !st) return reject(req, st);
      req.app.emit(event, payload_of(req.args));
      req.responder.resolve(nullptr);
    } else if (command == "emit_to") {
      std::string target;
      if (Status st = arg_string(req.args, cmd, "event", event); !st) return reject(req, st);
      if (Status st = arg_string(req.args, cmd, "target", target); !st) return reject(req, st);
      if (Status st = req.app.emit_to(target, event, payload_of(req.args)); !st) return reject(req, st);
      req.responder.resolve(nullptr);
    } else {
      return false;
    }
    return true;
  }

 private:
  // Returns true so that callers can write `return reject(...)` and still report the command as
  // handled.
  static bool reject(const InvokeRequest& req, const Status& st) {
    req.responder.reject(st.error());
    return true;
  }
  std::atomic<long long> next_id_{0};
};

class ResourcesPlugin : public Plugin {
 public:
  std::string name() const override { return "resources"; }
  bool handle(const std::string& command, const InvokeRequest& req, const Access&) override {
    if (command != "close") return false;
    long long rid = 0;
    if (Status st = arg_int(req.args, "plugin:resources|close", "rid", rid); !st) {
      req.responder.reject(st.error());
      return true;
    }
    // Closing a handle that is already gone (installed, replaced) is no fault.
    if (auto core = req.app.core()) core->close_resource(rid);
    req.responder.resolve(nullptr);
    return true;
  }
};

}  // namespace

std::unique_ptr<Plugin> make_app_plugin() { return std::make_unique<AppPlugin>(); }
std::unique_ptr<Plugin> make_event_plugin() { return std::make_unique<EventPlugin>(); }
std::unique_ptr<Plugin> make_resources_plugin() { return std::make_unique<ResourcesPlugin>(); }

}  // namespace qv::shell::plugins
