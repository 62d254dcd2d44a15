#pragma once

// Typed arguments of a command call. A missing key, a null, another JSON type or arguments that
// are not an object give the argument error, which names the key and the command.

#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "shell/status.h"

namespace qv::shell {

// A call's arguments as the page sent them, in text. Text that is no JSON reads as no arguments
// (null, which every reader below refuses by name); nesting past the limit refuses the call, with
// the error as the value.
std::variant<nlohmann::json, std::string> call_args_from_text(std::string_view command, std::string_view text);

std::string json_type_name(const nlohmann::json& v);
std::string arg_error(std::string_view command, std::string_view key, std::string_view reason);

Status arg_string(const nlohmann::json& args, std::string_view command, std::string_view key, std::string& out);
Status arg_bool(const nlohmann::json& args, std::string_view command, std::string_view key, bool& out);
// A whole number that a long long holds; any other is "out of range".
Status arg_int(const nlohmann::json& args, std::string_view command, std::string_view key, long long& out);
Status arg_string_list(const nlohmann::json& args, std::string_view command, std::string_view key,
                       std::vector<std::string>& out);
// An optional object member: absent and null give `fallback`.
Status arg_opt_bool(const nlohmann::json& obj, std::string_view command, std::string_view key, bool fallback,
                    bool& out);

}  // namespace qv::shell
