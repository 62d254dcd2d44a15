/*
 * Keeps secrets as one file per key in a single folder, each sealed with the Windows data
 * protection API for the current user and tied to its key by extra entropy. get reads and unseals
 * a file, set seals a value and writes it through a temporary file that then replaces the old one,
 * and remove deletes the file. Each call reports exactly once through its done callback, with an
 * error text or nothing first and a value or nothing second.
 */
#include <windows.h>
#include <dpapi.h>

#include <fstream>
#include <sstream>

#include "platform/secret_store.h"
#include "platform/windows/text.h"

namespace qv::platform {

namespace {

namespace fs = std::filesystem;

// 1 << 20 is 1048576 bytes; get refuses a larger file before trying to unseal it.
constexpr std::size_t kMaxBlob = 1 << 20;

// Ties each blob to its key, so a file copied over another key's file does not open.
std::string entropy_for(const std::string& key) { return "qv-secure-store:" + key; }

// The key's bytes in hex: any key text makes a plain file name inside the folder.
std::string file_name(const std::string& key) {
  // Each byte becomes two hex digits, high half first, so different keys always give different
  // names: "ab" (bytes 0x61 0x62) becomes "6162.bin".
  static const char* digits = "0123456789abcdef";
  std::string name;
  for (unsigned char c : key) {
    name += digits[c >> 4];
    name += digits[c & 15];
  }
  return name + ".bin";
}

// The blob borrows the string's bytes without copying, so the string must stay alive and unchanged
// for as long as the blob is used.
DATA_BLOB blob_of(const std::string& s) {
  return DATA_BLOB{DWORD(s.size()), reinterpret_cast<BYTE*>(const_cast<char*>(s.data()))};
}

class ProtectedFileStore : public SecretStore {
 public:
  explicit ProtectedFileStore(fs::path folder) : folder_(std::move(folder)) {}

  void get(const std::string& key, Done done) override {
    fs::path file = folder_ / file_name(key);
    std::error_code ec;
    // A missing file, or one whose existence cannot be checked, reports neither an error nor a
    // value: an absent secret is not a failure.
    if (!fs::exists(file, ec)) return done({std::nullopt, std::nullopt});
    std::string sealed;
    {
      std::ifstream in(file, std::ios::binary);
      std::ostringstream ss;
      ss << in.rdbuf();
      // Both the stream state after the read and the size bound are checked before the bytes are
      // kept.
      if (!in || ss.str().size() > kMaxBlob) return done({"cannot read the stored secret", std::nullopt});
      sealed = ss.str();
    }  // closed before anyone hears back, so the answer may write the file at once
    std::string entropy = entropy_for(key);
    DATA_BLOB in_blob = blob_of(sealed), extra = blob_of(entropy), out{};
    // The entropy must equal what set used for this key, so a blob written for another key fails
    // here; the UI flag makes the call fail instead of prompting.
    if (!CryptUnprotectData(&in_blob, nullptr, &extra, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
      return done({"the stored secret cannot be opened: " + win::error_text(GetLastError()), std::nullopt});
    }
    std::string value(reinterpret_cast<const char*>(out.pbData), out.cbData);
    // The plain text is zeroed in the system buffer before it is freed; only the copy in value
    // remains.
    SecureZeroMemory(out.pbData, out.cbData);
    LocalFree(out.pbData);
    done({std::nullopt, std::move(value)});
  }

  void set(const std::string& key, const std::string& value, Done done) override {
    std::string entropy = entropy_for(key);
    DATA_BLOB in_blob = blob_of(value), extra = blob_of(entropy), out{};
    // The description text is stored inside the sealed blob; the same key-bound entropy as in get
    // is required to open it later.
    if (!CryptProtectData(&in_blob, L"Quillmora Vorn", &extra, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
      return done({"cannot protect the secret: " + win::error_text(GetLastError()), std::nullopt});
    }
    std::string sealed(reinterpret_cast<const char*>(out.pbData), out.cbData);
    // Only sealed bytes are in this buffer, so it is freed without zeroing.
    LocalFree(out.pbData);
    std::error_code ec;
    // A failure here is not reported by itself; a folder that cannot be made shows up as the write
    // failure below.
    fs::create_directories(folder_, ec);
    fs::path file = folder_ / file_name(key), tmp = file;
    // The temporary file sits beside the target, e.g. "6162.bin.tmp", so the move stays within one
    // folder.
    tmp += L".tmp";
    {
      std::ofstream o(tmp, std::ios::binary | std::ios::trunc);
      o.write(sealed.data(), std::streamsize(sealed.size()));
      o.flush();
      // Checked after flush so that errors from buffered writing are caught too; the partial
      // temporary file is removed.
      if (!o) {
        fs::remove(tmp, ec);
        return done({"cannot write the secret to " + win::narrow_lossy(file.native()), std::nullopt});
      }
    }
    // Replaced whole: a reader sees the old blob or the new one, never a part.
    if (!MoveFileExW(tmp.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      // The error code is taken before fs::remove, which could change the thread's last error.
      DWORD err = GetLastError();
      fs::remove(tmp, ec);
      return done({"cannot write the secret: " + win::error_text(err), std::nullopt});
    }
    done({std::nullopt, std::nullopt});
  }

  void remove(const std::string& key, Done done) override {
    fs::path file = folder_ / file_name(key);
    if (!DeleteFileW(file.c_str())) {
      DWORD err = GetLastError();
      // A file or folder already gone counts as removed, so removing twice succeeds both times.
      if (err != ERROR_FILE_NOT_FOUND && err != ERROR_PATH_NOT_FOUND) {
        return done({"cannot remove the secret: " + win::error_text(err), std::nullopt});
      }
    }
    done({std::nullopt, std::nullopt});
  }

 private:
  fs::path folder_;
};

}  // namespace

std::unique_ptr<SecretStore> make_protected_store(fs::path folder) {
  return std::make_unique<ProtectedFileStore>(std::move(folder));
}

}  // namespace qv::platform
