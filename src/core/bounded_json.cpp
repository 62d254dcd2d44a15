#include "core/bounded_json.h"

namespace qv::core {

static_assert(kMaxJsonDepth == 64, "kJsonTooDeep names the limit");

std::variant<nlohmann::json, std::string> parse_bounded_json(std::string_view text) {
  using Event = nlohmann::json::parse_event_t;
  bool too_deep = false;
  // `depth` is the number of levels around the one that starts, so the outermost starts at 0.
  // A refused level is dropped with all it holds; the parser still reads to the end of the text.
  auto limit = [&too_deep](int depth, Event event, nlohmann::json&) {
    if ((event == Event::array_start || event == Event::object_start) && depth >= kMaxJsonDepth) {
      too_deep = true;
      return false;
    }
    return true;
  };
  nlohmann::json value = nlohmann::json::parse(text, limit, /*allow_exceptions=*/false);
  if (too_deep) return std::string(kJsonTooDeep);
  if (value.is_discarded()) return std::string(kJsonInvalid);
  return value;
}

}  // namespace qv::core
