#include "shell/main_frame.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/stdout_log.h"

using qv::shell::CommittedEntry;
using qv::shell::MainFrame;

namespace {

// The frame's lines go through the log's queue: what was captured is read once they are written.
std::string captured_stderr() {
  qv::platform::flush_log(std::chrono::seconds(5));
  return testing::internal::GetCapturedStderr();
}

// The engine as the frame sees it: the committed entry, loads of the own page, and work that
// runs once the engine's report has returned.
struct FakeEngine {
  CommittedEntry entry{0, 1000};
  int own_page_loads = 0;
  std::deque<std::function<void()>> later;

  MainFrame::Engine engine() {
    return {[this] { return entry; }, [this] { ++own_page_loads; },
            [this](int, std::function<void()> fn) { later.push_back(std::move(fn)); }};
  }
  void commit() { entry = {entry.index + 1, entry.visited_ms + 7}; }
  void run_later() {
    while (!later.empty()) {
      auto fn = std::move(later.front());
      later.pop_front();
      fn();
    }
  }
};

struct Frame {
  FakeEngine engine;
  MainFrame frame{"main", "index.html", engine.engine()};
  int delivered = 0;

  // The first document loads and says hello.
  Frame() {
    frame.navigation_may_commit();
    engine.commit();
    frame.url_changed("app://localhost/index.html", true);
    frame.loading_ended("app://localhost/index.html", true, false);
    frame.hello(true);
  }
  // A call's answer goes out; true when it reached the page at once.
  bool answer(std::uint64_t document) {
    const int before = delivered;
    frame.send(document, [this] { ++delivered; });
    return delivered > before;
  }
  // One step of what the engine reports, by name.
  void step(const std::string& s) {
    if (s == "allow" || s == "start") frame.navigation_may_commit();
    else if (s == "commit") engine.commit();
    else if (s == "url") frame.url_changed("app://localhost/index.html?x", true);
    else if (s == "end") frame.loading_ended("app://localhost/index.html", true, false);
    else if (s == "hello") frame.hello(true);
    else FAIL() << "no step " << s;
  }
};

}  // namespace

// A call made before a navigation is answered when the navigation ends without a commit, and
// dropped when it commits; either way the document shown afterwards is answered at once.
TEST(MainFrame, ADocumentIsNewWhenItsNavigationCommitsNotWhenItIsLetThrough) {
  struct Case {
    const char* name;
    std::vector<std::string> before;  // steps before the old call's answer goes out
    std::vector<std::string> after;   // steps after it
    bool old_answer_arrives;
  };
  const Case cases[] = {
      {"an app navigation stopped before its commit", {"allow", "start"}, {"end"}, true},
      {"a reload stopped before its commit", {"allow"}, {"end"}, true},
      {"an app navigation overtaken by a refused one", {"allow", "start", "start"}, {"end"}, true},
      {"answered after the stop", {"allow", "start", "end"}, {}, true},
      {"a reload that commits (same address)", {"allow", "start"}, {"commit", "end", "hello"}, false},
      {"a navigation that commits a new address", {"allow", "start", "commit", "url"}, {"hello", "end"}, false},
      {"a commit the engine has not reported yet", {"allow", "start", "commit"}, {"url", "hello", "end"}, false},
      {"the new document says hello before loading ends", {"allow", "commit"}, {"hello", "end"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Frame f;
    const std::uint64_t old_call = f.frame.caller();
    ASSERT_NE(old_call, 0u);
    for (const auto& s : c.before) f.step(s);
    f.answer(old_call);
    for (const auto& s : c.after) f.step(s);
    EXPECT_EQ(f.delivered, c.old_answer_arrives ? 1 : 0);
    // The document on show now is answered, at once.
    const std::uint64_t now_call = f.frame.caller();
    EXPECT_NE(now_call, 0u);
    EXPECT_TRUE(f.answer(now_call));
  }
}

TEST(MainFrame, ANavigationWhoseEndNeverComesHoldsAnswersOnlyUntilTheLimit) {
  for (const bool commits : {false, true}) {
    SCOPED_TRACE(commits ? "commits" : "never commits");
    Frame f;
    f.engine.later.clear();
    const std::uint64_t call = f.frame.caller();
    f.step("allow");
    f.answer(call);
    EXPECT_EQ(f.delivered, 0);
    if (commits) f.step("commit");
    testing::internal::CaptureStderr();
    f.engine.run_later();  // the limit passes
    captured_stderr();
    EXPECT_EQ(f.delivered, commits ? 0 : 1);
    if (commits) f.step("hello");
    EXPECT_TRUE(f.answer(f.frame.caller()));
  }
}

TEST(MainFrame, BetweenACommitAndTheNewDocumentsHelloNoCallIsAnswered) {
  Frame f;
  f.step("allow");
  f.step("commit");
  f.step("url");
  // A call that arrives now can only be the old document's, sent before it went.
  EXPECT_EQ(f.frame.caller(), 0u);
  f.step("hello");
  EXPECT_TRUE(f.answer(f.frame.caller()));
}

TEST(MainFrame, EventsWaitForANavigationUnderWayAndGoOnlyToTheDocumentThatStays) {
  for (const bool commits : {false, true}) {
    SCOPED_TRACE(commits ? "commits" : "stopped");
    Frame f;
    f.step("allow");
    int got = 0;
    f.frame.broadcast([&] { ++got; });
    EXPECT_EQ(got, 0);  // held: the navigation may still replace the document
    if (commits) f.step("commit");
    f.step("end");
    EXPECT_EQ(got, commits ? 0 : 1);
  }
}

// Whatever the main frame commits that is not one of our pages, the window loads its own page
// again, once per leaving, and says so.
TEST(MainFrame, AnythingButAnAppPageTheFrameCommitsSendsItBackToItsOwnPage) {
  struct Report {
    bool url_change;  // else: loading ended
    const char* shown;
    bool app_page;
    bool error_page;
  };
  struct Case {
    const char* name;
    std::vector<Report> reports;
    int own_page_loads;
  };
  const Case cases[] = {
      {"about:blank", {{true, "about:blank", false, false}, {false, "about:blank", false, false}}, 1},
      {"a blocked address", {{true, "about:blank", false, false}, {false, "about:blank", false, false}}, 1},
      {"the error page for about:srcdoc", {{true, "about:srcdoc", false, false}, {false, "about:srcdoc", false, true}}, 1},
      {"an app address that failed", {{true, "app://localhost/x", true, false}, {false, "app://localhost/x", true, true}}, 1},
      {"a foreign page reloaded (no new address)", {{false, "about:blank", false, false}}, 1},
      {"an app page", {{true, "app://localhost/index.html", true, false}, {false, "app://localhost/index.html", true, false}}, 0},
      {"a navigation stopped on an app page", {{false, "app://localhost/index.html", true, false}}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Frame f;
    f.step("allow");
    f.engine.commit();
    testing::internal::CaptureStderr();
    for (const auto& r : c.reports) {
      if (r.url_change) f.frame.url_changed(r.shown, r.app_page);
      else f.frame.loading_ended(r.shown, r.app_page, r.error_page);
    }
    f.engine.run_later();
    const std::string said = captured_stderr();
    EXPECT_EQ(f.engine.own_page_loads, c.own_page_loads);
    if (c.own_page_loads) {
      EXPECT_NE(said.find("[Shell] the main window left the program's pages for " + std::string(c.reports.back().shown) +
                          ": loading index.html again"),
                std::string::npos)
          << said;
    }
  }
}

TEST(MainFrame, TheCloseUnloadAndALoadThatCameFirstAreNoReasonToReturn) {
  {
    Frame f;
    f.frame.set_unloading();
    f.step("allow");
    f.engine.commit();
    f.frame.url_changed("about:blank", false);
    f.frame.loading_ended("about:blank", false, false);
    f.engine.run_later();
    EXPECT_EQ(f.engine.own_page_loads, 0);
  }
  {
    Frame f;
    f.engine.commit();
    f.frame.url_changed("about:blank", false);
    // Before the return runs, another document commits: the frame no longer shows what it left for.
    f.engine.commit();
    f.engine.run_later();
    EXPECT_EQ(f.engine.own_page_loads, 0);
  }
}

TEST(MainFrame, AnOwnPageThatKeepsFailingIsRetriedABoundedNumberOfTimes) {
  Frame f;
  testing::internal::CaptureStderr();
  for (int i = 0; i < 10; ++i) {
    f.engine.commit();
    f.frame.loading_ended("app://localhost/index.html", true, true);
    f.engine.run_later();
  }
  EXPECT_EQ(f.engine.own_page_loads, MainFrame::kReturnLimit);
  // Once a page of ours has loaded, leaving it is returned from again.
  f.engine.commit();
  f.frame.loading_ended("app://localhost/index.html", true, false);
  f.engine.commit();
  f.frame.url_changed("about:blank", false);
  f.engine.run_later();
  const std::string said = captured_stderr();
  EXPECT_EQ(f.engine.own_page_loads, MainFrame::kReturnLimit + 1);
  EXPECT_NE(said.find("[Shell] the main window did not get back to index.html"), std::string::npos) << said;
}
