#pragma once

#include <optional>
#include <string>

namespace qv::platform {

// Why no window can be shown (no display to connect to), or nullopt when one can.
std::optional<std::string> missing_display();

}  // namespace qv::platform
