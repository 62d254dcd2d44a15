#include "shell/main_frame.h"

#include <string>

#include "platform/stdout_log.h"

namespace qv::shell {

MainFrame::MainFrame(std::string label, std::string own_page, Engine engine)
    : label_(std::move(label)), own_page_(std::move(own_page)), engine_(std::move(engine)) {}

// Until the document on show says hello, nothing goes out: it may be a new one.
void MainFrame::ask() {
  asked_ = true;
  if (engine_.ask_hello) engine_.ask_hello();
}

// The navigation is over, committed or not; which document it left is for that one to say.
void MainFrame::settle() {
  pending_ = false;
  ask();
}

void MainFrame::navigation_may_commit() {
  if (pending_) return;
  pending_ = true;
  const std::uint64_t navigation = ++navigation_;
  engine_.later(kNavigationLimitMs, [this, navigation] {
    if (!pending_ || navigation != navigation_) return;
    platform::log_error_line("[Shell] the " + label_ + " window's navigation did not end within " +
                             std::to_string(kNavigationLimitMs) + " ms: its page is answered again");
    settle();
  });
}

// A commit, or a change within the document (history.pushState, a hash): the same question.
void MainFrame::url_changed(const std::string& shown, bool app_page) {
  ask();
  return_if_foreign(shown, app_page, false);
}

void MainFrame::loading_ended(const std::string& shown, bool app_page, bool error_page) {
  settle();
  if (app_page && !error_page) returns_ = 0;
  return_if_foreign(shown, app_page, error_page);
}

void MainFrame::hello(const std::string& document, bool app_page) {
  if (!app_page || document.empty() || document.size() > kDocumentNameLimit) return;
  if (document != listening_) {
    // A document that was not listening a moment ago: it has committed, and what waited was
    // for one that is gone.
    listening_ = document;
    pending_ = false;
    held_.clear();
  }
  if (pending_) return;
  asked_ = false;
  auto held = std::move(held_);
  held_.clear();
  for (auto& out : held) out();
}

void MainFrame::hold(std::function<void()> out) {
  if (held_.size() >= kHeldLimit) {
    if (held_.size() == kHeldLimit)
      platform::log_error_line("[Shell] the " + label_ + " window holds " + std::to_string(kHeldLimit) +
                               " answers for a navigation: the oldest go");
    held_.pop_front();
  }
  held_.push_back(std::move(out));
}

void MainFrame::send(const std::string& document, std::function<void()> out) {
  if (document.empty() || document != listening_) return;
  if (pending_ || asked_) return hold(std::move(out));
  out();
}

void MainFrame::broadcast(std::function<void()> out) {
  if (pending_ || asked_) return hold(std::move(out));
  out();
}

void MainFrame::return_if_foreign(const std::string& shown, bool app_page, bool error_page) {
  if (unloading_ || (app_page && !error_page) || return_due_) return;
  if (returns_ >= kReturnLimit) {
    if (returns_++ == kReturnLimit)
      platform::log_error_line("[Shell] the " + label_ + " window did not get back to " + own_page_ + "; it stays on " +
                               platform::log_excerpt(shown));
    return;
  }
  ++returns_;
  return_due_ = true;
  platform::log_error_line("[Shell] the " + label_ + " window left the program's pages for " +
                           platform::log_excerpt(shown) + ": loading " + own_page_ + " again");
  const CommittedEntry left_for = engine_.committed_entry();
  engine_.later(0, [this, left_for] {
    return_due_ = false;
    // Only if the frame still shows what it left for: another load may have come first.
    if (unloading_ || !(engine_.committed_entry() == left_for)) return;
    engine_.load_own_page();
  });
}

}  // namespace qv::shell
