#pragma once

// Minisign signatures, as the update endpoint hands them out: the signature file and the public
// key file each encoded as one base64 string.

#include <optional>
#include <string>
#include <string_view>

namespace qv::updater {

// nullopt when `signature_b64` is a valid signature of `data` by `pubkey_b64`, else why not.
// Accepts the prehashed (BLAKE2b-512) and the legacy mode; checks the key ids and the global
// signature over the signature and its trusted comment.
std::optional<std::string> verify_minisign(std::string_view data, std::string_view signature_b64,
                                           std::string_view pubkey_b64);

// Standard base64 without line breaks, and its inverse (nullopt on anything else).
std::string base64_encode(std::string_view bytes);
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace qv::updater
