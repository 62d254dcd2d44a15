#pragma once

// From verified package bytes to the installer command: kind, update folder, unpacking.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "updater/installer_command.h"
#include "updater/stop_reason.h"

namespace qv::updater {

struct InstallInputs {
  std::filesystem::path temp;               // the user's temporary folder
  std::string product;                      // "Quillmora Vorn"
  std::string version;                      // the offered version
  std::vector<std::string> launch_args;     // this program's arguments without its path
  std::optional<std::string> systemroot;    // SYSTEMROOT, for msiexec
  InstallMode mode = InstallMode::Passive;  // the configuration sets none
  // Asked while the package is placed: a reason ends the install with it (the program is ending).
  StopReason stop;
};

// The installer command, with the update folder and its installer in place; or the failure, and
// then nothing of the folder is left.
std::variant<InstallerCommand, std::string> prepare_install(const std::string& bytes, const InstallInputs& in);

}  // namespace qv::updater
