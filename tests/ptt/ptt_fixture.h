#pragma once

// Shared by the push-to-talk tests: standard output read back from a file, a fake shell whose
// emits land in a list, and short names for synthetic hook events.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "../shell/fake_backend.h"
#include "../support/temp_dir.h"
#include "ptt/ptt.h"

namespace qv::test {

// Standard output goes to a file while this lives.
class StdoutFile {
 public:
  StdoutFile() : path_((dir_.path / "stdout").string()) {
    std::fflush(stdout);
    saved_ = ::dup(1);
    int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 1);
    ::close(fd);
  }
  ~StdoutFile() { restore(); }
  std::string text() {
    std::fflush(stdout);
    std::ifstream in(path_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Waits (bounded) until the output holds `line`.
  bool wait_for(const std::string& line, int max_ms = 3000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(max_ms);
    while (std::chrono::steady_clock::now() < end) {
      if (text().find(line) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return text().find(line) != std::string::npos;
  }
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stdout);
    ::dup2(saved_, 1);
    ::close(saved_);
    saved_ = -1;
  }

 private:
  test_support::TempDir dir_;
  std::string path_;
  int saved_ = -1;
};

namespace ev {
using platform::HookButton;
using platform::HookEvent;
inline HookEvent down(std::uint32_t vk) { return {HookEvent::Kind::KeyDown, {vk}, {}}; }
inline HookEvent up(std::uint32_t vk) { return {HookEvent::Kind::KeyUp, {vk}, {}}; }
inline HookEvent bdown(HookButton b) { return {HookEvent::Kind::ButtonDown, {}, b}; }
inline HookEvent bup(HookButton b) { return {HookEvent::Kind::ButtonUp, {}, b}; }
inline HookEvent move() { return {HookEvent::Kind::Move, {}, {}}; }
inline HookEvent wheel() { return {HookEvent::Kind::Wheel, {}, {}}; }
inline constexpr HookButton kLeft{HookButton::Kind::Left, 0}, kRight{HookButton::Kind::Right, 0},
    kMiddle{HookButton::Kind::Middle, 0}, kX1{HookButton::Kind::Other, 1}, kX2{HookButton::Kind::Other, 2};
inline constexpr std::uint32_t LShift = 160, RShift = 161, LCtrl = 162, RCtrl = 163, LAlt = 164, RAlt = 165;
}  // namespace ev

}  // namespace qv::test
