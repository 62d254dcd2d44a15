#include "shell/main_frame.h"

#include <string>

#include "platform/stdout_log.h"

namespace qv::shell {

MainFrame::MainFrame(std::string label, std::string own_page, Engine engine)
    : label_(std::move(label)), own_page_(std::move(own_page)), engine_(std::move(engine)) {}

// A navigation counts as a new document once the engine has committed it, never when it is let
// through: one that is stopped or overtaken leaves the document, and its calls, as they were.
void MainFrame::note_commit() {
  if (!pending_ || engine_.committed_entry() == since_) return;
  pending_ = false;
  ++document_;
  held_.clear();  // the document they were for is gone
}

void MainFrame::navigation_may_commit() {
  note_commit();
  if (pending_) return;
  pending_ = true;
  since_ = engine_.committed_entry();
  const std::uint64_t navigation = ++navigation_;
  engine_.later(kNavigationLimitMs, [this, navigation] {
    if (!pending_ || navigation != navigation_) return;
    note_commit();
    if (!pending_) return;
    platform::log_error_line("[Shell] the " + label_ + " window's navigation did not end within " +
                             std::to_string(kNavigationLimitMs) + " ms: its page is answered again");
    release_held();
  });
}

// Nothing replaced the document: what waited is its own.
void MainFrame::release_held() {
  pending_ = false;
  auto held = std::move(held_);
  held_.clear();
  for (auto& out : held) out();
}

void MainFrame::url_changed(const std::string& shown, bool app_page) {
  note_commit();
  return_if_foreign(shown, app_page, false);
}

void MainFrame::loading_ended(const std::string& shown, bool app_page, bool error_page) {
  note_commit();
  if (pending_) release_held();
  if (app_page && !error_page) returns_ = 0;
  return_if_foreign(shown, app_page, error_page);
}

void MainFrame::hello(bool app_page) {
  // A new document's script runs only after its commit, so the entry already tells.
  note_commit();
  if (app_page) greeted_ = document_;
}

void MainFrame::send(std::uint64_t document, std::function<void()> out) {
  if (document == 0 || document != document_) return;
  if (pending_) {
    // The engine may have committed before it says so: the answer then belongs to no page.
    note_commit();
    if (document != document_) return;
    if (held_.size() >= kHeldLimit) {
      if (held_.size() == kHeldLimit)
        platform::log_error_line("[Shell] the " + label_ + " window holds " + std::to_string(kHeldLimit) +
                                 " answers for a navigation: the oldest go");
      held_.pop_front();
    }
    held_.push_back(std::move(out));
    return;
  }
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
