#pragma once

// The web UI carried in the executable: a perfect-hash table of brotli streams,
// generated at build time by the asset packer (library qv_assets).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/phf.h"

namespace qv::config {

struct AssetEntry {
  std::string_view key;          // "/index.html", "/assets/index-XXXX.js"
  const std::uint8_t* data;      // one complete brotli stream
  std::size_t size;              // stored (compressed) length
  std::size_t raw_size;          // the file's own length, what the stream decompresses to
};

struct AssetMap {
  std::uint64_t hash_key = 0;
  std::span<const Displacement> disps;
  std::span<const AssetEntry> entries;  // in slot order
};

struct PageHashesEntry {
  std::string_view key;                      // HTML page path
  std::span<const std::string_view> hashes;  // its inline scripts' hashes
};

struct PageHashesMap {
  std::uint64_t hash_key = 0;
  std::span<const Displacement> disps;
  std::span<const PageHashesEntry> entries;
};

// Descriptor of the table, held by the application context.
struct AssetTable {
  AssetMap assets;
  std::span<const std::string_view> global_script_hashes;  // "'sha256-…'", ascending key order
  PageHashesMap page_script_hashes;
};

// The table the packer generated for this build (defined in qv_assets).
const AssetTable& embedded_assets();

// Exact-match lookup through the perfect hash; nullptr when absent.
const AssetEntry* find_asset(const AssetMap& map, std::string_view key);

// Brotli-decompresses one stored stream (read in place, whole) straight into a
// fresh buffer of the file's known length (one allocation, each byte written once); nullopt when
// the stream is malformed, truncated, or does not decompress to exactly `raw_size` bytes.
std::optional<std::vector<std::uint8_t>> decompress_stream(const std::uint8_t* data, std::size_t size,
                                                           std::size_t raw_size);

// Asset get: lookup and a fresh decompression on every call; a stream that fails
// to decompress counts as absent.
std::optional<std::vector<std::uint8_t>> get_asset(const AssetTable& table, std::string_view key);

// The global script hashes followed by those of the page `page_key` (none in this build).
std::vector<std::string> script_hashes(const AssetTable& table, std::string_view page_key);

// "'sha256-" + base64(SHA-256(bytes)) + "'".
std::string script_hash_of(std::span<const std::uint8_t> bytes);

}  // namespace qv::config
