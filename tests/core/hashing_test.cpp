/*
 * Tests the perfect-hash lookup phf_slot and its builder build_phf, then the sha256 and
 * base64_encode helpers. phf_slot takes a hash key, displacement pairs, a slot count and a key,
 * and gives a slot or nullopt. build_phf yields the hash key, the displacements and the slot of
 * each key.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "core/digest.h"
#include "core/phf.h"

using namespace qv::config;

// The layout of a real build: its hash key and displacement pairs must send each of these
// keys to the slot that build's table lists.
TEST(PerfectHash, KnownLayoutSendsKeysToTheirSlots) {
  // Nine keys spread over eleven slots, so two slots hold none of these keys.
  const Displacement disps[] = {{1, 5}, {1, 0}, {4, 6}};
  const std::pair<const char*, std::size_t> cases[] = {
      {"/assets/index-f2lP_03n.css", 0}, {"/assets/index-C8cyG4YX.js", 1}, {"/assets/index-D88rEDBH.js", 2},
      {"/assets/index-C1r3Gnzg.js", 4},  {"/index.html", 5},               {"/assets/window-DsQ0Tro0.js", 7},
      {"/assets/index-XLuPdt2x.js", 8},  {"/overlay.html", 9},             {"/assets/event-BouJU6ke.js", 10},
  };
  for (const auto& [key, slot] : cases) {
    EXPECT_EQ(phf_slot(0xd6a93334aeb97f8dULL, disps, 11, key), slot) << key;
  }
}

TEST(PerfectHash, EmptyTableAnswersNothing) {
  // With no slots and no displacements, the lookup gives nullopt rather than a slot.
  EXPECT_EQ(phf_slot(1, {}, 0, "/index.html"), std::nullopt);
}

TEST(PerfectHash, BuiltLayoutsGiveEveryKeyItsOwnSlot) {
  for (std::size_t n : {1u, 2u, 5u, 11u, 37u, 200u}) {
    std::vector<std::string> owned;
    // Multiplying by 7919 keeps every name distinct.
    for (std::size_t i = 0; i < n; ++i) owned.push_back("/assets/file-" + std::to_string(i * 7919) + ".js");
    std::vector<std::string_view> keys(owned.begin(), owned.end());
    auto layout = build_phf(keys, n);
    ASSERT_TRUE(layout) << n;
    // One displacement pair per five keys, rounded up: 11 keys give 3 pairs and 1 key gives 1.
    EXPECT_EQ(layout->disps.size(), (n + 4) / 5);
    std::set<std::size_t> slots;
    for (std::size_t i = 0; i < n; ++i) {
      auto slot = phf_slot(layout->hash_key, layout->disps, n, keys[i]);
      ASSERT_TRUE(slot);
      EXPECT_EQ(*slot, layout->slot_of_key[i]);
      slots.insert(*slot);
    }
    EXPECT_EQ(slots.size(), n) << "two keys share a slot";
  }
}

TEST(PerfectHash, SameKeysAndSeedGiveTheSameLayout) {
  std::vector<std::string_view> keys = {"/a", "/b", "/c", "/index.html"};
  // The same keys and the same second argument must give the same hash key and slot assignment on
  // every build.
  auto a = build_phf(keys, 9), b = build_phf(keys, 9);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->hash_key, b->hash_key);
  EXPECT_EQ(a->slot_of_key, b->slot_of_key);
}

TEST(Digest, Sha256Base64KnownVectors) {
  struct Case {
    std::string input, base64;
  } cases[] = {
      {"", "47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU="},
      {"abc", "ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0="},
  };
  for (const auto& c : cases) {
    auto d = sha256({reinterpret_cast<const std::uint8_t*>(c.input.data()), c.input.size()});
    EXPECT_EQ(base64_encode(d), c.base64) << c.input;
  }
}

TEST(Digest, Base64Padding) {
  struct Case {
    std::string input, out;
  } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"\xff\xfe", "//4="}};
  for (const auto& c : cases) {
    EXPECT_EQ(base64_encode({reinterpret_cast<const std::uint8_t*>(c.input.data()), c.input.size()}), c.out);
  }
}
