#include "shell/main_frame.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <set>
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

// The engine as the frame sees it: the committed entry, the document on show and whether its
// channel is up, loads of the own page, and work that runs once the engine's report has returned.
// A document that is busy reads nothing: what is sent to it lands in whichever comes next.
struct FakeEngine {
  CommittedEntry entry{0, 1000};
  std::string shown;
  std::set<std::string> listening;  // documents whose channel is up
  bool busy = false;
  int own_page_loads = 0;
  int asks = 0;
  std::deque<std::function<void()>> later;

  MainFrame::Engine engine() {
    return {[this] { return entry; }, [this] { ++own_page_loads; },
            [this](int, std::function<void()> fn) { later.push_back(std::move(fn)); }, [this] { ++asks; }};
  }
  void commit(const std::string& document) {
    entry = {entry.index + 1, entry.visited_ms + 7};
    shown = document;
    busy = false;
  }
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
  // Answers that went out: which document asked and which one read them.
  std::vector<std::pair<std::string, std::string>> read;
  std::vector<std::string> landing;  // sent to a busy document, read by the next one

  // The first document, "A", loads and says hello.
  Frame() {
    for (const char* s : {"start", "commit A", "url", "end", "hello"}) step(s);
  }
  void send(const std::string& asker) {
    frame.send(asker, [this, asker] {
      if (engine.busy) landing.push_back(asker);
      else read.emplace_back(asker, engine.shown);
    });
  }
  // One step of what the engine and the page do, by name; after each, the document on show
  // answers the frame's question when its channel is up and it is not busy.
  void step(const std::string& s) {
    if (s == "start") frame.navigation_may_commit();
    else if (s.rfind("commit ", 0) == 0) {
      for (const auto& asker : landing) read.emplace_back(asker, s.substr(7));
      landing.clear();
      engine.commit(s.substr(7));
    } else if (s == "url") frame.url_changed("app://localhost/index.html?x", true);
    else if (s == "same-document") {  // history.pushState, replaceState, a hash change
      engine.entry.index++;
      frame.url_changed("app://localhost/index.html?pushed", true);
    } else if (s == "history entry") engine.entry.index--;  // a history step, before it commits
    else if (s == "end") frame.loading_ended("app://localhost/index.html", true, false);
    else if (s == "hello") {
      engine.listening.insert(engine.shown);
      frame.hello(engine.shown, true);
    } else if (s == "busy") engine.busy = true;
    else if (s == "limit") {
      testing::internal::CaptureStderr();
      engine.run_later();
      captured_stderr();
    } else if (s == "answer A") send("A");
    else FAIL() << "no step " << s;
    while (engine.asks > 0 && !engine.busy && engine.listening.count(engine.shown)) {
      engine.asks = 0;
      frame.hello(engine.shown, true);
    }
  }
  // Whether the document on show gets an answer at once.
  bool answered_now() {
    const std::size_t before = read.size();
    send(engine.shown);
    return read.size() == before + 1 && read.back().second == engine.shown;
  }
};

}  // namespace

// Whatever order the engine reports a navigation in, an answer for document A reaches A when A
// stays, reaches no other document, and the document on show afterwards is answered at once.
TEST(MainFrame, AnAnswerGoesToTheDocumentThatAskedWhateverTheOrderOfTheNavigation) {
  struct Case {
    const char* name;
    std::vector<std::string> steps;  // "answer A" among them: A's answer goes out
    bool a_stays;
  };
  const Case cases[] = {
      {"an app navigation stopped before its commit", {"start", "answer A", "end"}, true},
      {"an app navigation overtaken by a refused one", {"start", "start", "answer A", "end"}, true},
      {"answered after the stop", {"start", "end", "answer A"}, true},
      {"history.pushState during a navigation that never commits", {"start", "answer A", "same-document", "end"}, true},
      {"a history step that is stopped", {"start", "history entry", "answer A", "end"}, true},
      {"a navigation whose end never comes and that never commits", {"start", "answer A", "limit"}, true},
      {"a reload that commits (same address)", {"start", "answer A", "commit B", "end", "hello"}, false},
      {"the new document says hello before loading ends", {"start", "commit B", "url", "answer A", "hello", "end"}, false},
      {"a commit the engine has not reported yet", {"start", "commit B", "answer A", "url", "hello", "end"}, false},
      {"loading ends before the new document's hello", {"start", "commit B", "url", "end", "answer A", "hello"}, false},
      {"A starts, B starts, A's end, then B commits",
       {"start", "start", "end", "commit B", "url", "answer A", "hello", "end"}, false},
      {"the same, answered once B has loaded but before its hello",
       {"start", "start", "end", "commit B", "url", "end", "answer A", "hello"}, false},
      {"a busy page whose navigation commits after the limit",
       {"start", "answer A", "busy", "limit", "commit B", "url", "hello", "end"}, false},
      {"an answer of A after B's hello", {"start", "commit B", "url", "hello", "end", "answer A"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Frame f;
    for (const auto& s : c.steps) f.step(s);
    for (const auto& [asker, reader] : f.read) EXPECT_EQ(reader, asker) << "read by another document";
    EXPECT_TRUE(f.landing.empty());
    const bool a_read = !f.read.empty() && f.read.back().first == "A";
    EXPECT_EQ(a_read, c.a_stays);
    EXPECT_TRUE(f.answered_now());
  }
}

TEST(MainFrame, EventsWaitForANavigationUnderWayAndGoOnlyToTheDocumentThatStays) {
  for (const bool commits : {false, true}) {
    SCOPED_TRACE(commits ? "commits" : "stopped");
    Frame f;
    f.step("start");
    std::vector<std::string> got;
    f.frame.broadcast([&] { got.push_back(f.engine.shown); });
    EXPECT_TRUE(got.empty());  // held: the navigation may still replace the document
    if (commits) f.step("commit B");
    f.step("end");
    if (commits) f.step("hello");
    EXPECT_EQ(got, commits ? std::vector<std::string>{} : std::vector<std::string>{"A"});
    // The next one goes to the document on show at once.
    f.frame.broadcast([&] { got.push_back(f.engine.shown); });
    EXPECT_EQ(got.back(), commits ? "B" : "A");
  }
}

TEST(MainFrame, ADocumentNameIsNeverEmptyNorLongerThanTheLimit) {
  Frame f;
  for (const std::string& name : {std::string(), std::string(MainFrame::kDocumentNameLimit + 1, 'x')}) {
    f.frame.hello(name, true);
    int delivered = 0;
    f.frame.send(name, [&] { ++delivered; });
    EXPECT_EQ(delivered, 0);
    EXPECT_TRUE(f.answered_now());  // A still listens
  }
  // A page that is not ours says hello: it names no document.
  f.frame.hello("C", false);
  EXPECT_TRUE(f.answered_now());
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
    f.step("start");
    f.engine.commit("X");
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
    f.step("start");
    f.engine.commit("X");
    f.frame.url_changed("about:blank", false);
    f.frame.loading_ended("about:blank", false, false);
    f.engine.run_later();
    EXPECT_EQ(f.engine.own_page_loads, 0);
  }
  {
    Frame f;
    f.engine.commit("X");
    f.frame.url_changed("about:blank", false);
    // Before the return runs, another document commits: the frame no longer shows what it left for.
    f.engine.commit("Y");
    f.engine.run_later();
    EXPECT_EQ(f.engine.own_page_loads, 0);
  }
}

TEST(MainFrame, AnOwnPageThatKeepsFailingIsRetriedABoundedNumberOfTimes) {
  Frame f;
  testing::internal::CaptureStderr();
  for (int i = 0; i < 10; ++i) {
    f.engine.commit("X");
    f.frame.loading_ended("app://localhost/index.html", true, true);
    f.engine.run_later();
  }
  EXPECT_EQ(f.engine.own_page_loads, MainFrame::kReturnLimit);
  // Once a page of ours has loaded, leaving it is returned from again.
  f.engine.commit("Y");
  f.frame.loading_ended("app://localhost/index.html", true, false);
  f.engine.commit("Z");
  f.frame.url_changed("about:blank", false);
  f.engine.run_later();
  const std::string said = captured_stderr();
  EXPECT_EQ(f.engine.own_page_loads, MainFrame::kReturnLimit + 1);
  EXPECT_NE(said.find("[Shell] the main window did not get back to index.html"), std::string::npos) << said;
}
