// Packager tool: writes the installer-kind marker into a finished executable.
// Usage: qv_installer_marker <executable> <marker text, e.g. NSS | DEB | RPM | APP | MSI>
// Reads 64-bit ELF (Linux) and PE32+ (Windows) images. The marker section keeps its address
// (relocated by the loader); the tool rewrites the text section and the marker's length field
// in place.

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/installer_kind.h"

namespace {

struct Section {
  std::uint64_t offset = 0, size = 0;  // where its bytes lie in the file, and how many it holds
};

using Image = std::vector<char>;

// Little-endian field at `at`, or nullopt when it lies outside the image.
template <typename T>
std::optional<T> field(const Image& image, std::uint64_t at) {
  if (at > image.size() || image.size() - at < sizeof(T)) return std::nullopt;
  T v;
  std::memcpy(&v, image.data() + at, sizeof v);
  return v;
}

bool fits(const Image& image, std::uint64_t offset, std::uint64_t size) {
  return offset <= image.size() && size <= image.size() - offset;
}

std::optional<Section> find_elf_section(const Image& image, std::string_view name) {
  // ELF64 little-endian: e_shoff at 0x28, e_shentsize/e_shnum/e_shstrndx at 0x3A/0x3C/0x3E.
  if (image.size() < 0x40 || std::memcmp(image.data(), "\x7F" "ELF", 4) != 0 || image[4] != 2 || image[5] != 1) {
    return std::nullopt;
  }
  auto shoff = field<std::uint64_t>(image, 0x28);
  auto shentsize = field<std::uint16_t>(image, 0x3A), shnum = field<std::uint16_t>(image, 0x3C);
  auto shstrndx = field<std::uint16_t>(image, 0x3E);
  if (!shoff || !shentsize || !shnum || !shstrndx || *shentsize != 64) return std::nullopt;
  struct Header {
    std::uint32_t name, type;
    std::uint64_t offset, size;
  };
  auto header = [&](std::uint64_t i) -> std::optional<Header> {
    std::uint64_t at = *shoff + i * 64;
    auto n = field<std::uint32_t>(image, at), t = field<std::uint32_t>(image, at + 4);
    auto o = field<std::uint64_t>(image, at + 0x18), s = field<std::uint64_t>(image, at + 0x20);
    if (!n || !t || !o || !s) return std::nullopt;
    return Header{*n, *t, *o, *s};
  };
  auto names = header(*shstrndx);
  if (!names || !fits(image, names->offset, names->size)) return std::nullopt;
  constexpr std::uint32_t kNoBits = 8;
  for (std::uint64_t i = 0; i < *shnum; ++i) {
    auto sh = header(i);
    if (!sh || sh->name >= names->size) return std::nullopt;
    const char* begin = image.data() + names->offset + sh->name;
    if (std::string_view(begin, strnlen(begin, names->size - sh->name)) != name) continue;
    if (sh->type == kNoBits || !fits(image, sh->offset, sh->size)) return std::nullopt;
    return Section{sh->offset, sh->size};
  }
  return std::nullopt;
}

std::optional<Section> find_pe_section(const Image& image, std::string_view name) {
  // "MZ", e_lfanew at 0x3C, "PE\0\0", then the file header and the 40-byte section headers.
  if (image.size() < 0x40 || image[0] != 'M' || image[1] != 'Z' || name.size() > 8) return std::nullopt;
  auto pe = field<std::uint32_t>(image, 0x3C);
  if (!pe || !fits(image, *pe, 24) || std::memcmp(image.data() + *pe, "PE\0\0", 4) != 0) return std::nullopt;
  auto count = field<std::uint16_t>(image, *pe + 6), optional_size = field<std::uint16_t>(image, *pe + 20);
  if (!count || !optional_size) return std::nullopt;
  std::uint64_t table = std::uint64_t(*pe) + 24 + *optional_size;
  for (std::uint64_t i = 0; i < *count; ++i) {
    std::uint64_t at = table + i * 40;
    if (!fits(image, at, 40)) return std::nullopt;
    std::string_view sname(image.data() + at, strnlen(image.data() + at, 8));
    if (sname != name) continue;
    auto virtual_size = field<std::uint32_t>(image, at + 8), raw_size = field<std::uint32_t>(image, at + 16);
    auto raw_offset = field<std::uint32_t>(image, at + 20);
    // The raw data is padded to the file alignment; the section's own bytes are its virtual size.
    if (!virtual_size || !raw_size || !raw_offset || *raw_size < *virtual_size ||
        !fits(image, *raw_offset, *virtual_size)) {
      return std::nullopt;
    }
    return Section{*raw_offset, *virtual_size};
  }
  return std::nullopt;
}

std::optional<Section> find_section(const Image& image, std::string_view name) {
  if (auto s = find_elf_section(image, name)) return s;
  return find_pe_section(image, name);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace qv::config;
  if (argc != 3) {
    std::cerr << "usage: qv_installer_marker <executable> <marker text>\n";
    return 2;
  }
  std::string path = argv[1];
  std::string text = argv[2];
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::cerr << "qv_installer_marker: cannot read " << path << "\n";
    return 1;
  }
  Image image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  auto marker = find_section(image, kMarkerSection);
  auto store = find_section(image, kMarkerTextSection);
  if (!marker || !store || marker->size != 16 || store->size < kMarkerTextCapacity) {
    std::cerr << "qv_installer_marker: " << path << " has no installer marker sections\n";
    return 1;
  }
  if (text.size() > kMarkerTextCapacity) {
    std::cerr << "qv_installer_marker: marker text longer than " << kMarkerTextCapacity << " bytes\n";
    return 1;
  }
  std::memset(image.data() + store->offset, 0, kMarkerTextCapacity);
  std::memcpy(image.data() + store->offset, text.data(), text.size());
  std::uint64_t length = text.size();  // little-endian, as the target reads it
  std::memcpy(image.data() + marker->offset + 8, &length, sizeof length);
  std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
  out.write(image.data(), static_cast<std::streamsize>(image.size()));
  if (!out) {
    std::cerr << "qv_installer_marker: cannot write " << path << "\n";
    return 1;
  }
  auto kind = installer_kind_from_marker(text);
  std::cout << "qv_installer_marker: " << path << " marked \"" << text << "\" ("
            << (kind ? installer_kind_name(*kind) : "unknown") << ")\n";
  return 0;
}
