#pragma once

#include <optional>
#include <string>
#include <vector>

namespace qv::platform {

// Runs `program` (found on the program search path when it names no folder) with `args`,
// without a shell, with an empty standard input; waits for it to end and gives its standard
// output bytes (standard error is read and dropped). nullopt when it cannot be started.
std::optional<std::string> run_captured(const std::string& program, const std::vector<std::string>& args);

// Windows: one argument as the C runtime's command-line reader splits it back.
std::string quote_windows_arg(const std::string& arg);

}  // namespace qv::platform
