// Prints the installer kind this executable's marker reports.
#include <cstdio>
#include <string>

#include "config/installer_kind.h"

int main() {
  auto kind = qv::config::current_installer_kind();
  std::printf("%s", kind ? std::string(qv::config::installer_kind_name(*kind)).c_str() : "unknown");
  return 0;
}
