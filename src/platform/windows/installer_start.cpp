#include "platform/installer_start.h"
#include "platform/shell_open.h"

namespace qv::platform {

namespace {

// The shell's open action on the installer (an NSIS program, or msiexec for a package) with a
// normal window; no command interpreter reads the program or its parameters.
class ShellInstallerStart : public InstallerStart {
 public:
  std::optional<std::string> open(const std::string& program, const std::string& parameters) override {
    return shell_open(program, parameters);
  }
};

}  // namespace

std::unique_ptr<InstallerStart> make_installer_start() { return std::make_unique<ShellInstallerStart>(); }

}  // namespace qv::platform
