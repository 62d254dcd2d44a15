/*
 * Makes Minisign keys and signature files with libsodium's Ed25519 so tests can sign packages
 * themselves. A SigningKey draws a random key id and keypair when built; its public key and
 * signature texts are base64-encoded again whole for the updater.
 */
#pragma once

// Minisign keys and signatures made in code, for the tests.

#include <sodium.h>

#include <array>
#include <string>

#include "updater/minisign.h"

namespace qv::test_support {

struct SigningKey {
  std::array<unsigned char, 8> id;
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk;
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk;

  SigningKey() {
    // libsodium must be initialised before the random and signing calls below.
    if (sodium_init() < 0) throw std::runtime_error("sodium_init failed");
    randombytes_buf(id.data(), id.size());
    crypto_sign_keypair(pk.data(), sk.data());
  }

  std::string pubkey_file() const {
    // The key blob is the tag Ed, the 8-byte id and the public key, base64-encoded under an
    // untrusted comment line.
    std::string raw = "Ed" + std::string(reinterpret_cast<const char*>(id.data()), id.size()) +
                      std::string(reinterpret_cast<const char*>(pk.data()), pk.size());
    return "untrusted comment: minisign public key\n" + updater::base64_encode(raw) + "\n";
  }
  std::string pubkey_b64() const { return updater::base64_encode(pubkey_file()); }

  std::string sign_raw(const std::string& message) const {
    std::string sig(crypto_sign_BYTES, '\0');
    crypto_sign_detached(reinterpret_cast<unsigned char*>(sig.data()), nullptr,
                         reinterpret_cast<const unsigned char*>(message.data()), message.size(), sk.data());
    return sig;
  }

  // The signature file's text; `prehashed` false gives the legacy mode.
  std::string signature_file(const std::string& data, bool prehashed, const std::string& trusted = "timestamp:1") const {
    std::string signed_part = data;
    // Prehashed mode signs the 64-byte BLAKE2b hash of the data and tags the line ED; legacy mode
    // signs the data itself under Ed.
    if (prehashed) {
      std::string hash(crypto_generichash_BYTES_MAX, '\0');
      crypto_generichash(reinterpret_cast<unsigned char*>(hash.data()), hash.size(),
                         reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
      signed_part = hash;
    }
    std::string sig = sign_raw(signed_part);
    std::string line = std::string(prehashed ? "ED" : "Ed") +
                       std::string(reinterpret_cast<const char*>(id.data()), id.size()) + sig;
    // The global signature covers the signature bytes followed by the trusted comment, so altering
    // that comment breaks it.
    std::string global = sign_raw(sig + trusted);
    return "untrusted comment: signature from minisign secret key\n" + updater::base64_encode(line) +
           "\ntrusted comment: " + trusted + "\n" + updater::base64_encode(global) + "\n";
  }
  std::string signature_b64(const std::string& data, bool prehashed = true) const {
    return updater::base64_encode(signature_file(data, prehashed));
  }
};

}  // namespace qv::test_support
