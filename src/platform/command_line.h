#pragma once

#include <string>
#include <vector>

namespace qv::platform {

// This process's own arguments, the program path first, as the system started it.
std::vector<std::string> own_command_line();

}  // namespace qv::platform
