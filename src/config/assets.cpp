#include "config/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "core/digest.h"

namespace qv::config {
namespace {

constexpr std::size_t kMaxOutput = std::size_t{1} << 30;

// The decoder's own blocks (its ring buffer is about the size of the file) come from one buffer
// per serving thread that is kept between requests: fresh blocks of that size are given back to
// the system on free and fault in again on the next request, which cost several times the
// decompression itself. Blocks that do not fit come from malloc and make the buffer grow next time.
class DecoderArena {
 public:
  static DecoderArena* claim() {
    thread_local DecoderArena arena;
    if (arena.in_use_) return nullptr;  // a decoder already runs on this thread: plain malloc
    arena.in_use_ = true;
    arena.used_ = 0;
    if (arena.wanted_ > arena.buffer_.size()) arena.buffer_.assign(arena.wanted_, std::byte{});
    arena.wanted_ = 0;
    return &arena;
  }
  void release() { in_use_ = false; }

  static void* alloc(void* self, std::size_t n) {
    auto* a = static_cast<DecoderArena*>(self);
    std::size_t at = (a->used_ + kAlign - 1) / kAlign * kAlign;
    a->wanted_ = std::max(a->wanted_, at + n);
    if (at + n <= a->buffer_.size()) {
      a->used_ = at + n;
      return a->buffer_.data() + at;
    }
    return std::malloc(n);
  }
  static void free(void* self, void* p) {
    auto* a = static_cast<DecoderArena*>(self);
    auto* b = static_cast<std::byte*>(p);
    if (b >= a->buffer_.data() && b < a->buffer_.data() + a->buffer_.size()) return;
    std::free(p);
  }

 private:
  static constexpr std::size_t kAlign = 64;
  std::vector<std::byte> buffer_;
  std::size_t used_ = 0, wanted_ = 0;
  bool in_use_ = false;
};

struct DecoderDeleter {
  DecoderArena* arena;
  void operator()(BrotliDecoderState* s) const {
    BrotliDecoderDestroyInstance(s);
    if (arena) arena->release();
  }
};

template <typename Map>
auto* find_in(const Map& map, std::string_view key) {
  using Entry = std::remove_cvref_t<decltype(map.entries[0])>;
  const Entry* none = nullptr;
  auto slot = phf_slot(map.hash_key, map.disps, map.entries.size(), key);
  if (!slot) return none;
  const Entry& e = map.entries[*slot];
  return e.key == key ? &e : none;
}

}  // namespace

const AssetEntry* find_asset(const AssetMap& map, std::string_view key) { return find_in(map, key); }

std::optional<std::vector<std::uint8_t>> decompress_stream(const std::uint8_t* data, std::size_t size,
                                                           std::size_t raw_size) {
  if (raw_size > kMaxOutput) return std::nullopt;
  DecoderArena* arena = DecoderArena::claim();
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> dec(
      arena ? BrotliDecoderCreateInstance(&DecoderArena::alloc, &DecoderArena::free, arena)
            : BrotliDecoderCreateInstance(nullptr, nullptr, nullptr),
      DecoderDeleter{arena});
  if (!dec) {
    if (arena) arena->release();
    return std::nullopt;
  }
  // A buffer of the final size: growing one by doubling costs several times the decompression
  // itself in page faults on fresh memory.
  std::vector<std::uint8_t> out(raw_size);
  std::uint8_t spare = 0;  // the decoder wants somewhere to write even when nothing is left
  std::size_t consumed = 0, produced = 0;
  // Every pass must consume input or produce output, so the loop ends.
  for (;;) {
    std::size_t in_len = size - consumed;
    const std::uint8_t* in_ptr = data + consumed;
    std::size_t avail_in = in_len;
    std::size_t room = raw_size - produced;
    std::uint8_t* out_ptr = room ? out.data() + produced : &spare;
    std::size_t avail_out = room;
    BrotliDecoderResult r = BrotliDecoderDecompressStream(dec.get(), &avail_in, &in_ptr, &avail_out,
                                                          &out_ptr, nullptr);
    std::size_t used = in_len - avail_in, wrote = room - avail_out;
    consumed += used;
    produced += wrote;
    if (r == BROTLI_DECODER_RESULT_SUCCESS) {
      if (produced != raw_size) return std::nullopt;
      return out;
    }
    if (r == BROTLI_DECODER_RESULT_ERROR) return std::nullopt;
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT && produced == raw_size) return std::nullopt;  // longer
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT && consumed >= size) return std::nullopt;      // truncated
    if (used == 0 && wrote == 0) return std::nullopt;
  }
}

std::optional<std::vector<std::uint8_t>> get_asset(const AssetTable& table, std::string_view key) {
  const AssetEntry* e = find_asset(table.assets, key);
  if (!e) return std::nullopt;
  return decompress_stream(e->data, e->size, e->raw_size);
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
