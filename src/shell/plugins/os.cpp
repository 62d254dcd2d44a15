/*
 * Answers a page's questions about the host under the "os" plugin. It reads the hostname,
 * /etc/os-release, locale variables and the compile-time architecture macros. platform, family and
 * exe_extension are fixed Linux answers.
 */
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "shell/plugins/plugins.h"

namespace qv::shell::plugins {

namespace {

std::string os_release_version() {
  std::ifstream in("/etc/os-release");
  std::string line;
  while (std::getline(in, line)) {
    // rfind at position 0 tests for the prefix, and substr(11) skips "VERSION_ID=". For example,
    // VERSION_ID="22.04" yields 22.04 once the outer quotes are cut off.
    if (line.rfind("VERSION_ID=", 0) != 0) continue;
    std::string v = line.substr(11);
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'')) v = v.substr(1, v.size() - 2);
    return v;
  }
  // With no VERSION_ID line, or no readable file, the kernel release from uname is used instead.
  utsname u{};
  if (::uname(&u) == 0) return u.release;
  return "unknown";
}

// "ru_RU.UTF-8" -> "ru-RU"; "C"/"POSIX"/unset -> null.
Json locale_tag() {
  const char* vars[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
  for (const char* name : vars) {
    // The variables are tried in the order LC_ALL, LC_MESSAGES, LANG. The first non-empty one
    // decides, even when it is C or POSIX.
    const char* v = std::getenv(name);
    if (!v || !*v) continue;
    std::string s = v;
    s = s.substr(0, s.find_first_of(".@"));
    if (s == "C" || s == "POSIX" || s.empty()) return nullptr;
    for (char& c : s)
      if (c == '_') c = '-';
    return s;
  }
  return nullptr;
}

std::string arch() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__i386__)
  return "x86";
#elif defined(__arm__)
  return "arm";
#else
  return "unknown";
#endif
}

class OsPlugin : public Plugin {
 public:
  std::string name() const override { return "os"; }
  bool handle(const std::string& command, const InvokeRequest& req, const Access&) override {
    if (command == "hostname") {
      char buf[256] = {};
      // One byte less than the buffer is passed, so the zeroed last byte always terminates a
      // truncated name.
      if (::gethostname(buf, sizeof buf - 1) != 0) {
        req.responder.reject("failed to read the host name");
      } else {
        req.responder.resolve(std::string(buf));
      }
    } else if (command == "platform" || command == "os_type") {
      req.responder.resolve("linux");
    } else if (command == "family") {
      req.responder.resolve("unix");
    } else if (command == "arch") {
      req.responder.resolve(arch());
    } else if (command == "version") {
      req.responder.resolve(os_release_version());
    } else if (command == "locale") {
      req.responder.resolve(locale_tag());
    } else if (command == "exe_extension") {
      req.responder.resolve("");
    } else {
      return false;
    }
    return true;
  }
};

}  // namespace

std::unique_ptr<Plugin> make_os_plugin() { return std::make_unique<OsPlugin>(); }

}  // namespace qv::shell::plugins
