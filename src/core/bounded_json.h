#pragma once

// JSON that comes from outside the program: the update endpoint's release record, a page's
// call arguments. The library's copy, comparison and dump recurse once per level, so a deep
// enough array runs the stack out; such text is refused while it is parsed (the parser itself
// keeps its levels on the heap), before anything copies or walks the value.

#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

namespace qv::core {

// Arrays and objects inside one another, the outermost counting as the first level.
inline constexpr int kMaxJsonDepth = 64;

// The errors, to follow what the text is ("the release JSON is ...").
inline constexpr std::string_view kJsonInvalid = "not valid JSON";
inline constexpr std::string_view kJsonTooDeep = "nested deeper than 64 levels";

// The parsed value, or one of the two errors above.
std::variant<nlohmann::json, std::string> parse_bounded_json(std::string_view text);

}  // namespace qv::core
