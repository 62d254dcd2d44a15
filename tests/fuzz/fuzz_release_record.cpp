// The update endpoint's release record, and what the updater does with one it read: the raw
// record is copied into the check's answer and written out for the page.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>

#include "updater/release.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto parsed = qv::updater::parse_release(std::string_view(reinterpret_cast<const char*>(data), size));
  if (auto* release = std::get_if<qv::updater::Release>(&parsed)) {
    nlohmann::json answer = {{"rawJson", release->raw}};
    if (answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).empty()) __builtin_trap();
  } else if (std::get<std::string>(parsed).empty()) {
    __builtin_trap();
  }
  return 0;
}
