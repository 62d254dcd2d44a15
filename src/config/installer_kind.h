#pragma once

// The installer-kind marker: a section of its own in the executable holding the
// address and length of a short text that the packager tool rewrites.

#include <optional>
#include <string_view>

namespace qv::config {

enum class InstallerKind { Deb, Rpm, AppImage, Msi, Nsis };

// Name of the marker section and of the section holding its text; the packager
// tool locates both by name. Eight characters at most: a PE image keeps no longer names.
inline constexpr std::string_view kMarkerSection = ".qv_mark";
inline constexpr std::string_view kMarkerTextSection = ".qv_mtxt";
inline constexpr std::size_t kMarkerTextCapacity = 16;

// "DEB" -> Deb, "RPM" -> Rpm, "APP" -> AppImage, "MSI" -> Msi, "NSS" -> Nsis; anything else unknown.
std::optional<InstallerKind> installer_kind_from_marker(std::string_view text);
// "deb", "rpm", "appimage", "msi", "nsis".
std::string_view installer_kind_name(InstallerKind kind);
// The marker text -> kind, e.g. Nsis -> "NSS".
std::string_view installer_kind_marker(InstallerKind kind);

// Reads this executable's marker with volatile reads; nullopt = unknown kind.
std::optional<InstallerKind> current_installer_kind();

}  // namespace qv::config
