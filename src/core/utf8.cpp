/*
 * Validates UTF-8, repairs it with U+FFFD replacements, and trims white space from both ends. scan
 * checks one sequence against the allowed lead and second-byte ranges, and it serves both
 * utf8_lossy and is_valid_utf8. decode_at and prev_start step forward and back by code point for
 * trim_white_space, which expects text that is already valid.
 */
#include "core/utf8.h"

#include <cstdint>

namespace qv::core {
namespace {

// Length of the well-formed sequence at `i`, or 0 with `consumed` set to the maximal
// invalid subpart (at least 1) that one replacement character stands for.
std::size_t scan(std::string_view s, std::size_t i, std::size_t& consumed) {
  auto b = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  std::uint8_t lead = b(i);
  if (lead < 0x80) return 1;
  std::size_t need = 0;
  // E0 and F0 raise the lower bound to refuse overlong forms. ED lowers the upper bound to refuse
  // surrogates, and F4 lowers it to stay at or below U+10FFFF.
  std::uint8_t lo = 0x80, hi = 0xBF;  // bounds of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    consumed = 1;
    return 0;
  }
  std::size_t k = 1;
  for (; k <= need; ++k) {
    // A sequence cut off by the end of the text stops like a bad byte: E2 82 at the end gives
    // consumed 2, so one replacement covers both bytes.
    if (i + k >= s.size()) break;
    std::uint8_t c = b(i + k);
    std::uint8_t l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (c < l || c > h) break;
  }
  if (k == need + 1) return need + 1;
  // k counts the lead plus the continuation bytes that fit. E0 80 stops at k 1, so only the lead
  // is replaced, and the 80 then becomes its own invalid sequence.
  consumed = k;
  return 0;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Code point starting at `i` of valid UTF-8 text, with its length.
char32_t decode_at(std::string_view s, std::size_t i, std::size_t& len) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char lead = b(i);
  if (lead < 0x80) return len = 1, lead;
  if (lead < 0xE0) return len = 2, ((lead & 0x1F) << 6) | (b(i + 1) & 0x3F);
  if (lead < 0xF0) return len = 3, ((lead & 0x0F) << 12) | ((b(i + 1) & 0x3F) << 6) | (b(i + 2) & 0x3F);
  return len = 4, ((lead & 0x07) << 18) | ((b(i + 1) & 0x3F) << 12) | ((b(i + 2) & 0x3F) << 6) | (b(i + 3) & 0x3F);
}

// Start of the last code point ending at `end` (exclusive).
std::size_t prev_start(std::string_view s, std::size_t end) {
  // Moves back over continuation bytes, stopping at index 0 at the latest.
  std::size_t i = end - 1;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  return i;
}

}  // namespace

std::string trim_white_space(std::string_view s) {
  std::size_t begin = 0, end = s.size();
  while (begin < end) {
    std::size_t len = 0;
    if (!is_white_space(decode_at(s, begin, len))) break;
    begin += len;
  }
  while (end > begin) {
    std::size_t start = prev_start(s, end);
    std::size_t len = 0;
    if (!is_white_space(decode_at(s, start, len))) break;
    end = start;
  }
  return std::string(s.substr(begin, end - begin));
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t consumed = 0;
    std::size_t n = scan(bytes, i, consumed);
    if (n) {
      out.append(bytes.substr(i, n));
      i += n;
    } else {
      out += "\xEF\xBF\xBD";
      i += consumed;
    }
  }
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t consumed = 0;
    std::size_t n = scan(bytes, i, consumed);
    if (!n) return false;
    i += n;
  }
  return true;
}

}  // namespace qv::core
