#pragma once

// A host window's main frame as the shell sees it, without the toolkit: which document an answer
// may go to, and the rule that the window shows the program's own pages and nothing else.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>

namespace qv::shell {

// The main frame's current history entry as the engine reports it. Every commit gives another
// one (a reload of the same address too); a navigation that never commits leaves it as it was.
struct CommittedEntry {
  int index = -1;
  std::int64_t visited_ms = 0;
  bool operator==(const CommittedEntry&) const = default;
};

// Each document's bridge names it with a random name of its own, given with its hello and each
// call. An answer goes to the document named in its call and to no other; the engine's reports
// only tell when the one on show must say again who it is before anything goes out.
class MainFrame {
 public:
  struct Engine {
    std::function<CommittedEntry()> committed_entry;
    std::function<void()> load_own_page;             // the window's own page, again
    // Runs the work on the loop after `ms`, outside the engine's report.
    std::function<void(int ms, std::function<void()>)> later;
    // Asks the document on show to say hello again; one without a channel never does.
    std::function<void()> ask_hello;
  };

  // At most this many answers and events wait; past it the oldest go.
  static constexpr std::size_t kHeldLimit = 4096;
  // Returns to the own page that do not end with it loaded before the window gives up.
  static constexpr int kReturnLimit = 3;
  // A navigation whose end the engine never reports counts as ended after this long.
  static constexpr int kNavigationLimitMs = 10000;
  // A document's name is at most this long; a longer one names none.
  static constexpr std::size_t kDocumentNameLimit = 64;

  MainFrame(std::string label, std::string own_page, Engine engine);

  // What the engine reports about the main frame, on the loop.
  // A navigation to another document was let through or has started: it may replace this one.
  void navigation_may_commit();
  // The main frame's address changed; `shown` is the address as a log may show it.
  void url_changed(const std::string& shown, bool app_page);
  // Loading ended, committed or not; `error_page`: the engine shows its error page.
  void loading_ended(const std::string& shown, bool app_page, bool error_page);
  // The document named `document` is listening on its channel; `app_page`: the frame shows one
  // of our pages.
  void hello(const std::string& document, bool app_page);
  // The window's close unloads its page to an empty one: that is no leaving.
  void set_unloading() { unloading_ = true; }

  // Sends an answer to a call of `document` (out does the sending) once that document is known
  // to be the one on show; dropped when another one has said hello since.
  void send(const std::string& document, std::function<void()> out);
  // An event for whichever document listens now.
  void broadcast(std::function<void()> out);

 private:
  void ask();
  void settle();
  void hold(std::function<void()> out);
  void return_if_foreign(const std::string& shown, bool app_page, bool error_page);

  std::string label_;
  std::string own_page_;
  Engine engine_;
  std::string listening_;      // the document that said hello last
  bool pending_ = false;       // a navigation under way may replace it
  bool asked_ = false;         // the document on show has not said again who it is
  std::uint64_t navigation_ = 0;  // counts the navigations waited for
  std::deque<std::function<void()>> held_;  // for `listening_`, in order
  bool unloading_ = false;
  int returns_ = 0;          // returns since a page of ours last loaded
  bool return_due_ = false;  // one is on its way
};

}  // namespace qv::shell
