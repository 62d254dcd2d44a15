#pragma once

// A verified package on disk: what kind it is, the folder it goes into and the installer in it.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "updater/stop_reason.h"

namespace qv::updater {

enum class PackageKind { Zip, Nsis, Msi };

// By the first bytes: a ZIP archive, a Windows executable or an MSI compound file.
std::optional<PackageKind> package_kind(std::string_view bytes);

// "<product>-<version>-updater-" and six random letters and digits, created new in `temp`.
std::variant<std::filesystem::path, std::string> make_update_folder(const std::filesystem::path& temp,
                                                                    std::string_view product,
                                                                    std::string_view version);

struct Installer {
  std::filesystem::path path;
  PackageKind kind = PackageKind::Nsis;  // Nsis or Msi
};

// Unpacks the whole archive into `folder` (refusing entries whose paths would leave it) and
// gives the first top-level ".exe" or ".msi" entry in archive order; a reason from `stop` ends it
// with that reason.
std::variant<Installer, std::string> unpack_zip(std::string_view bytes, const std::filesystem::path& folder,
                                                const StopReason& stop = {});

// Puts the package into `folder` and names the installer to start.
std::variant<Installer, std::string> place_package(std::string_view bytes, PackageKind kind,
                                                   const std::filesystem::path& folder, std::string_view product,
                                                   std::string_view version, const StopReason& stop = {});

}  // namespace qv::updater
