/*
 * Looks up embedded web assets by path through a perfect hash and brotli-decompresses the found
 * stream into a fresh byte vector; it also builds a page's script-hash list and formats one
 * SHA-256 script hash. The asset map and the page-hash map share find_in: phf_slot names the only
 * slot a key could occupy, and the key stored there is then compared. get_asset chains find_asset
 * with decompress_stream, which hands the decoder input in slices and gathers output through a
 * fixed stack window.
 */
#include "config/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>

#include "config/digest.h"

namespace qv::config {
namespace {

// Size of both the input slice offered to the decoder each pass and the stack buffer that receives
// output; a 10,000-byte stream is offered as at least three slices (4,096, 4,096, 1,808).
constexpr std::size_t kWindow = 4096;
// Output cap of 1 GiB: once the collected output grows past it the loop ends and the stream counts
// as failed.
constexpr std::size_t kMaxOutput = std::size_t{1} << 30;

template <typename Map>
auto* find_in(const Map& map, std::string_view key) {
  using Entry = std::remove_cvref_t<decltype(map.entries[0])>;
  const Entry* none = nullptr;
  // A returned slot is only a candidate, because any key hashes to some slot; comparing the stored
  // key rejects unknown keys.
  auto slot = phf_slot(map.hash_key, map.disps, map.entries.size(), key);
  if (!slot) return none;
  const Entry& e = map.entries[*slot];
  return e.key == key ? &e : none;
}

}  // namespace

const AssetEntry* find_asset(const AssetMap& map, std::string_view key) { return find_in(map, key); }

std::optional<std::vector<std::uint8_t>> decompress_stream(const std::uint8_t* data, std::size_t size) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> dec(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!dec) return std::nullopt;
  std::vector<std::uint8_t> out;
  // The compressed size is only a first guess at the output length; the vector still grows as
  // output arrives.
  out.reserve(size);
  std::uint8_t window[kWindow];
  std::size_t consumed = 0;
  // Every pass must consume input or produce output; the output cap bounds the rest.
  while (out.size() <= kMaxOutput) {
    std::size_t in_len = std::min(kWindow, size - consumed);
    const std::uint8_t* in_ptr = data + consumed;
    std::size_t avail_in = in_len;
    std::size_t avail_out = kWindow;
    std::uint8_t* out_ptr = window;
    BrotliDecoderResult r = BrotliDecoderDecompressStream(dec.get(), &avail_in, &in_ptr, &avail_out,
                                                          &out_ptr, nullptr);
    // Progress is read from how far avail_in and avail_out fell: in_len 4,096 with avail_in 96
    // left means 4,000 bytes consumed.
    std::size_t used = in_len - avail_in, produced = kWindow - avail_out;
    consumed += used;
    out.insert(out.end(), window, window + produced);
    if (r == BROTLI_DECODER_RESULT_SUCCESS) return out;
    if (r == BROTLI_DECODER_RESULT_ERROR) return std::nullopt;
    // NEEDS_MORE_INPUT after all input has been offered means the stream ends early.
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT && consumed >= size) return std::nullopt;  // truncated
    // A pass with no progress would otherwise repeat forever, since the output never grows towards
    // the cap.
    if (used == 0 && produced == 0) return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> get_asset(const AssetTable& table, std::string_view key) {
  const AssetEntry* e = find_asset(table.assets, key);
  if (!e) return std::nullopt;
  return decompress_stream(e->data, e->size);
}

std::vector<std::string> script_hashes(const AssetTable& table, std::string_view page_key) {
  std::vector<std::string> out(table.global_script_hashes.begin(), table.global_script_hashes.end());
  if (const auto* page = find_in(table.page_script_hashes, page_key)) {
    out.insert(out.end(), page->hashes.begin(), page->hashes.end());
  }
  return out;
}

std::string script_hash_of(std::span<const std::uint8_t> bytes) {
  auto digest = sha256(bytes);
  return "'sha256-" + base64_encode(digest) + "'";
}

}  // namespace qv::config
