#pragma once

// Perfect-hash index shared by the build-time packer and the run-time lookup.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::config {

struct Displacement {
  std::uint32_t d1 = 0;
  std::uint32_t d2 = 0;
};

// The three numbers a key's SipHash-1-3 (keys 0 and hash_key, 128-bit output) gives:
// g picks the displacement pair, f1/f2 are displaced into a slot.
struct PhfHashes {
  std::uint32_t g = 0;
  std::uint32_t f1 = 0;
  std::uint32_t f2 = 0;
};

PhfHashes phf_hashes(std::uint64_t hash_key, std::string_view key);

// Slot of `key` in a table of `slots` entries; nullopt when the table is empty.
// The caller still compares the stored key: a key outside the set lands somewhere too.
std::optional<std::size_t> phf_slot(std::uint64_t hash_key, std::span<const Displacement> disps,
                                    std::size_t slots, std::string_view key);

struct PhfLayout {
  std::uint64_t hash_key = 0;
  std::vector<Displacement> disps;
  std::vector<std::size_t> slot_of_key;  // slot_of_key[i] = slot of keys[i]
};

// Chooses a hash key and displacement pairs that send every key to a slot of its own.
// Deterministic for a given seed. Keys must be distinct. nullopt only if no layout was
// found within the attempt bound.
std::optional<PhfLayout> build_phf(std::span<const std::string_view> keys, std::uint64_t seed);

}  // namespace qv::config
