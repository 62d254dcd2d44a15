#pragma once

#include <atomic>
#include <chrono>
#include <optional>
#include <string>

namespace qv::platform {

// Hands a URL whole to the default handler; never through a shell.
class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  // nullopt once the handler has taken the URL, else the failure's text. May wait (bounded)
  // for the handler: call it off the event loop.
  virtual std::optional<std::string> open(const std::string& url) = 0;
  // The program is ending: open() waits for no handler from now on, and a wait under way ends
  // (as if the handler were still busy); a handler that runs goes on by itself.
  virtual void stop_waiting() {}
};

#ifdef _WIN32
// Windows: the shell's open action on the URL; its double quotes go percent-encoded.
class ShellUrlOpener : public UrlOpener {
 public:
  std::optional<std::string> open(const std::string& url) override;
};
// Percent-encodes every double quote, the one character that could leave the handler's argument.
std::string quotes_encoded(const std::string& url);
#else
// Linux: xdg-open (or `program`) started with posix_spawnp and the URL as its one argument;
// its exit status, within `wait`, is the answer. A URL starting with "-" is refused.
class SpawnUrlOpener : public UrlOpener {
 public:
  explicit SpawnUrlOpener(std::string program = "xdg-open",
                          std::chrono::milliseconds wait = std::chrono::milliseconds(10000));
  std::optional<std::string> open(const std::string& url) override;
  void stop_waiting() override { stopped_.store(true); }

 private:
  std::string program_;
  std::chrono::milliseconds wait_;
  std::atomic<bool> stopped_{false};
};
#endif

// The system's handler for the whole process.
UrlOpener& default_url_opener();

}  // namespace qv::platform
