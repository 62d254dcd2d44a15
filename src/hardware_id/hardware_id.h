#pragma once

// The PC's hardware identifier: 16 lower-case hex digits from the product UUID and
// the address of an enabled network adapter, as reported by two wmic queries.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::hardware_id {

inline constexpr std::string_view kHardwareIdError = "Failed to get hardware identifiers";

// Runs a program without a shell, empty stdin, waits for it, returns its captured
// standard output bytes; nullopt when it cannot be started.
class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;
  virtual std::optional<std::string> run(const std::string& program,
                                         const std::vector<std::string>& args) = 0;
};

#ifndef _WIN32
// Linux stand-in for wmic: answers exactly the two queries in wmic's output form
// (from /sys/class/dmi/id/product_uuid, else /etc/machine-id, and the MAC addresses of
// the up, non-loopback adapters in /sys/class/net); any other program cannot be started.
class LinuxWmicRunner : public ProcessRunner {
 public:
  explicit LinuxWmicRunner(std::string sys_root = "");  // prefix for /sys and /etc (tests)
  std::optional<std::string> run(const std::string& program,
                                 const std::vector<std::string>& args) override;

 private:
  std::string root_;
};
#endif

#ifdef _WIN32
// Runs the real program, found on the program search path.
class SystemRunner : public ProcessRunner {
 public:
  std::optional<std::string> run(const std::string& program, const std::vector<std::string>& args) override;
};
#endif

// The platform's runner.
ProcessRunner& default_runner();

// Output bytes -> lossy UTF-8 -> lines split at LF (CR before LF removed), each trimmed of
// Unicode White_Space.
std::vector<std::string> trimmed_lines(std::string_view output);
// First line >= 32 bytes containing "-".
std::optional<std::string> pick_uuid(const std::vector<std::string>& lines);
// First line >= 17 bytes containing ":" that is not "MACAddress" (ASCII case-insensitive).
std::string pick_mac(const std::vector<std::string>& lines);
// SipHash-1-3, zero keys, over the text's bytes plus 0xFF, as 16 lower-case hex digits.
std::string hash_text(std::string_view text);

// The identifier, or nullopt for kHardwareIdError.
std::optional<std::string> get_hardware_id(ProcessRunner& runner);
std::optional<std::string> get_hardware_id();

}  // namespace qv::hardware_id
