/*
 * Derives a hardware identifier from two wmic-style queries: the product UUID and the MAC
 * addresses of enabled adapters. get_hardware_id sends both queries through a ProcessRunner and
 * splits and trims each output with trimmed_lines. It picks the first fitting line of each with
 * pick_uuid and pick_mac, then hashes "uuid:mac" with hash_text. On Windows the runner starts the
 * real wmic; elsewhere LinuxWmicRunner reads files under /sys and /etc and prints the same table
 * layout, so both paths share the parsing.
 */
#include "src/hardware_id/hardware_id.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/siphash.h"
#include "core/utf8.h"
#ifdef _WIN32
#include "platform/process.h"
#endif
#include "platform/stdout_log.h"

namespace qv::hardware_id {
namespace {

bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

#ifndef _WIN32
std::optional<std::string> read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return ss.str();
}

std::string upper_ascii(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

// CR, LF, spaces and tabs are removed from the end, but only spaces and tabs from the start.
std::string strip_ascii(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' || s.back() == '\t')) s.pop_back();
  std::size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  return s.substr(i);
}

// wmic's table form: a padded column title, then one padded row per value, each line ended
// by "\r\r\n", and a blank line at the end.
std::string wmic_table(std::string_view title, const std::vector<std::string>& rows) {
  std::size_t width = title.size();
  for (const auto& r : rows) width = std::max(width, r.size());
  auto line = [&](std::string_view text) {
    std::string l(text);
    // Each cell is padded to the widest entry plus two spaces, so a 36-character UUID row is 38
    // bytes before its line end.
    l.append(width + 2 - text.size(), ' ');
    return l + "\r\r\n";
  };
  std::string out = line(title);
  for (const auto& r : rows) out += line(r);
  return out + "\r\r\n";
}
#endif

}  // namespace

std::vector<std::string> trimmed_lines(std::string_view output) {
  std::string text = core::utf8_lossy(output);
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t lf = text.find('\n', start);
    std::size_t end = lf == std::string::npos ? text.size() : lf;
    std::size_t line_end = end;
    // Only a CR right before the LF is dropped here. The second CR of "\r\r\n" and the padding are
    // left to trim_white_space, since U+000D counts as white space.
    if (lf != std::string::npos && line_end > start && text[line_end - 1] == '\r') --line_end;
    lines.push_back(core::trim_white_space(std::string_view(text).substr(start, line_end - start)));
    // A final LF ends the loop without adding an empty last line, while a blank line inside the
    // text stays as an empty string.
    if (lf == std::string::npos) break;
    start = lf + 1;
  }
  return lines;
}

std::optional<std::string> pick_uuid(const std::vector<std::string>& lines) {
  for (const auto& l : lines) {
    // The "UUID" title is too short to match, so the first data row wins.
    if (l.size() >= 32 && l.find('-') != std::string::npos) return l;
  }
  return std::nullopt;
}

std::string pick_mac(const std::vector<std::string>& lines) {
  for (const auto& l : lines) {
    if (iequals_ascii(l, "MACAddress")) continue;
    if (l.size() >= 17 && l.find(':') != std::string::npos) return l;
  }
  return {};
}

std::string hash_text(std::string_view text) {
  std::string message(text);
  message.push_back(static_cast<char>(0xFF));
  std::uint64_t h = core::siphash13_64(0, 0, message);
  char buf[17];
  // %016llx keeps leading zeros, so the result is always 16 digits, and buf holds them plus the
  // terminator.
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
  return buf;
}

std::optional<std::string> get_hardware_id(ProcessRunner& runner) {
  std::optional<std::string> uuid;
  // Both queries run even when the first one fails. A missing MAC only leaves mac empty, so
  // "UUID:" is hashed, while a missing UUID makes the whole call fail.
  if (auto out = runner.run("wmic", {"csproduct", "get", "uuid"})) uuid = pick_uuid(trimmed_lines(*out));
  std::string mac;
  if (auto out = runner.run("wmic", {"nic", "where", "NetEnabled='TRUE'", "get", "MACAddress"})) {
    mac = pick_mac(trimmed_lines(*out));
  }
  if (!uuid) return std::nullopt;
  return hash_text(*uuid + ":" + mac);
}

std::optional<std::string> get_hardware_id() { return get_hardware_id(default_runner()); }

#ifndef _WIN32
LinuxWmicRunner::LinuxWmicRunner(std::string sys_root) : root_(std::move(sys_root)) {}

std::optional<std::string> LinuxWmicRunner::run(const std::string& program, const std::vector<std::string>& args) {
  namespace fs = std::filesystem;
  if (program != "wmic") return std::nullopt;
  if (args == std::vector<std::string>{"csproduct", "get", "uuid"}) {
    std::vector<std::string> rows;
    auto uuid = read_text(root_ + "/sys/class/dmi/id/product_uuid");
    if (uuid && !strip_ascii(*uuid).empty()) {
      rows.push_back(upper_ascii(strip_ascii(*uuid)));
    } else if (auto id = read_text(root_ + "/etc/machine-id"); id && strip_ascii(*id).size() == 32) {
      // The product UUID is readable by root only on most systems; the machine id is the
      // closest stable stand-in, laid out as a UUID.
      static std::atomic<bool> told{false};
      // The exchange lets only the first caller in the process log the fallback, even across
      // threads or several runners.
      if (!told.exchange(true)) {
        platform::log_error_line("[HardwareId] product UUID unreadable, using /etc/machine-id instead");
      }
      std::string m = upper_ascii(strip_ascii(*id));
      // Splits the 32 characters into 8-4-4-4-12 groups, which passes pick_uuid's length and '-'
      // checks.
      rows.push_back(m.substr(0, 8) + "-" + m.substr(8, 4) + "-" + m.substr(12, 4) + "-" + m.substr(16, 4) + "-" +
                     m.substr(20));
    }
    // When neither file is usable, the table holds only its title and get_hardware_id returns
    // nullopt.
    return wmic_table("UUID", rows);
  }
  if (args == std::vector<std::string>{"nic", "where", "NetEnabled='TRUE'", "get", "MACAddress"}) {
    std::vector<std::pair<long, std::string>> found;
    std::error_code ec;
    fs::directory_iterator it(root_ + "/sys/class/net", ec), end;
    // The error_code overload keeps a missing or unreadable directory from throwing, and the guard
    // caps the walk at 4096 entries.
    for (int guard = 0; !ec && it != end && guard < 4096; it.increment(ec), ++guard) {
      const fs::path dir = it->path();
      auto type = read_text(dir / "type"), flags = read_text(dir / "flags"), addr = read_text(dir / "address");
      if (!type || !flags || !addr) continue;
      if (strip_ascii(*type) != "1") continue;  // Ethernet-like adapters (wired and wireless)
      unsigned long f = std::strtoul(strip_ascii(*flags).c_str(), nullptr, 16);
      if (!(f & 0x1)) continue;  // administratively up = enabled
      std::string a = upper_ascii(strip_ascii(*addr));
      if (a.size() != 17 || a == "00:00:00:00:00:00") continue;
      long index = 0;
      // An adapter without a readable ifindex sorts as 0, ahead of the others.
      if (auto ix = read_text(dir / "ifindex")) index = std::strtol(ix->c_str(), nullptr, 10);
      found.emplace_back(index, a);
    }
    // Sorting by ifindex, then by address, makes the first row, which pick_mac takes, independent
    // of the order the directory lists entries in.
    std::sort(found.begin(), found.end());
    std::vector<std::string> rows;
    for (auto& [_, a] : found) rows.push_back(a);
    return wmic_table("MACAddress", rows);
  }
  return std::nullopt;
}

#endif

#ifdef _WIN32
std::optional<std::string> SystemRunner::run(const std::string& program, const std::vector<std::string>& args) {
  return platform::run_captured(program, args);
}

ProcessRunner& default_runner() {
  // One runner per process, built on first use.
  static SystemRunner runner;
  return runner;
}
#else
ProcessRunner& default_runner() {
  static LinuxWmicRunner runner;
  return runner;
}
#endif

}  // namespace qv::hardware_id
