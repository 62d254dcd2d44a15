/*
 * Exposes a platform secret store to pages as get, set and delete by key. Arguments are validated
 * first. The store is then called with a callback that turns its Result into the response.
 */
#include "shell/args.h"
#include "shell/plugins/plugins.h"

namespace qv::shell::plugins {

namespace {

class SecureStorePlugin : public Plugin {
 public:
  explicit SecureStorePlugin(std::shared_ptr<platform::SecretStore> store) : store_(std::move(store)) {}
  std::string name() const override { return "secure-store"; }
  bool handle(const std::string& command, const InvokeRequest& req, const Access&) override {
    if (command != "get" && command != "set" && command != "delete") return false;
    const std::string cmd = "plugin:secure-store|" + command;
    std::string key, value;
    if (Status st = arg_string(req.args, cmd, "key", key); !st) {
      req.responder.reject(st.error());
      return true;
    }
    if (command == "set") {
      if (Status st = arg_string(req.args, cmd, "value", value); !st) {
        req.responder.reject(st.error());
        return true;
      }
    }
    // A null store is checked after argument validation, so bad arguments are reported even where
    // no store exists.
    if (!store_) {
      req.responder.reject("secure store unavailable: no secret store on this system");
      return true;
    }
    Responder r = req.responder;
    bool is_get = command == "get";
    // The responder is copied into the callback so that it can answer after handle returns. Only a
    // get resolves with the stored value, and a get with no value resolves null.
    auto done = [r, is_get](platform::SecretStore::Result res) {
      if (res.error) r.reject(*res.error);
      else if (is_get && res.value) r.resolve(*res.value);
      else r.resolve(nullptr);
    };
    if (command == "get") store_->get(key, done);
    else if (command == "set") store_->set(key, value, done);
    else store_->remove(key, done);
    return true;
  }

 private:
  std::shared_ptr<platform::SecretStore> store_;
};

}  // namespace

std::unique_ptr<Plugin> make_secure_store_plugin(std::shared_ptr<platform::SecretStore> store) {
  return std::make_unique<SecureStorePlugin>(std::move(store));
}

}  // namespace qv::shell::plugins
