/*
 * Places a marker in a section of its own that points at a fixed-size text buffer, and maps
 * between installer kinds, their three-letter marker texts and their lowercase names.
 * current_installer_kind reads the marker's pointer and length through volatile, accepts only a
 * length of exactly three, and translates the copied text.
 */
#include "config/installer_kind.h"

#include <cstdint>

namespace {

struct Marker {
  const char* text;
  std::uint64_t length;
};
// The packager tool requires the marker section to be exactly 16 bytes and writes the length at
// offset 8, so the layout must stay a pointer followed by a 64-bit length.
static_assert(sizeof(Marker) == 16);

// Both are rewritten in the finished executable by the installer packager tool, so the
// compiler must not assume their initial values: they are read through volatile only.
__attribute__((section(".qv_mtxt"), used)) char qv_bundle_text[qv::config::kMarkerTextCapacity] = {};
// The length starts at 0, so an executable that was never marked reports no kind.
__attribute__((section(".qv_mark"), used)) Marker qv_bundle_marker = {qv_bundle_text, 0};

}  // namespace

namespace qv::config {

std::optional<InstallerKind> installer_kind_from_marker(std::string_view text) {
  if (text == "DEB") return InstallerKind::Deb;
  if (text == "RPM") return InstallerKind::Rpm;
  if (text == "APP") return InstallerKind::AppImage;
  if (text == "MSI") return InstallerKind::Msi;
  if (text == "NSS") return InstallerKind::Nsis;
  return std::nullopt;
}

std::string_view installer_kind_name(InstallerKind kind) {
  switch (kind) {
    case InstallerKind::Deb: return "deb";
    case InstallerKind::Rpm: return "rpm";
    case InstallerKind::AppImage: return "appimage";
    case InstallerKind::Msi: return "msi";
    case InstallerKind::Nsis: return "nsis";
  }
  // Reached only for a value outside the enumerators, e.g. one produced by a cast.
  return "";
}

std::string_view installer_kind_marker(InstallerKind kind) {
  switch (kind) {
    case InstallerKind::Deb: return "DEB";
    case InstallerKind::Rpm: return "RPM";
    case InstallerKind::AppImage: return "APP";
    case InstallerKind::Msi: return "MSI";
    case InstallerKind::Nsis: return "NSS";
  }
  return "";
}

std::optional<InstallerKind> current_installer_kind() {
  const volatile Marker* marker = &qv_bundle_marker;
  const char* text = marker->text;
  std::uint64_t length = marker->length;
  // A text of any other length, e.g. a four-byte one, gives nullopt without the buffer being read.
  if (text == nullptr || length != 3) return std::nullopt;
  char copy[3];
  const volatile char* src = text;
  // The byte-by-byte volatile copy makes each read come from the rewritten section, not from the
  // compile-time zeros.
  for (std::size_t i = 0; i < 3; ++i) copy[i] = src[i];
  return installer_kind_from_marker(std::string_view(copy, 3));
}

}  // namespace qv::config
