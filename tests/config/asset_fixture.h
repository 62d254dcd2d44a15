/*
 * Builds an asset table in memory by hand so tests can check lookup and decompression against
 * content they choose. make_table gathers keys from both maps and gets a slot layout from
 * build_phf. It then places each key's stream at its slot: brotli output for normal files, and the
 * given bytes unchanged for raw_streams. The entries hold pointers into streams, and the table
 * views the fixture's own disps and entries. The FixtureTable is therefore handed out behind a
 * unique_ptr, so those pointers stay valid for as long as the fixture lives.
 */
#pragma once

// Builds an asset table in memory from given files, the way the packer does, so lookup,
// decompression and protocol rules can be tested on known content.

#include <brotli/encode.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "config/assets.h"
#include "core/phf.h"

namespace qv::test {

inline std::vector<std::uint8_t> brotli(std::string_view raw) {
  // BrotliEncoderMaxCompressedSize bounds the output for this input length, and the extra 16 bytes
  // are slack; size starts as the buffer's capacity.
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(raw.size()) + 16);
  std::size_t size = out.size();
  // Quality 5 with the default window; on success the call overwrites size with the actual
  // compressed length.
  if (!BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, raw.size(),
                             reinterpret_cast<const std::uint8_t*>(raw.data()), &size, out.data())) {
    throw std::runtime_error("brotli failed");
  }
  // Trims the buffer to the bytes the encoder actually wrote.
  out.resize(size);
  return out;
}

struct FixtureTable {
  std::vector<std::string> keys;
  std::vector<std::vector<std::uint8_t>> streams;  // by slot
  std::vector<std::string> slot_keys;
  std::vector<config::AssetEntry> entries;
  // Slots filled from raw_streams keep the zero left by resize, so their declared decompressed
  // size is 0.
  std::vector<std::size_t> raw_sizes;  // by slot
  std::vector<config::Displacement> disps;
  config::AssetTable table;
};

// `raw_streams` entries are stored as given (for malformed-stream cases) instead of compressed.
inline std::unique_ptr<FixtureTable> make_table(const std::map<std::string, std::string>& files,
                                                const std::map<std::string, std::string>& raw_streams = {}) {
  auto t = std::make_unique<FixtureTable>();
  std::vector<std::string_view> keys;
  for (const auto& [k, _] : files) t->keys.push_back(k);
  for (const auto& [k, _] : raw_streams) t->keys.push_back(k);
  // Views are taken only after t->keys is complete, so no later push_back can move the strings
  // they point into.
  for (const auto& k : t->keys) keys.push_back(k);
  // The fixed seed keeps the layout the same on every run.
  auto layout = config::build_phf(keys, 42);
  if (!layout) throw std::runtime_error("no layout");
  const std::size_t n = keys.size();
  t->streams.resize(n);
  t->slot_keys.resize(n);
  t->raw_sizes.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    // slot_of_key is indexed by key position in the input list and gives the slot that key must
    // occupy.
    std::size_t slot = layout->slot_of_key[i];
    const std::string& key = t->keys[i];
    t->slot_keys[slot] = key;
    // A key found in files is compressed; any other key must be in raw_streams, and at() throws if
    // it is not.
    if (auto f = files.find(key); f != files.end()) {
      t->streams[slot] = brotli(f->second);
      t->raw_sizes[slot] = f->second.size();
    } else {
      const std::string& bytes = raw_streams.at(key);
      t->streams[slot].assign(bytes.begin(), bytes.end());
    }
  }
  // Entries are pushed in slot order, so entries[s] is the row a lookup landing on slot s will
  // inspect.
  for (std::size_t s = 0; s < n; ++s) {
    t->entries.push_back({t->slot_keys[s], t->streams[s].data(), t->streams[s].size(), t->raw_sizes[s]});
  }
  t->disps = layout->disps;
  // disps is copied into the fixture first, so the table refers to fixture storage rather than to
  // the local layout.
  t->table.assets = {layout->hash_key, t->disps, t->entries};
  return t;
}

inline std::string as_string(const std::vector<std::uint8_t>& v) { return std::string(v.begin(), v.end()); }

}  // namespace qv::test
