#include "updater/installer_command.h"

namespace qv::updater {

namespace {

bool needs_quotes(std::string_view arg, std::string_view specials) {
  return arg.empty() || arg.find_first_of(specials) != std::string_view::npos;
}

// Windows' rule: backslashes are literal unless they precede a double quote, so the run of
// backslashes before a quote (or before the closing quote) is doubled.
std::string command_line_argument(std::string_view arg, bool quote) {
  std::string out;
  if (quote) out += '"';
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
    } else {
      if (c == '"') out.append(backslashes + 1, '\\');
      backslashes = 0;
    }
    out += c;
  }
  if (quote) {
    out.append(backslashes, '\\');
    out += '"';
  }
  return out;
}

}  // namespace

std::string InstallerCommand::parameters() const {
  std::string s;
  for (const auto& a : args) {
    if (!s.empty()) s += ' ';
    s += a;
  }
  return s;
}

std::string quote_nsis_argument(std::string_view arg) {
  return command_line_argument(arg, needs_quotes(arg, " \t/"));
}

std::string quote_msi_argument(std::string_view arg) {
  if (!needs_quotes(arg, " \t\"")) return std::string(arg);
  // The argument as the launched program must see it, each of its quotes doubled for the
  // property value.
  std::string cmd = command_line_argument(arg, true);
  std::string out;
  for (char c : cmd) {
    out += c;
    if (c == '"') out += '"';
  }
  return out;
}

InstallerCommand nsis_command(const std::string& installer, InstallMode mode,
                              const std::vector<std::string>& launch_args) {
  InstallerCommand c{installer, {}};
  if (mode == InstallMode::Passive) c.args = {"/P", "/R"};
  else if (mode == InstallMode::Quiet) c.args = {"/S", "/R"};
  c.args.push_back("/UPDATE");
  c.args.push_back("/ARGS");
  for (const auto& a : launch_args) c.args.push_back(quote_nsis_argument(a));
  return c;
}

InstallerCommand msi_command(const std::string& package, InstallMode mode, const std::vector<std::string>& launch_args,
                             const std::optional<std::string>& systemroot) {
  InstallerCommand c;
  c.program = systemroot ? *systemroot + "\\System32\\msiexec.exe" : "msiexec.exe";
  std::string launch;
  for (const auto& a : launch_args) {
    if (!launch.empty()) launch += ' ';
    launch += quote_msi_argument(a);
  }
  const char* mode_arg = mode == InstallMode::Passive ? "/passive" : mode == InstallMode::Quiet ? "/quiet" : "/qb+";
  // The package lies in a folder named after the product, which holds a space: quoted, or
  // msiexec would see two arguments.
  c.args = {"/i", "\"" + package + "\"", mode_arg, "/promptrestart", "AUTOLAUNCHAPP=True",
            "LAUNCHAPPARGS=\"" + launch + "\""};
  return c;
}

}  // namespace qv::updater
