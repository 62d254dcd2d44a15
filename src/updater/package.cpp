/*
 * Places a downloaded update package in a folder on disk and names the installer to run. The
 * package kind comes from the package's leading bytes, and make_update_folder creates a new folder
 * with a random suffix. place_package writes a single installer file directly, or hands ZIP
 * archives to unpack_zip. unpack_zip reads the archive from memory with libzip and validates every
 * entry path before writing anything. It caps the entry count and the total unpacked size, and
 * asks `stop` before each read.
 */
#include "updater/package.h"

#include <sodium.h>
#include <zip.h>

#include <fstream>
#include <memory>
#include <system_error>
#include <vector>

namespace qv::updater {

namespace fs = std::filesystem;

namespace {

// Bounds for what an archive may unpack to, so a small download cannot fill the disk.
constexpr std::uint64_t kMaxUnpackedBytes = 2ull << 30;
// Also refused when libzip reports a negative count.
constexpr std::uint64_t kMaxEntries = 10000;

// Truncates any existing file; the stream state after close() turns a failed open, write or flush
// into false.
bool write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
  out.close();
  return bool(out);
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// The entry's path split into plain names; nullopt when it could leave the folder (absolute,
// a drive, "..", a NUL). Both slashes count as separators: the installer runs on Windows.
std::optional<std::vector<std::string>> safe_components(std::string_view name) {
  // A leading slash or backslash is refused as absolute, and a colon anywhere is refused, which
  // covers drive prefixes.
  if (name.empty() || name.front() == '/' || name.front() == '\\') return std::nullopt;
  if (name.find('\0') != std::string_view::npos || name.find(':') != std::string_view::npos) return std::nullopt;
  std::vector<std::string> parts;
  std::size_t start = 0;
  // The `<=` lets a trailing separator produce an empty last part, which is dropped: "a//./b/"
  // gives {"a","b"}, with empty and "." parts skipped along the way.
  while (start <= name.size()) {
    std::size_t sep = name.find_first_of("/\\", start);
    std::string_view part = name.substr(start, sep == std::string_view::npos ? std::string_view::npos : sep - start);
    // Any ".." refuses the whole name, even when earlier parts would absorb it.
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") parts.emplace_back(part);
    if (sep == std::string_view::npos) break;
    start = sep + 1;
  }
  return parts;
}

// zip_discard closes without writing changes, which is all a read-only archive needs.
struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct FileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

}  // namespace

// substr on input shorter than a prefix yields a shorter view that never compares equal, so short
// input falls through to nullopt.
std::optional<PackageKind> package_kind(std::string_view b) {
  if (b.substr(0, 4) == std::string_view("PK\x03\x04", 4) || b.substr(0, 4) == std::string_view("PK\x05\x06", 4))
    return PackageKind::Zip;
  if (b.substr(0, 2) == "MZ") return PackageKind::Nsis;
  if (b.substr(0, 8) == std::string_view("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8)) return PackageKind::Msi;
  return std::nullopt;
}

std::variant<fs::path, std::string> make_update_folder(const fs::path& temp, std::string_view product,
                                                       std::string_view version) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  // randombytes_uniform needs libsodium initialised; sodium_init is negative only on failure and
  // can be called again after success.
  if (sodium_init() < 0) return std::string("the random source could not be initialised");
  std::string error = "no attempt made";
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::string name = std::string(product) + "-" + std::string(version) + "-updater-";
    // sizeof counts the terminating NUL, so the bound is 62 and only letters and digits are drawn.
    for (int i = 0; i < 6; ++i) name += kAlphabet[randombytes_uniform(sizeof kAlphabet - 1)];
    std::error_code ec;
    fs::path dir = temp / name;
    if (fs::create_directory(dir, ec)) return dir;
    // create_directory returns false without an error when the name exists; that case retries with
    // a new suffix, up to eight times, while a real error stops at once.
    error = ec ? ec.message() : "already exists";
    if (ec) break;
  }
  return "could not create the update folder in " + temp.string() + ": " + error;
}

std::variant<Installer, std::string> unpack_zip(std::string_view bytes, const fs::path& folder,
                                                const StopReason& stop) {
  zip_error_t err;
  zip_error_init(&err);
  // Flag 0 tells libzip not to free the buffer, so `bytes` must stay alive until the archive is
  // discarded.
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
  if (!src) {
    std::string msg = zip_error_strerror(&err);
    zip_error_fini(&err);
    return "the update archive cannot be read: " + msg;
  }
  std::unique_ptr<zip_t, ZipCloser> archive(zip_open_from_source(src, ZIP_RDONLY, &err));
  if (!archive) {
    // When opening fails the source still belongs to the caller; once opened, the archive owns it
    // and frees it on discard.
    zip_source_free(src);
    std::string msg = zip_error_strerror(&err);
    zip_error_fini(&err);
    return "the update archive cannot be read: " + msg;
  }
  zip_error_fini(&err);

  zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  if (count < 0 || std::uint64_t(count) > kMaxEntries) return std::string("the update archive has too many entries");
  // Every path is checked before anything is written, so a refused archive leaves nothing behind.
  std::vector<std::vector<std::string>> paths;
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* name = zip_get_name(archive.get(), zip_uint64_t(i), ZIP_FL_ENC_RAW);
    // A null name is refused like an unsafe one and reported as "?".
    auto parts = name ? safe_components(name) : std::nullopt;
    if (!parts) return std::string("the update archive holds a path outside its folder: ") + (name ? name : "?");
    paths.push_back(std::move(*parts));
  }

  std::optional<Installer> installer;
  std::uint64_t total = 0;
  std::vector<char> buf(64 * 1024);
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto& parts = paths[std::size_t(i)];
    // Entries that reduce to nothing, such as "./", are skipped.
    if (parts.empty()) continue;
    const char* name = zip_get_name(archive.get(), zip_uint64_t(i), ZIP_FL_ENC_RAW);
    // Directory entries are recognised only by a trailing separator in the raw name.
    bool is_dir = ends_with(name, "/") || ends_with(name, "\\");
    fs::path target = folder;
    for (const auto& p : parts) target /= fs::u8path(p);
    std::error_code ec;
    if (is_dir) {
      fs::create_directories(target, ec);
      if (ec) return "could not unpack " + target.string() + ": " + ec.message();
      continue;
    }
    fs::create_directories(target.parent_path(), ec);
    if (ec) return "could not unpack " + target.string() + ": " + ec.message();
    std::unique_ptr<zip_file_t, FileCloser> f(zip_fopen_index(archive.get(), zip_uint64_t(i), 0));
    if (!f) return std::string("the update archive cannot be read: ") + zip_strerror(archive.get());
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    if (!out) return "could not unpack " + target.string();
    while (true) {
      // Checked before every 64 KiB read; an early return leaves the partly written file in place.
      if (stop)
        if (auto reason = stop()) return *reason;
      zip_int64_t n = zip_fread(f.get(), buf.data(), buf.size());
      if (n < 0) return std::string("the update archive cannot be read: ") + zip_file_strerror(f.get());
      if (n == 0) break;
      total += std::uint64_t(n);
      // The total runs across all entries, so many small files share the 2 GiB bound.
      if (total > kMaxUnpackedBytes) return std::string("the update archive unpacks to more than 2 GiB");
      out.write(buf.data(), n);
    }
    out.close();
    if (!out) return "could not unpack " + target.string();
    // Only entries at the archive's top level can be the installer; the first one with a matching
    // case-sensitive suffix wins, and later ones are still unpacked.
    if (!installer && parts.size() == 1) {
      if (ends_with(parts[0], ".exe")) installer = Installer{target, PackageKind::Nsis};
      else if (ends_with(parts[0], ".msi")) installer = Installer{target, PackageKind::Msi};
    }
  }
  if (!installer) return std::string("binary for the current target not found in the archive");
  return *installer;
}

std::variant<Installer, std::string> place_package(std::string_view bytes, PackageKind kind, const fs::path& folder,
                                                   std::string_view product, std::string_view version,
                                                   const StopReason& stop) {
  if (kind == PackageKind::Zip) return unpack_zip(bytes, folder, stop);
  // For example, product "qv", version "1.2.0" and kind Msi give "qv-1.2.0-installer.msi"; Nsis
  // gets ".exe".
  fs::path file = folder / fs::u8path(std::string(product) + "-" + std::string(version) + "-installer" +
                                      (kind == PackageKind::Msi ? ".msi" : ".exe"));
  if (!write_file(file, bytes)) return "could not write the installer " + file.string();
  return Installer{file, kind};
}

}  // namespace qv::updater
