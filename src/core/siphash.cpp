/*
 * Computes SipHash-1-3 with 64- or 128-bit output. State holds the four words, and absorb feeds
 * the message through compress, one round per word. finish_word runs three rounds and folds the
 * four words into one; the caller first flips a byte of v2 to mark the end of input.
 */
#include "core/siphash.h"

namespace qv::core {
namespace {

// Every caller passes b between 13 and 32, so the right shift never reaches 64.
constexpr std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct State {
  std::uint64_t v0, v1, v2, v3;

  State(std::uint64_t k0, std::uint64_t k1)
      : v0(k0 ^ 0x736f6d6570736575ULL),
        v1(k1 ^ 0x646f72616e646f6dULL),
        v2(k0 ^ 0x6c7967656e657261ULL),
        v3(k1 ^ 0x7465646279746573ULL) {}

  void round() {
    v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
    v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
  }

  void compress(std::uint64_t m) {
    v3 ^= m;
    round();
    v0 ^= m;
  }

  // All full 8-byte little-endian words, then the last block with the length byte.
  void absorb(std::string_view data) {
    const auto* p = reinterpret_cast<const unsigned char*>(data.data());
    std::size_t n = data.size();
    std::size_t full = n & ~std::size_t{7};
    for (std::size_t i = 0; i < full; i += 8) {
      std::uint64_t m = 0;
      for (int k = 7; k >= 0; --k) m = (m << 8) | p[i + k];
      compress(m);
    }
    // The last word carries the length mod 256 in its top byte and the 0 to 7 leftover bytes below
    // it. For example, a 10-byte input gives one full word, then 10 << 56 combined with bytes 8
    // and 9.
    std::uint64_t last = static_cast<std::uint64_t>(n & 0xff) << 56;
    for (std::size_t k = 0; k < (n & 7); ++k) last |= static_cast<std::uint64_t>(p[full + k]) << (8 * k);
    compress(last);
  }

  std::uint64_t finish_word() {
    round();
    round();
    round();
    return v0 ^ v1 ^ v2 ^ v3;
  }
};

}  // namespace

std::uint64_t siphash13_64(std::uint64_t k0, std::uint64_t k1, std::string_view data) {
  State s(k0, k1);
  s.absorb(data);
  s.v2 ^= 0xff;
  return s.finish_word();
}

Hash128 siphash13_128(std::uint64_t k0, std::uint64_t k1, std::string_view data) {
  State s(k0, k1);
  s.v1 ^= 0xee;
  s.absorb(data);
  s.v2 ^= 0xee;
  Hash128 h;
  // h2 continues from the state h1 left behind, with v1 changed in between.
  h.h1 = s.finish_word();
  s.v1 ^= 0xdd;
  h.h2 = s.finish_word();
  return h;
}

}  // namespace qv::core
