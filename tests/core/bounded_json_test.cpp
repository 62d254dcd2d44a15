/*
 * Tests parse_bounded_json, which returns either an nlohmann::json value or an error string equal
 * to kJsonTooDeep or kJsonInvalid. The rows fix the nesting limit at 64 levels: 64 arrays are
 * read, and so are 63 objects around an empty array, which also makes 64. Unfinished text that is
 * too deep gets the depth error, not the invalid one, so depth is checked while reading. Brackets
 * inside a string do not count.
 */
#include "core/bounded_json.h"

#include <gtest/gtest.h>

#include <string>

namespace qv::core {
namespace {

// For example, nested(2, "[", "1", "]") gives "[[1]]".
std::string nested(int depth, std::string_view open, std::string_view inner, std::string_view close) {
  std::string s;
  for (int i = 0; i < depth; ++i) s += open;
  s += inner;
  for (int i = 0; i < depth; ++i) s += close;
  return s;
}

TEST(BoundedJson, NestingUpToTheLimitIsReadAndDeeperIsRefused) {
  struct Row {
    std::string name;
    std::string text;
    std::string error;  // empty: read
  };
  const std::string too_deep(kJsonTooDeep);
  const std::vector<Row> rows = {
      {"arrays at the limit", nested(64, "[", "1", "]"), ""},
      {"objects at the limit", nested(63, R"({"a":)", "[]", "}"), ""},
      {"arrays past the limit", nested(65, "[", "", "]"), too_deep},
      {"objects past the limit", nested(65, R"({"a":)", "0", "}"), too_deep},
      {"a deep member beside others", R"({"url":"x","junk":)" + nested(100000, "[", "", "]") + "}", too_deep},
      {"arrays 100,000 deep", nested(100000, "[", "", "]"), too_deep},
      {"objects 100,000 deep", nested(100000, R"({"":)", "1", "}"), too_deep},
      {"a deep record cut short", std::string(100000, '['), too_deep},
      {"brackets inside a string", "[\"" + std::string(1000, '[') + "\"]", ""},
      {"not JSON", "[1,", std::string(kJsonInvalid)},
      {"nothing", "", std::string(kJsonInvalid)},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    auto parsed = parse_bounded_json(r.text);
    if (r.error.empty()) {
      ASSERT_TRUE(std::holds_alternative<nlohmann::json>(parsed)) << std::get<std::string>(parsed);
      // What is read can be copied and written back as it came.
      nlohmann::json copy = std::get<nlohmann::json>(parsed);
      EXPECT_EQ(copy.dump(), r.text);
    } else {
      ASSERT_TRUE(std::holds_alternative<std::string>(parsed));
      EXPECT_EQ(std::get<std::string>(parsed), r.error);
    }
  }
}

}  // namespace
}  // namespace qv::core
