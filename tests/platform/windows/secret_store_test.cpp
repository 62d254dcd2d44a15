/*
 * Tests the protected secret store that make_protected_store keeps in a folder, with one file per
 * key. Values must read back as stored, the file must not hold the value in clear text, and blobs
 * that are altered or copied from another key's file must be refused. The store answers through
 * callbacks, and the helpers here read the answer as soon as the call returns. They therefore
 * depend on the callback having already run, and their "no answer" defaults show up in a failed
 * comparison if it has not.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>

#include "platform/secret_store.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using namespace qv::platform;
using qv::test_support::TempDir;

namespace {

SecretStore::Result call_get(SecretStore& s, const std::string& key) {
  // A missing value with no error means the key is absent; the preset error marks a callback that
  // never ran.
  SecretStore::Result r{"no answer", std::nullopt};
  s.get(key, [&](SecretStore::Result got) { r = std::move(got); });
  return r;
}
std::optional<std::string> call_set(SecretStore& s, const std::string& key, const std::string& value) {
  std::optional<std::string> err = "no answer";
  s.set(key, value, [&](SecretStore::Result got) { err = got.error; });
  return err;
}
std::optional<std::string> call_remove(SecretStore& s, const std::string& key) {
  std::optional<std::string> err = "no answer";
  s.remove(key, [&](SecretStore::Result got) { err = got.error; });
  return err;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<fs::path> files_in(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path());
  return out;
}

}  // namespace

TEST(WindowsProtectedStore, RoundTripAndTheFileHoldsNoClearText) {
  TempDir tmp;
  auto store = make_protected_store(tmp.path / "secure-store");
  const std::string token = "tok-\xD0\xBA\xD0\xBB\xD1\x8E\xD1\x87-0123456789abcdef";
  auto none = call_get(*store, "login-token");
  EXPECT_EQ(none.error, std::nullopt);
  EXPECT_EQ(none.value, std::nullopt);

  EXPECT_EQ(call_set(*store, "login-token", token), std::nullopt);
  auto got = call_get(*store, "login-token");
  EXPECT_EQ(got.error, std::nullopt);
  EXPECT_EQ(got.value, token);

  auto files = files_in(tmp.path / "secure-store");
  ASSERT_EQ(files.size(), 1u);
  // Only the ASCII tail of the token is searched for, since it would appear verbatim in a file
  // that stored the value unprotected.
  EXPECT_EQ(read_file(files[0]).find("0123456789abcdef"), std::string::npos);

  EXPECT_EQ(call_set(*store, "login-token", "second"), std::nullopt);  // replaced whole
  EXPECT_EQ(call_get(*store, "login-token").value, "second");
  EXPECT_EQ(call_remove(*store, "login-token"), std::nullopt);
  EXPECT_EQ(call_get(*store, "login-token").value, std::nullopt);
  EXPECT_EQ(call_remove(*store, "login-token"), std::nullopt);  // removing nothing is fine
}

TEST(WindowsProtectedStore, AlteredOrMovedBlobsAreRefused) {
  TempDir tmp;
  const fs::path dir = tmp.path / "store";
  auto store = make_protected_store(dir);
  ASSERT_EQ(call_set(*store, "a", "secret-a"), std::nullopt);
  const fs::path file_a = files_in(dir).at(0);
  ASSERT_EQ(call_set(*store, "b", "secret-b"), std::nullopt);

  // The blob of key "a" copied over key "b": it belongs to another key.
  fs::path file_b;
  // After two set calls the folder holds two files, and the one that is not file_a belongs to key
  // b.
  for (const auto& f : files_in(dir)) {
    if (f != file_a) file_b = f;
  }
  ASSERT_TRUE(CopyFileW(file_a.c_str(), file_b.c_str(), FALSE));
  auto moved = call_get(*store, "b");
  EXPECT_TRUE(moved.error);
  EXPECT_EQ(moved.value, std::nullopt);

  // One byte of the blob changed.
  std::string blob = read_file(file_a);
  // Flips the lowest bit of the fifth byte from the end, so the blob must be at least 5 bytes
  // long.
  blob[blob.size() - 5] ^= 0x01;
  // Rewritten under the same name, so the store still finds this file for key a and has to notice
  // the change itself.
  std::ofstream(file_a, std::ios::binary | std::ios::trunc) << blob;
  auto tampered = call_get(*store, "a");
  EXPECT_TRUE(tampered.error);
  EXPECT_EQ(tampered.value, std::nullopt);
}

TEST(WindowsProtectedStore, AnyKeyTextStaysInsideTheFolder) {
  TempDir tmp;
  auto store = make_protected_store(tmp.path / "store");
  // Keys with relative parts, both separators, a drive, a device name and non-ASCII text must each
  // map to a file inside the store folder and still read back.
  for (std::string key : {"..\\..\\evil", "a/b", "C:\\x", "\xD0\xBA\xD0\xBB\xD1\x8E\xD1\x87", "con"}) {
    ASSERT_EQ(call_set(*store, key, "v-" + key), std::nullopt) << key;
    EXPECT_EQ(call_get(*store, key).value, "v-" + key) << key;
  }
  // Nothing was created beside the store folder in the temporary directory.
  EXPECT_EQ(files_in(tmp.path).size(), 1u);  // only the store's folder
  // Five distinct keys give five files, so no two keys were mapped to the same file.
  EXPECT_EQ(files_in(tmp.path / "store").size(), 5u);
}
