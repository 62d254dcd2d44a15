/*
 * Lets a page end or restart the application under the "process" plugin; exit takes an integer
 * code and restart takes no arguments.
 */
#include <climits>

#include "shell/args.h"
#include "shell/plugins/plugins.h"

namespace qv::shell::plugins {

namespace {

class ProcessPlugin : public Plugin {
 public:
  std::string name() const override { return "process"; }
  bool handle(const std::string& command, const InvokeRequest& req, const Access&) override {
    if (command == "exit") {
      long long code = 0;
      if (Status st = arg_int(req.args, "plugin:process|exit", "code", code); !st) {
        req.responder.reject(st.error());
        return true;
      }
      // arg_int reads a long long, so codes outside int range are rejected instead of being
      // truncated by the cast below.
      if (code < INT_MIN || code > INT_MAX) {
        req.responder.reject("invalid args `code` for command `plugin:process|exit`: out of range");
        return true;
      }
      // The answer is issued before exit is requested.
      req.responder.resolve(nullptr);
      req.app.exit(int(code));
      return true;
    }
    if (command == "restart") {
      req.responder.resolve(nullptr);
      req.app.restart();
      return true;
    }
    return false;
  }
};

}  // namespace

std::unique_ptr<Plugin> make_process_plugin() { return std::make_unique<ProcessPlugin>(); }

}  // namespace qv::shell::plugins
