#pragma once

#include <memory>
#include <optional>
#include <string>

namespace qv::platform {

// Starts a downloaded installer the way the system opens a file: the shell's "open" action with
// a normal window on Windows, the desktop's open handler elsewhere. Never through a command
// interpreter: the program and the parameters reach the system as they are.
class InstallerStart {
 public:
  virtual ~InstallerStart() = default;
  // `parameters`: the installer's arguments as one command line, joined by single spaces.
  // nullopt once the system has taken the program, else the failure's text.
  virtual std::optional<std::string> open(const std::string& program, const std::string& parameters) = 0;
};

std::unique_ptr<InstallerStart> make_installer_start();

}  // namespace qv::platform
