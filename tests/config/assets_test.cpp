/*
 * Tests the embedded asset table and the decompression behind it. Lookup tests check that each key
 * lands on its own slot, and that keys differing by about one byte resolve to nothing. Content
 * tests walk the built web folder and compare each file with its decompressed stream. Other tests
 * pin the quoted sha256 script list and run decompress_stream directly on large, truncated,
 * corrupt, empty and size-mismatched streams. A fixture table built by make_table shows that each
 * get_asset call hands back its own buffer.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "asset_fixture.h"
#include "config/assets.h"

using namespace qv::config;
namespace fs = std::filesystem;

namespace {

// Reads the whole file as bytes; a file that cannot be opened yields an empty string.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Expects a key of at least two characters. For "/index.html" it gives "/index.htmm",
// "/Index.html", "/index.htmlx", "/index.htm" and "index.html".
std::vector<std::string> variants_one_byte_off(const std::string& key) {
  std::vector<std::string> out;
  std::string s = key;
  s.back() = static_cast<char>(s.back() ^ 1);
  out.push_back(s);
  s = key;
  s[1] = static_cast<char>(s[1] ^ 0x20);
  out.push_back(s);
  out.push_back(key + "x");
  out.push_back(key.substr(0, key.size() - 1));
  out.push_back(key.substr(1));
  return out;
}

}  // namespace

TEST(EmbeddedAssets, EveryKeyOnItsOwnSlotAndNearMissesAbsent) {
  const AssetTable& t = embedded_assets();
  ASSERT_FALSE(t.assets.entries.empty());
  std::set<std::string> keys;
  for (const auto& e : t.assets.entries) keys.insert(std::string(e.key));
  ASSERT_EQ(keys.size(), t.assets.entries.size()) << "duplicate keys";
  for (std::size_t slot = 0; slot < t.assets.entries.size(); ++slot) {
    const auto& e = t.assets.entries[slot];
    // The slot recomputed from the table's own hash key and displacements must equal the entry's
    // position, or lookups would probe the wrong row.
    EXPECT_EQ(phf_slot(t.assets.hash_key, t.assets.disps, t.assets.entries.size(), e.key), slot) << e.key;
    EXPECT_EQ(find_asset(t.assets, e.key), &e);
    for (const auto& v : variants_one_byte_off(std::string(e.key))) {
      // A variant that is itself a real key is allowed to be found.
      if (keys.count(v)) continue;
      EXPECT_EQ(find_asset(t.assets, v), nullptr) << v;
    }
  }
  EXPECT_NE(find_asset(t.assets, "/index.html"), nullptr);
}

TEST(EmbeddedAssets, EachStreamDecompressesToTheBuiltFile) {
  const AssetTable& t = embedded_assets();
  std::size_t files = 0;
  for (const auto& item : fs::recursive_directory_iterator(QV_TEST_WEB_DIST)) {
    if (!item.is_regular_file()) continue;
    ++files;
    // Keys are the path relative to the dist folder, with forward slashes and a leading "/", e.g.
    // assets/app.js becomes "/assets/app.js".
    std::string key = "/" + fs::relative(item.path(), QV_TEST_WEB_DIST).generic_string();
    auto bytes = get_asset(t, key);
    ASSERT_TRUE(bytes) << key;
    EXPECT_EQ(qv::test::as_string(*bytes), read_file(item.path())) << key;
  }
  // Each file was found above and keys are unique, so equal counts mean the table holds no entry
  // beyond the built files.
  EXPECT_EQ(files, t.assets.entries.size());
}

TEST(EmbeddedAssets, ScriptHashesCoverEveryScriptInKeyOrder) {
  const AssetTable& t = embedded_assets();
  std::vector<std::string> script_keys;
  for (const auto& e : t.assets.entries) {
    if (e.key.ends_with(".js") || e.key.ends_with(".mjs")) script_keys.emplace_back(e.key);
  }
  // The expected list is in plain byte order of the keys, the order global_script_hashes must
  // follow.
  std::sort(script_keys.begin(), script_keys.end());
  ASSERT_EQ(t.global_script_hashes.size(), script_keys.size());
  for (std::size_t i = 0; i < script_keys.size(); ++i) {
    auto bytes = get_asset(t, script_keys[i]);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(t.global_script_hashes[i], script_hash_of(*bytes)) << script_keys[i];
    // "'sha256-" is 8 characters, a 32-byte digest is 44 base64 characters ending in one "=", and
    // the closing quote adds 1, giving 53.
    EXPECT_EQ(t.global_script_hashes[i].size(), 53u);
    EXPECT_TRUE(t.global_script_hashes[i].starts_with("'sha256-") && t.global_script_hashes[i].ends_with("='"));
  }
  // No page carries hashes of its own: any page gets exactly the global list.
  auto for_index = script_hashes(t, "/index.html");
  EXPECT_EQ(for_index, std::vector<std::string>(t.global_script_hashes.begin(), t.global_script_hashes.end()));
  EXPECT_TRUE(t.page_script_hashes.entries.empty());
}

TEST(ScriptHash, KnownDigestForm) {
  std::string abc = "abc";
  // Pins the exact quoting and base64 form for a fixed three-byte input.
  EXPECT_EQ(script_hash_of({reinterpret_cast<const std::uint8_t*>(abc.data()), abc.size()}),
            "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
}

TEST(Decompression, LargeStreamsCrossManyWindowsAndBadStreamsAreAbsent) {
  std::string big;
  for (int i = 0; i < 50000; ++i) big += std::to_string(i * 2654435761u) + ",";  // > 4 KiB in and out
  auto packed = qv::test::brotli(big);
  // The compressed form must also exceed 4096 bytes, so the input side is consumed in more than
  // one chunk too.
  ASSERT_GT(packed.size(), 4096u);
  auto out = decompress_stream(packed.data(), packed.size(), big.size());
  ASSERT_TRUE(out);
  EXPECT_EQ(qv::test::as_string(*out), big);

  auto truncated = packed;
  truncated.resize(truncated.size() / 2);
  EXPECT_FALSE(decompress_stream(truncated.data(), truncated.size(), big.size()));
  auto corrupt = packed;
  // Overwrites the first 64 bytes, which destroys the stream header.
  for (std::size_t i = 0; i < 64; ++i) corrupt[i] = static_cast<std::uint8_t>(0xA5 ^ i);
  EXPECT_FALSE(decompress_stream(corrupt.data(), corrupt.size(), big.size()));
  EXPECT_FALSE(decompress_stream(nullptr, 0, 0));

  // Even empty input compresses to a non-empty stream; decoding it must give a present but empty
  // result, not an absent one.
  auto empty = qv::test::brotli("");
  auto e = decompress_stream(empty.data(), empty.size(), 0);
  ASSERT_TRUE(e);
  EXPECT_TRUE(e->empty());
}

// The buffer is sized from the table, so a stream that disagrees with it must not be served
// cut short or overrun it.
TEST(Decompression, StreamsThatDisagreeWithTheTableSizeAreAbsent) {
  const std::string text(10000, 'x');
  auto packed = qv::test::brotli(text);
  struct Case { std::size_t declared; bool served; };
  // Only the exact size is served; one byte short, one byte over and a declared size of zero are
  // all refused.
  for (auto [declared, served] : {Case{10000, true}, Case{9999, false}, Case{10001, false}, Case{0, false}}) {
    auto out = decompress_stream(packed.data(), packed.size(), declared);
    EXPECT_EQ(out.has_value(), served) << "declared " << declared;
    if (out) {
      EXPECT_EQ(qv::test::as_string(*out), text);
    }
  }
}

TEST(Decompression, EveryRequestGetsAFreshCopy) {
  auto fx = qv::test::make_table({{"/a.txt", "hello"}});
  auto first = get_asset(fx->table, "/a.txt");
  ASSERT_TRUE(first);
  (*first)[0] = 'J';
  auto second = get_asset(fx->table, "/a.txt");
  ASSERT_TRUE(second);
  EXPECT_EQ(qv::test::as_string(*second), "hello");
}
