/*
 * Builds and queries a minimal perfect hash, where n distinct keys map to n slots, one key per
 * slot. build_phf draws hash keys from a splitmix sequence on the seed and hands each one to
 * try_key. try_key splits the keys into buckets by g and searches each bucket for a displacement
 * pair that sends all its keys to free slots. phf_slot repeats phf_hashes and displace at lookup
 * time, so it needs the same hash key, pairs and slot count.
 */
#include "core/phf.h"

#include <algorithm>
#include <numeric>

#include "core/siphash.h"

namespace qv::config {
namespace {

// Each bucket holds about this many keys; the bucket count is the number of pairs.
constexpr std::size_t kBucketLoad = 5;
constexpr int kMaxAttempts = 10000;

std::uint32_t displace(std::uint32_t f1, std::uint32_t f2, std::uint32_t d1, std::uint32_t d2) {
  return d2 + f1 * d1 + f2;  // wrapping arithmetic on purpose
}

std::uint64_t splitmix(std::uint64_t& s) {
  std::uint64_t z = (s += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

std::optional<PhfLayout> try_key(std::span<const std::string_view> keys, std::uint64_t hash_key) {
  const std::size_t n = keys.size();
  // Ceiling division: 12 keys give 3 buckets, and 10 keys give 2.
  const std::size_t buckets_n = (n + kBucketLoad - 1) / kBucketLoad;
  std::vector<PhfHashes> hashes;
  hashes.reserve(n);
  for (auto k : keys) hashes.push_back(phf_hashes(hash_key, k));

  std::vector<std::vector<std::size_t>> buckets(buckets_n);
  for (std::size_t i = 0; i < n; ++i) buckets[hashes[i].g % buckets_n].push_back(i);
  std::vector<std::size_t> order(buckets_n);
  std::iota(order.begin(), order.end(), 0);
  // The largest buckets go first, while most slots are still free. The stable sort keeps ties in
  // bucket order, so the layout depends only on the keys and the hash key.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return buckets[a].size() > buckets[b].size(); });

  PhfLayout layout;
  layout.hash_key = hash_key;
  layout.disps.assign(buckets_n, {});
  layout.slot_of_key.assign(n, 0);
  std::vector<bool> taken(n, false);
  std::vector<std::size_t> tried;
  for (std::size_t b : order) {
    const auto& members = buckets[b];
    if (members.empty()) continue;
    bool placed = false;
    // Pairs are tried with d1 outer and d2 inner, both below n, so a bucket gets up to n squared
    // tries before the attempt fails.
    for (std::uint32_t d1 = 0; d1 < n && !placed; ++d1) {
      for (std::uint32_t d2 = 0; d2 < n && !placed; ++d2) {
        tried.clear();
        bool ok = true;
        for (std::size_t i : members) {
          std::size_t slot = displace(hashes[i].f1, hashes[i].f2, d1, d2) % n;
          // tried also rejects two keys of the same bucket that land on one slot, which taken
          // alone would not catch.
          if (taken[slot] || std::find(tried.begin(), tried.end(), slot) != tried.end()) {
            ok = false;
            break;
          }
          tried.push_back(slot);
        }
        if (!ok) continue;
        for (std::size_t m = 0; m < members.size(); ++m) {
          taken[tried[m]] = true;
          layout.slot_of_key[members[m]] = tried[m];
        }
        layout.disps[b] = {d1, d2};
        placed = true;
      }
    }
    if (!placed) return std::nullopt;
  }
  return layout;
}

}  // namespace

PhfHashes phf_hashes(std::uint64_t hash_key, std::string_view key) {
  core::Hash128 h = core::siphash13_128(0, hash_key, key);
  // g is the high half of the first output word, f1 its low half, and f2 the low half of the
  // second word.
  return {static_cast<std::uint32_t>(h.h1 >> 32), static_cast<std::uint32_t>(h.h1),
          static_cast<std::uint32_t>(h.h2)};
}

std::optional<std::size_t> phf_slot(std::uint64_t hash_key, std::span<const Displacement> disps,
                                    std::size_t slots, std::string_view key) {
  if (slots == 0 || disps.empty()) return std::nullopt;
  PhfHashes h = phf_hashes(hash_key, key);
  const Displacement& d = disps[h.g % disps.size()];
  return displace(h.f1, h.f2, d.d1, d.d2) % slots;
}

std::optional<PhfLayout> build_phf(std::span<const std::string_view> keys, std::uint64_t seed) {
  // An empty key set still gets a hash key but no pairs, and phf_slot answers such a layout with
  // nullopt.
  if (keys.empty()) {
    PhfLayout empty;
    empty.hash_key = splitmix(seed);
    return empty;
  }
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    if (auto layout = try_key(keys, splitmix(seed))) return layout;
  }
  return std::nullopt;
}

}  // namespace qv::config
