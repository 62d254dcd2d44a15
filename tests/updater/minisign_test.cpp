/*
 * Tests verify_minisign and the base64 helpers against signatures made in code by SigningKey and
 * by the minisign tool at QV_TEST_MINISIGN. Signatures and public keys are handed over as base64
 * of the whole file text. Both the prehashed and the legacy mode must verify, while a changed
 * byte, another key, a borrowed key id, a changed trusted comment, a relabelled algorithm or
 * malformed input must each be refused with an error text.
 */
#include "updater/minisign.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "signing.h"
#include "support/temp_dir.h"

namespace qv::updater {
namespace {

using test_support::SigningKey;

// Flips the lowest bit of one byte; `at` must lie inside the string.
std::string flip_byte(std::string s, std::size_t at) {
  s[at] = char(s[at] ^ 0x01);
  return s;
}

// Replaces the 0-based line `index`; every line comes out ending in a newline.
std::string replace_line(const std::string& file, int index, const std::string& line) {
  std::istringstream in(file);
  std::string out, l;
  for (int i = 0; std::getline(in, l); ++i) out += (i == index ? line : l) + "\n";
  return out;
}

TEST(Minisign, SignaturesMadeInCodeVerifyAndEveryAlterationIsRefused) {
  SigningKey key, other;
  // The explicit length 20 keeps the embedded NUL and what follows it.
  const std::string data = std::string("MZ\x90\x00 installer bytes", 20);
  // true makes a prehashed signature and false a legacy one, as the rows' names show.
  const std::string good_pre = key.signature_file(data, true);
  const std::string good_legacy = key.signature_file(data, false);
  struct Row {
    const char* name;
    std::string data;
    std::string signature_b64;
    std::string pubkey_b64;
    bool valid;
  } rows[] = {
      {"valid prehashed", data, base64_encode(good_pre), key.pubkey_b64(), true},
      {"valid legacy", data, base64_encode(good_legacy), key.pubkey_b64(), true},
      {"another key", data, other.signature_b64(data), key.pubkey_b64(), false},
      {"another key with this key's id", data,
       [&] {
         // The forger signs with the other secret key under this key's id, so an id check passes
         // and only the signature check can refuse it.
         SigningKey forger = other;
         forger.id = key.id;
         return forger.signature_b64(data);
       }(),
       key.pubkey_b64(), false},
      {"a tampered byte, prehashed", flip_byte(data, 5), base64_encode(good_pre), key.pubkey_b64(), false},
      {"a tampered byte, legacy", flip_byte(data, 0), base64_encode(good_legacy), key.pubkey_b64(), false},
      {"a tampered trusted comment", data,
       base64_encode(replace_line(good_pre, 2, "trusted comment: timestamp:2")), key.pubkey_b64(), false},
      {"prehashed marked legacy", data,
       base64_encode(replace_line(good_pre, 1,
                                  base64_encode("Ed" + base64_decode(good_pre.substr(good_pre.find('\n') + 1, 100))
                                                           ->substr(2)))),
       key.pubkey_b64(), false},
      {"signature not base64", data, "not*base64!", key.pubkey_b64(), false},
      {"signature not a minisign file", data, base64_encode("hello\nworld\n"), key.pubkey_b64(), false},
      {"public key not base64", data, base64_encode(good_pre), "@@@", false},
      {"public key not a key file", data, base64_encode(good_pre), base64_encode("untrusted comment: x\nAAAA\n"),
       false},
      {"empty public key", data, base64_encode(good_pre), "", false},
  };
  for (const auto& r : rows) {
    auto err = verify_minisign(r.data, r.signature_b64, r.pubkey_b64);
    // No error means verified; the error text is printed when a row disagrees.
    EXPECT_EQ(!err.has_value(), r.valid) << r.name << ": " << err.value_or("verified");
  }
}

// Files made by the minisign tool itself, in both of its modes.
class MinisignTool : public ::testing::Test {
 protected:
  // Each test gets a folder of its own, removed with its files afterwards.
  test_support::TempDir dir{"qv-minisign"};

  std::string path(const std::string& name) const { return (dir.path / name).string(); }
  std::string read(const std::string& name) const {
    std::ifstream in(path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void write(const std::string& name, const std::string& text) const {
    std::ofstream(path(name), std::ios::binary) << text;
  }
  void run(const std::string& args) const {
    // A failing ASSERT here returns only from this helper, not from the test.
    std::string cmd = std::string(QV_TEST_MINISIGN) + " " + args + " >/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }
  void keypair(const std::string& name) const {
    // Quoted paths keep spaces intact through the shell; -W makes a key without a password.
    run("-G -W -p '" + path(name + ".pub") + "' -s '" + path(name + ".key") + "'");
  }
  // -l selects legacy mode; the trusted comment is fixed so a changed one can be detected.
  void sign(const std::string& key, const std::string& file, const std::string& sig, bool legacy) const {
    run(std::string("-S") + (legacy ? " -l" : "") + " -s '" + path(key + ".key") + "' -m '" + path(file) + "' -x '" +
        path(sig) + "' -t 'release 0.4.0'");
  }
};

TEST_F(MinisignTool, BothModesVerifyAndForeignOrTamperedPackagesAreRefused) {
  keypair("venue");
  keypair("stranger");
  std::string package(300000, '\0');
  // Varied bytes rather than one repeated value, so a single flipped byte changes the content.
  for (std::size_t i = 0; i < package.size(); ++i) package[i] = char(i * 131 % 251);
  write("package.exe", package);
  sign("venue", "package.exe", "pre.minisig", false);
  sign("venue", "package.exe", "legacy.minisig", true);
  sign("stranger", "package.exe", "stranger.minisig", false);
  const std::string pub = base64_encode(read("venue.pub"));
  ASSERT_EQ(pub.size(), 152u);
  // The tool's modes are what they claim to be.
  EXPECT_EQ(base64_decode(read("pre.minisig").substr(read("pre.minisig").find('\n') + 1, 100))->substr(0, 2), "ED");
  EXPECT_EQ(base64_decode(read("legacy.minisig").substr(read("legacy.minisig").find('\n') + 1, 100))->substr(0, 2),
            "Ed");

  for (const char* sig : {"pre.minisig", "legacy.minisig"}) {
    EXPECT_EQ(verify_minisign(package, base64_encode(read(sig)), pub), std::nullopt) << sig;
    // An optional holding an error converts to true, so each of these asserts a refusal.
    EXPECT_TRUE(verify_minisign(flip_byte(package, 123456), base64_encode(read(sig)), pub)) << sig;
    EXPECT_TRUE(verify_minisign(package + "x", base64_encode(read(sig)), pub)) << sig;
    std::string retitled = replace_line(read(sig), 2, "trusted comment: release 9.9.9");
    EXPECT_TRUE(verify_minisign(package, base64_encode(retitled), pub)) << sig;
  }
  // Both directions of a key mismatch give the same text.
  EXPECT_EQ(verify_minisign(package, base64_encode(read("stranger.minisig")), pub),
            "the update signature was made with another key");
  EXPECT_EQ(verify_minisign(package, base64_encode(read("pre.minisig")), base64_encode(read("stranger.pub"))),
            "the update signature was made with another key");

  // And the tool accepts what the code signs.
  SigningKey key;
  write("code.pub", key.pubkey_file());
  write("code.minisig", key.signature_file(package, true));
  // -V verifies; the tool must exit with 0 for run to pass.
  run("-V -q -p '" + path("code.pub") + "' -m '" + path("package.exe") + "' -x '" + path("code.minisig") + "'");
}

TEST(Base64, RoundTripsAndRefusesOtherText) {
  // Lengths 0 to 3 cover every padding case, and the pair of bytes covers NUL and 0xff.
  for (std::string s : {std::string(), std::string("f"), std::string("fo"), std::string("foo"), std::string("\0\xff", 2)})
    EXPECT_EQ(base64_decode(base64_encode(s)), s);
  // Refused: missing padding, a character outside the alphabet, a newline and misplaced padding.
  for (const char* bad : {"Zg", "Zm9v!", "Zm9v\n", "Z===", "===="}) EXPECT_FALSE(base64_decode(bad)) << bad;
}

}  // namespace
}  // namespace qv::updater
