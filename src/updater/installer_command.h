#pragma once

// How a downloaded installer is started: the program and its arguments, for NSIS installers and
// MSI packages. Plain text building, the same on every platform.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::updater {

enum class InstallMode { Passive, Quiet, BasicUi };

struct InstallerCommand {
  std::string program;
  std::vector<std::string> args;
  std::string parameters() const;  // the arguments joined by single spaces
};

// A Windows command-line argument, quoted when empty or holding a space, a tab or a "/" (so the
// installer does not take it for an option of its own).
std::string quote_nsis_argument(std::string_view arg);
// An argument inside a double-quoted MSI property value.
std::string quote_msi_argument(std::string_view arg);

// `launch_args`: the program's own arguments without the executable's path.
InstallerCommand nsis_command(const std::string& installer, InstallMode mode,
                              const std::vector<std::string>& launch_args);
// `systemroot`: the SYSTEMROOT variable, nullopt when unset.
InstallerCommand msi_command(const std::string& package, InstallMode mode, const std::vector<std::string>& launch_args,
                             const std::optional<std::string>& systemroot);

}  // namespace qv::updater
