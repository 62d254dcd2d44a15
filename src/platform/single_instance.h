#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::platform {

// The hand-over text: the working directory, then every argument, each after a "|", ended by NUL.
std::string format_handover(const std::string& cwd, const std::vector<std::string>& args);
struct Handover {
  std::string cwd;
  std::vector<std::string> args;
};
// Reads up to the first NUL, decodes UTF-8 (invalid bytes replaced), splits at every "|".
Handover parse_handover(std::string_view bytes);

// What the running instance says to a launch: taken (its window is shown), ending (it has no
// window to show; the launch waits for it to be gone), or busy (its event loop did not take the
// launch in time; the launch asks again). A bool says taken or ending.
struct Answer {
  enum Kind { Ending, Taken, Busy };
  Kind kind;
  Answer(Kind k) : kind(k) {}
  Answer(bool taken) : kind(taken ? Taken : Ending) {}
};

// The running instance's hand-over endpoint.
class SingleInstance {
 public:
  // Called on the listener thread; returns once handled.
  using Callback = std::function<Answer(Handover)>;
  enum class Outcome { First, HandedOver, Alone, Unanswered };
  virtual ~SingleInstance() = default;
  // First: this process owns the endpoint and will call `on_handover`; HandedOver: a running
  // instance took our text (exit now); Alone: neither (run as a second full instance);
  // Unanswered: an instance is running but took no text within the wait (do not start).
  virtual Outcome acquire(const std::string& message, Callback on_handover) = 0;
  // The instance is ending: it takes no more hand-overs but stays the running instance until
  // release(), so a launch meanwhile waits for it to be gone.
  virtual void stop_accepting() {}
  virtual void release() = 0;
};

// Windows: the named mutex and a hidden window for WM_COPYDATA, named from the identifier.
// Linux: a lock file decides the running instance; a local socket named from the identifier +
// "-sim" carries hand-overs, from this user's processes only. Both live in the user's runtime
// folder, else in a private folder of the user in the temporary folder.
std::unique_ptr<SingleInstance> make_single_instance(const std::string& identifier);
// The same with another wait for the running instance's answer than the default 30 s.
std::unique_ptr<SingleInstance> make_single_instance(const std::string& identifier,
                                                     std::chrono::milliseconds ack_wait);
std::unique_ptr<SingleInstance> make_single_instance_at(const std::string& socket_path);
std::unique_ptr<SingleInstance> make_single_instance_at(const std::string& socket_path,
                                                         std::chrono::milliseconds ack_wait);
// Empty when there is no safe place for it.
std::string single_instance_socket_path(const std::string& identifier);

}  // namespace qv::platform
