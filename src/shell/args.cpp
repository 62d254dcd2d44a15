/*
 * Turns a command call's JSON arguments into typed values, each reader returning a Status whose
 * failure text, built by arg_error, names the key and the command. call_args_from_text parses the
 * page's text with the bounded parser first. The required readers share the private find, which
 * checks for an object and for the key, and wrong_type, which builds "expected X, found Y" from
 * json_type_name. A reader writes its output only once the value has passed every check;
 * arg_opt_bool writes its fallback first.
 */
#include "shell/args.h"

#include <climits>
#include <cmath>

#include "core/bounded_json.h"

namespace qv::shell {

std::variant<nlohmann::json, std::string> call_args_from_text(std::string_view command, std::string_view text) {
  auto parsed = core::parse_bounded_json(text);
  if (auto* value = std::get_if<nlohmann::json>(&parsed)) return std::move(*value);
  // Text that is not JSON becomes a null value, so each required reader later fails with
  // "arguments must be a JSON object, found null". Any other parser error refuses the call with
  // the too-deep text.
  if (std::get<std::string>(parsed) == core::kJsonInvalid) return nlohmann::json();
  std::string s = "invalid args for command `";
  s += command;
  s += "`: ";
  s += core::kJsonTooDeep;
  return s;
}

std::string json_type_name(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return "a boolean";
    case nlohmann::json::value_t::string: return "a string";
    case nlohmann::json::value_t::array: return "an array";
    case nlohmann::json::value_t::object: return "an object";
    case nlohmann::json::value_t::number_float: return "a floating-point number";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned: return "an integer";
    // Catches the library's remaining kinds, such as binary or discarded values.
    default: return "an unsupported value";
  }
}

// For example, ("open", "path", "missing required key") gives "invalid args `path` for command
// `open`: missing required key".
std::string arg_error(std::string_view command, std::string_view key, std::string_view reason) {
  std::string s = "invalid args `";
  s += key;
  s += "` for command `";
  s += command;
  s += "`: ";
  s += reason;
  return s;
}

namespace {

// Finds the key's value or gives the argument error for a missing key or a non-object.
const nlohmann::json* find(const nlohmann::json& args, std::string_view command, std::string_view key,
                           Status& st) {
  if (!args.is_object()) {
    st = Status::fail(arg_error(command, key, "arguments must be a JSON object, found " + json_type_name(args)));
    return nullptr;
  }
  auto it = args.find(std::string(key));
  if (it == args.end()) {
    st = Status::fail(arg_error(command, key, "missing required key"));
    return nullptr;
  }
  return &*it;
}

Status wrong_type(std::string_view command, std::string_view key, std::string_view expected,
                  const nlohmann::json& v) {
  return Status::fail(arg_error(command, key, std::string("expected ") + std::string(expected) + ", found " +
                                                  json_type_name(v)));
}

}  // namespace

// On any failure `out` keeps whatever it held before.
Status arg_string(const nlohmann::json& args, std::string_view command, std::string_view key, std::string& out) {
  Status st = Status::ok();
  const auto* v = find(args, command, key, st);
  if (!v) return st;
  if (!v->is_string()) return wrong_type(command, key, "a string", *v);
  out = v->get<std::string>();
  return Status::ok();
}

Status arg_bool(const nlohmann::json& args, std::string_view command, std::string_view key, bool& out) {
  Status st = Status::ok();
  const auto* v = find(args, command, key, st);
  if (!v) return st;
  if (!v->is_boolean()) return wrong_type(command, key, "a boolean", *v);
  out = v->get<bool>();
  return Status::ok();
}

Status arg_int(const nlohmann::json& args, std::string_view command, std::string_view key, long long& out) {
  Status st = Status::ok();
  const auto* v = find(args, command, key, st);
  if (!v) return st;
  // The parser keeps a whole number above the signed range as unsigned (read as a long long it
  // would wrap) and one past 64 bits as a double.
  if (v->is_number_unsigned() && v->get<unsigned long long>() > static_cast<unsigned long long>(LLONG_MAX))
    return Status::fail(arg_error(command, key, "out of range"));
  // The library counts unsigned values as integers too, so an unsigned value already checked
  // against LLONG_MAX is read here.
  if (v->is_number_integer()) {
    out = v->get<long long>();
    return Status::ok();
  }
  // A whole float at or past 2^63 in magnitude, such as 1e20, is "out of range". A fraction like
  // 1.5, or a small whole float like 2.0, falls through to the wrong-type error instead.
  if (v->is_number_float()) {
    const double d = v->get<double>();
    if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) >= 0x1p63)
      return Status::fail(arg_error(command, key, "out of range"));
  }
  return wrong_type(command, key, "an integer", *v);
}

Status arg_string_list(const nlohmann::json& args, std::string_view command, std::string_view key,
                       std::vector<std::string>& out) {
  Status st = Status::ok();
  const auto* v = find(args, command, key, st);
  if (!v) return st;
  if (!v->is_array()) return wrong_type(command, key, "an array of strings", *v);
  std::vector<std::string> items;
  for (const auto& item : *v) {
    // One non-string item fails the whole list, and `out` is left as it was because items collect
    // in a local vector first.
    if (!item.is_string()) return wrong_type(command, key, "an array of strings", item);
    items.push_back(item.get<std::string>());
  }
  out = std::move(items);
  return Status::ok();
}

// Unlike the required readers, arguments that are not an object are not an error here; they just
// give the fallback.
Status arg_opt_bool(const nlohmann::json& obj, std::string_view command, std::string_view key, bool fallback,
                    bool& out) {
  out = fallback;
  if (!obj.is_object()) return Status::ok();
  auto it = obj.find(std::string(key));
  // A null counts as absent, so it also gives the fallback.
  if (it == obj.end() || it->is_null()) return Status::ok();
  if (!it->is_boolean()) return wrong_type(command, key, "a boolean", *it);
  out = it->get<bool>();
  return Status::ok();
}

}  // namespace qv::shell
