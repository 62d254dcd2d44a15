/*
 * Verifies minisign signatures with libsodium and provides the base64 helpers they need.
 * verify_minisign decodes the base64-wrapped public-key and signature files, parses their lines
 * and checks that both carry the same key id. It then checks the Ed25519 signature over the data,
 * hashed first with BLAKE2b when the signature says so, and finally the global signature over the
 * signature bytes and trusted comment. Every failure returns a text; nullopt means verified.
 */
#include "updater/minisign.h"

#include <sodium.h>

#include <array>
#include <cstring>
#include <vector>

namespace qv::updater {

namespace {

constexpr std::size_t kKeyIdBytes = 8;
constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

struct PublicKey {
  std::array<unsigned char, kKeyIdBytes> id;
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> key;
};

struct Signature {
  bool prehashed = false;
  std::array<unsigned char, kKeyIdBytes> key_id;
  std::array<unsigned char, crypto_sign_BYTES> sig;
  std::string trusted_comment;
  std::array<unsigned char, crypto_sign_BYTES> global_sig;
};

bool sodium_ready() {
  // sodium_init returns 0 or 1 on success and -1 on failure. The static keeps the first result for
  // all later calls.
  static const bool ok = sodium_init() >= 0;
  return ok;
}

// A trailing newline adds no empty last line, and a CR before each LF is dropped: "a\r\nb\n" gives
// "a" and "b".
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

std::optional<PublicKey> parse_public_key(std::string_view file) {
  auto lines = lines_of(file);
  if (lines.size() < 2 || !starts_with(lines[0], kUntrusted)) return std::nullopt;
  auto raw = base64_decode(lines[1]);
  // The decoded key holds the 2 algorithm bytes "Ed", the 8-byte key id, then the 32-byte public
  // key, 42 bytes in all.
  if (!raw || raw->size() != 2 + kKeyIdBytes + crypto_sign_PUBLICKEYBYTES || raw->compare(0, 2, "Ed") != 0)
    return std::nullopt;
  PublicKey k;
  std::memcpy(k.id.data(), raw->data() + 2, kKeyIdBytes);
  std::memcpy(k.key.data(), raw->data() + 2 + kKeyIdBytes, k.key.size());
  return k;
}

std::optional<Signature> parse_signature(std::string_view file) {
  auto lines = lines_of(file);
  if (lines.size() < 4 || !starts_with(lines[0], kUntrusted) || !starts_with(lines[2], kTrusted)) return std::nullopt;
  auto raw = base64_decode(lines[1]);
  auto global = base64_decode(lines[3]);
  if (!raw || raw->size() != 2 + kKeyIdBytes + crypto_sign_BYTES) return std::nullopt;
  if (!global || global->size() != crypto_sign_BYTES) return std::nullopt;
  Signature s;
  // "ED" marks a signature over the BLAKE2b hash of the data, and "Ed" one over the data itself.
  // Anything else is rejected.
  if (raw->compare(0, 2, "ED") == 0) s.prehashed = true;
  else if (raw->compare(0, 2, "Ed") != 0) return std::nullopt;
  std::memcpy(s.key_id.data(), raw->data() + 2, kKeyIdBytes);
  std::memcpy(s.sig.data(), raw->data() + 2 + kKeyIdBytes, s.sig.size());
  // Keeps everything after the prefix, trailing spaces included, because the global signature
  // covers it byte for byte.
  s.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  std::memcpy(s.global_sig.data(), global->data(), s.global_sig.size());
  return s;
}

const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

}  // namespace

std::string base64_encode(std::string_view in) {
  if (!sodium_ready()) return {};
  std::string out(sodium_base64_encoded_len(in.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes(in), in.size(), sodium_base64_VARIANT_ORIGINAL);
  // The encoded length counts a terminating NUL; trimming to strlen drops it.
  out.resize(std::strlen(out.c_str()));
  return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
  if (!sodium_ready()) return std::nullopt;
  // An upper bound on the decoded size: 8 characters get room for 9 bytes, where at most 6 are
  // needed.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t len = 0;
  const char* end = nullptr;
  // No characters are ignored and end must reach the end of the text, so whitespace or trailing
  // data fails the decode.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(len);
  return out;
}

std::optional<std::string> verify_minisign(std::string_view data, std::string_view signature_b64,
                                           std::string_view pubkey_b64) {
  if (!sodium_ready()) return "the signature library could not be initialised";
  auto key_file = base64_decode(pubkey_b64);
  if (!key_file) return "the update public key is not valid base64";
  auto key = parse_public_key(*key_file);
  if (!key) return "the update public key is not a minisign public key";
  auto sig_file = base64_decode(signature_b64);
  if (!sig_file) return "the update signature is not valid base64";
  auto sig = parse_signature(*sig_file);
  if (!sig) return "the update signature is not a minisign signature";
  // Checked before any signature work, so a package signed with another key gets its own message.
  if (sig->key_id != key->id) return "the update signature was made with another key";

  int ok;
  if (sig->prehashed) {
    // crypto_generichash_BYTES_MAX is 64, the full BLAKE2b hash that prehashed signatures sign.
    std::array<unsigned char, crypto_generichash_BYTES_MAX> hash;
    crypto_generichash(hash.data(), hash.size(), bytes(data), data.size(), nullptr, 0);
    ok = crypto_sign_verify_detached(sig->sig.data(), hash.data(), hash.size(), key->key.data());
  } else {
    ok = crypto_sign_verify_detached(sig->sig.data(), bytes(data), data.size(), key->key.data());
  }
  if (ok != 0) return "the update signature does not match the package";

  // The global signature covers the 64 signature bytes followed by the trusted comment, which ties
  // the comment to this signature.
  std::string global(reinterpret_cast<const char*>(sig->sig.data()), sig->sig.size());
  global += sig->trusted_comment;
  if (crypto_sign_verify_detached(sig->global_sig.data(), bytes(global), global.size(), key->key.data()) != 0)
    return "the update signature's trusted comment does not match its global signature";
  return std::nullopt;
}

}  // namespace qv::updater
