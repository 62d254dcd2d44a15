#pragma once

// A host window's main frame as the shell sees it, without the toolkit: which document the
// page's calls and their answers belong to, and the rule that the window shows the program's
// own pages and nothing else.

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

class MainFrame {
 public:
  struct Engine {
    std::function<CommittedEntry()> committed_entry;
    std::function<void()> load_own_page;             // the window's own page, again
    // Runs the work on the loop after `ms`, outside the engine's report.
    std::function<void(int ms, std::function<void()>)> later;
  };

  // At most this many answers and events wait for a navigation to end; past it the oldest go.
  static constexpr std::size_t kHeldLimit = 4096;
  // Returns to the own page that do not end with it loaded before the window gives up.
  static constexpr int kReturnLimit = 3;
  // A navigation whose end the engine never reports holds nothing for longer than this.
  static constexpr int kNavigationLimitMs = 10000;

  MainFrame(std::string label, std::string own_page, Engine engine);

  // What the engine reports about the main frame, on the loop.
  // A navigation to another document was let through or has started: it may replace this one.
  void navigation_may_commit();
  // The main frame's address changed; `shown` is the address as a log may show it.
  void url_changed(const std::string& shown, bool app_page);
  // Loading ended, committed or not; `error_page`: the engine shows its error page.
  void loading_ended(const std::string& shown, bool app_page, bool error_page);
  // A document's channel is up and listening; `app_page`: the frame shows one of our pages.
  void hello(bool app_page);
  // The window's close unloads its page to an empty one: that is no leaving.
  void set_unloading() { unloading_ = true; }

  // The document a call that arrives now comes from; 0 when its answer belongs to no page.
  std::uint64_t caller() const { return greeted_ == document_ ? document_ : 0; }
  // Sends an answer of `document` (out does the sending), now or once a navigation under way
  // has ended without replacing it; never to another document.
  void send(std::uint64_t document, std::function<void()> out);
  // An event for whichever document listens now.
  void broadcast(std::function<void()> out) { send(caller(), std::move(out)); }

 private:
  void note_commit();
  void release_held();
  void return_if_foreign(const std::string& shown, bool app_page, bool error_page);

  std::string label_;
  std::string own_page_;
  Engine engine_;
  std::uint64_t document_ = 1;
  std::uint64_t greeted_ = 0;  // the document whose own channel said hello
  bool pending_ = false;       // a navigation under way may still replace the document
  CommittedEntry since_;       // the entry when it began
  std::uint64_t navigation_ = 0;  // counts the navigations waited for
  std::deque<std::function<void()>> held_;
  bool unloading_ = false;
  int returns_ = 0;          // returns since a page of ours last loaded
  bool return_due_ = false;  // one is on its way
};

}  // namespace qv::shell
