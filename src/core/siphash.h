#pragma once

#include <cstdint>
#include <string_view>

namespace qv::core {

struct Hash128 {
  std::uint64_t h1 = 0;  // first output word
  std::uint64_t h2 = 0;  // second output word
};

// SipHash-1-3 (one compression round, three finalisation rounds), 64-bit output.
std::uint64_t siphash13_64(std::uint64_t k0, std::uint64_t k1, std::string_view data);

// SipHash-1-3 with the 128-bit output variant.
Hash128 siphash13_128(std::uint64_t k0, std::uint64_t k1, std::string_view data);

}  // namespace qv::core
