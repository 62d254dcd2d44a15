#include "shell/plugins/plugins.h"

namespace qv::shell::plugins {

namespace {

class UpdaterPlugin : public Plugin {
 public:
  std::string name() const override { return "updater"; }
  bool handle(const std::string& command, const InvokeRequest& req, const Access&) override {
    if (command != "check" && command != "download" && command != "install" && command != "download_and_install")
      return false;
    req.responder.reject(kNoUpdater);
    return true;
  }
};

}  // namespace

std::unique_ptr<Plugin> make_updater_plugin() { return std::make_unique<UpdaterPlugin>(); }

}  // namespace qv::shell::plugins
