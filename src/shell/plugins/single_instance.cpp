#include <atomic>
#include <cstdio>
#include <memory>

#include "platform/command_line.h"
#include "platform/paths.h"
#include "platform/stdout_log.h"
#include "shell/plugins/plugins.h"

namespace qv::shell::plugins {

namespace {

class SingleInstancePlugin : public Plugin {
 public:
  using Make = std::function<std::unique_ptr<platform::SingleInstance>(const std::string&)>;
  SingleInstancePlugin(SecondInstanceCallback cb, Make make, std::function<std::vector<std::string>()> cmdline)
      : callback_(std::move(cb)), make_(std::move(make)), cmdline_(std::move(cmdline)) {}

  std::string name() const override { return "single-instance"; }

  Init init(const AppHandle& app) override {
    endpoint_ = make_ ? make_(app.context().identifier) : platform::make_single_instance(app.context().identifier);
    auto args = cmdline_ ? cmdline_() : platform::own_command_line();
    std::string message = platform::format_handover(platform::current_dir(), args);
    auto core = app.core();
    auto cb = callback_;
    auto outcome = endpoint_->acquire(message, [core, cb](platform::Handover h) -> platform::Answer {
      // Handled on the event loop; the second launch waits for it, bounded. An instance that is
      // ending has no main window to show: the launch is not taken and waits for it to be gone.
      // A loop too busy to take it in time leaves it to be asked again, so the work posted here is
      // decided once: run by the loop, or dropped by this wait, never both (one window per launch).
      enum { Pending, Shown, Ending, Dropped };
      auto verdict = std::make_shared<std::atomic<int>>(Pending);
      Status st = core->on_loop([core, cb, h, verdict] {
        const int now = core->exiting() ? Ending : Shown;
        int pending = Pending;
        if (!verdict->compare_exchange_strong(pending, now)) return Status::fail("the launch was asked again");
        if (now == Ending) return Status::fail("the application is ending");
        if (cb) cb(core->handle(), h.args, h.cwd);
        return Status::ok();
      });
      if (st) return platform::Answer::Taken;
      int pending = Pending;
      if (verdict->compare_exchange_strong(pending, Dropped))
        return core->stopping() ? platform::Answer::Ending : platform::Answer::Busy;
      return pending == Shown ? platform::Answer::Taken : platform::Answer::Ending;
    });
    Init init;
    if (outcome == platform::SingleInstance::Outcome::HandedOver) init.exit_code = 0;
    if (outcome == platform::SingleInstance::Outcome::Unanswered) {
      // Never a second instance beside a running one, even one that does not answer.
      platform::log_error_line("[SingleInstance] the running instance did not answer; not starting a second one");
      init.exit_code = 1;
    }
    return init;
  }

  void exiting() override {
    if (endpoint_) endpoint_->stop_accepting();
  }

  bool handle(const std::string&, const InvokeRequest&, const Access&) override { return false; }

  // Last of all: a launch meanwhile waits for this instance to be gone, then is the first.
  void finish() override {
    if (endpoint_) endpoint_->release();
  }

 private:
  SecondInstanceCallback callback_;
  Make make_;
  std::function<std::vector<std::string>()> cmdline_;
  std::unique_ptr<platform::SingleInstance> endpoint_;
};

}  // namespace

std::unique_ptr<Plugin> make_single_instance_plugin(
    SecondInstanceCallback callback,
    std::function<std::unique_ptr<platform::SingleInstance>(const std::string& identifier)> make,
    std::function<std::vector<std::string>()> command_line) {
  return std::make_unique<SingleInstancePlugin>(std::move(callback), std::move(make), std::move(command_line));
}

}  // namespace qv::shell::plugins
