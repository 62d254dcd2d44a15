/*
 * Writes and removes an XDG autostart desktop entry. desktop_exec_arg quotes and escapes each Exec
 * argument, and desktop_entry_text assembles the entry. make_autostart picks the file
 * "<dir>/<identifier>.desktop". XdgAutostart writes that file through a temporary file and a
 * rename, and counts a present regular file as enabled. With no folder found, enable fails,
 * disable succeeds and is_enabled is false.
 */
#include <filesystem>
#include <fstream>
#include <system_error>

#include "platform/autostart.h"
#include "platform/paths.h"

namespace qv::platform {

std::string desktop_exec_arg(const std::string& arg) {
  // Exec quoting: reserved characters need a double-quoted argument in which ", `, $ and a backslash
  // take a backslash; the entry's string form then doubles every backslash.
  static const std::string reserved = " \t\n\"'\\><~|&;$*?#()`";
  // An empty argument is quoted too, so it stays one (empty) argument instead of vanishing; '='
  // also forces quotes.
  bool quote = arg.empty() || arg.find_first_of(reserved) != std::string::npos || arg.find('=') != std::string::npos;
  std::string quoted;
  if (quote) {
    quoted += '"';
    for (char c : arg) {
      if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
      quoted += c;
    }
    quoted += '"';
  } else {
    quoted = arg;
  }
  // Example: a b$ becomes "a b\$" after quoting, then "a b\\$" in the string form.
  std::string out;
  for (char c : quoted) {
    if (c == '\\') out += "\\\\";
    else if (c == '%') out += "%%";  // field codes
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}

std::string desktop_entry_text(const std::string& name, const std::string& exe, const std::vector<std::string>& args) {
  std::string exec = desktop_exec_arg(exe);
  for (const auto& a : args) exec += " " + desktop_exec_arg(a);
  std::string clean_name;
  // Line breaks in the name become spaces, so the name cannot start a new key line.
  for (char c : name) clean_name += (c == '\n' || c == '\r') ? ' ' : c;
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Version=1.0\n"
         "Name=" + clean_name + "\n"
         "Comment=" + clean_name + " startup script\n"
         "Exec=" + exec + "\n"
         "StartupNotify=false\n"
         "Terminal=false\n";
}

namespace {

class XdgAutostart : public Autostart {
 public:
  XdgAutostart(std::string name, std::optional<std::filesystem::path> file, std::string exe,
               std::vector<std::string> args)
      : name_(std::move(name)), file_(std::move(file)), exe_(std::move(exe)), args_(std::move(args)) {}

  bool is_enabled() override {
    std::error_code ec;
    return file_ && std::filesystem::is_regular_file(*file_, ec);
  }

  std::optional<std::string> enable() override {
    if (!file_) return "no autostart folder: neither XDG_CONFIG_HOME nor HOME is set";
    std::error_code ec;
    std::filesystem::create_directories(file_->parent_path(), ec);
    if (ec) return "cannot create " + file_->parent_path().string() + ": " + ec.message();
    // Written aside and renamed over the entry, so a half-written entry never sits at the final
    // path.
    auto tmp = *file_;
    tmp += ".tmp";
    {
      std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
      out << desktop_entry_text(name_, exe_, args_);
      if (!out) return "cannot write " + tmp.string();
    }
    std::filesystem::rename(tmp, *file_, ec);
    if (ec) {
      std::filesystem::remove(tmp, ec);
      return "cannot write " + file_->string();
    }
    return std::nullopt;
  }

  std::optional<std::string> disable() override {
    // Without a folder nothing can be enabled, so there is nothing to disable.
    if (!file_) return std::nullopt;
    std::error_code ec;
    // std::filesystem::remove reports no error for a file that is already missing, so disabling
    // twice succeeds.
    std::filesystem::remove(*file_, ec);
    if (ec) return "cannot remove " + file_->string() + ": " + ec.message();
    return std::nullopt;
  }

 private:
  std::string name_;
  std::optional<std::filesystem::path> file_;
  std::string exe_;
  std::vector<std::string> args_;
};

}  // namespace

std::unique_ptr<Autostart> make_autostart(const std::string& app_name, const std::string& identifier,
                                          const std::string& exe, std::vector<std::string> args,
                                          std::optional<std::string> autostart_dir) {
  std::optional<std::filesystem::path> file;
  // An explicit folder wins; otherwise config_home plus "/autostart"; with neither, file stays
  // empty.
  if (!autostart_dir) {
    if (auto home = config_home()) autostart_dir = *home + "/autostart";
  }
  if (autostart_dir) file = std::filesystem::path(*autostart_dir) / (identifier + ".desktop");
  return std::make_unique<XdgAutostart>(app_name, std::move(file), exe, std::move(args));
}

}  // namespace qv::platform
