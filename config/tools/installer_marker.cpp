// Packager tool: writes the installer-kind marker into a finished executable.
// Usage: qv_installer_marker <executable> <marker text, e.g. NSS | DEB | RPM | APP | MSI>
// The marker section keeps its address (relocated by the loader); the tool rewrites the
// text section and the marker's length field in place.

#include <elf.h>

#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "config/installer_kind.h"

namespace {

// Byte range of a section within the file image, taken from its section header.
struct Section {
  std::uint64_t offset = 0, size = 0;
};

// Returns the file range of the named section of a 64-bit little-endian ELF image; nothing when
// the image is not such a file, a header or the name table lies outside the image, or the section
// is absent or has no file bytes.
std::optional<Section> find_section(const std::vector<char>& image, std::string_view name) {
  if (image.size() < sizeof(Elf64_Ehdr)) return std::nullopt;
  Elf64_Ehdr eh;
  // Copying with memcpy reads the header without needing the vector's bytes to be aligned for
  // Elf64_Ehdr.
  std::memcpy(&eh, image.data(), sizeof eh);
  if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64 ||
      eh.e_ident[EI_DATA] != ELFDATA2LSB || eh.e_shentsize != sizeof(Elf64_Shdr)) {
    return std::nullopt;
  }
  auto header = [&](std::size_t i) -> std::optional<Elf64_Shdr> {
    std::uint64_t at = eh.e_shoff + i * sizeof(Elf64_Shdr);
    // Each section header is bounds-checked against the image before it is read.
    if (at + sizeof(Elf64_Shdr) > image.size()) return std::nullopt;
    Elf64_Shdr sh;
    std::memcpy(&sh, image.data() + at, sizeof sh);
    return sh;
  };
  auto names = header(eh.e_shstrndx);
  if (!names || names->sh_offset + names->sh_size > image.size()) return std::nullopt;
  for (std::size_t i = 0; i < eh.e_shnum; ++i) {
    auto sh = header(i);
    if (!sh || sh->sh_name >= names->sh_size) return std::nullopt;
    const char* begin = image.data() + names->sh_offset + sh->sh_name;
    // strnlen stops at the end of the name table, so a name without its terminating NUL cannot run
    // past it.
    std::string_view sname(begin, strnlen(begin, names->sh_size - sh->sh_name));
    if (sname != name) continue;
    // SHT_NOBITS sections have no bytes in the file to overwrite.
    if (sh->sh_type == SHT_NOBITS || sh->sh_offset + sh->sh_size > image.size()) return std::nullopt;
    return Section{sh->sh_offset, sh->sh_size};
  }
  return std::nullopt;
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
  std::vector<char> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  auto marker = find_section(image, kMarkerSection);
  auto store = find_section(image, kMarkerTextSection);
  // Both sections must be present with the expected sizes before anything is written: exactly 16
  // bytes for the marker and at least kMarkerTextCapacity for the text.
  if (!marker || !store || marker->size != 16 || store->size < kMarkerTextCapacity) {
    std::cerr << "qv_installer_marker: " << path << " has no installer marker sections\n";
    return 1;
  }
  if (text.size() > kMarkerTextCapacity) {
    std::cerr << "qv_installer_marker: marker text longer than " << kMarkerTextCapacity << " bytes\n";
    return 1;
  }
  // The whole text area is zeroed first so a shorter marker leaves nothing of a previous longer
  // one.
  std::memset(image.data() + store->offset, 0, kMarkerTextCapacity);
  std::memcpy(image.data() + store->offset, text.data(), text.size());
  std::uint64_t length = text.size();  // little-endian, as the target reads it
  // The length goes into bytes 8 to 15 of the 16-byte marker section, in the host's byte order.
  std::memcpy(image.data() + marker->offset + 8, &length, sizeof length);
  // Opened for update without truncation; the image keeps its size, so writing it whole replaces
  // every byte.
  std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
  out.write(image.data(), static_cast<std::streamsize>(image.size()));
  if (!out) {
    std::cerr << "qv_installer_marker: cannot write " << path << "\n";
    return 1;
  }
  // Text that names no known kind is still written; the lookup only affects the report.
  auto kind = installer_kind_from_marker(text);
  std::cout << "qv_installer_marker: " << path << " marked \"" << text << "\" ("
            << (kind ? installer_kind_name(*kind) : "unknown") << ")\n";
  return 0;
}
