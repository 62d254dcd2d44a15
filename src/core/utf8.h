#pragma once

#include <string>
#include <string_view>

namespace qv::core {

// Decodes bytes as UTF-8 and re-encodes them, each maximal invalid sequence
// replaced by U+FFFD (EF BF BD), the way a lossy UTF-8 decoder does.
std::string utf8_lossy(std::string_view bytes);

// Removes Unicode White_Space characters from both ends of valid UTF-8 text.
std::string trim_white_space(std::string_view text);

// True when the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

}  // namespace qv::core
