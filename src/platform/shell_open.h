#pragma once

#include <optional>
#include <string>

namespace qv::platform {

// Windows: the shell's open action on `target` (a URL, a document or a program) with a normal
// window and `parameters` as the program's command line; no command interpreter reads either.
// nullopt once started, else the failure's text.
std::optional<std::string> shell_open(const std::string& target, const std::string& parameters = "");

}  // namespace qv::platform
