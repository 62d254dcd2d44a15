/*
 * Turns verified package bytes into an installer command. It checks the package kind, makes the
 * update folder and unpacks the installer there, then builds an msiexec or NSIS command for it.
 * Any failure after the folder exists removes the folder.
 */
#include "updater/install.h"

#include <system_error>

#include "updater/package.h"

namespace qv::updater {

std::variant<InstallerCommand, std::string> prepare_install(const std::string& bytes, const InstallInputs& in) {
  auto kind = package_kind(bytes);
  if (!kind) return std::string("invalid updater binary format");
  auto made = make_update_folder(in.temp, in.product, in.version);
  if (auto* err = std::get_if<std::string>(&made)) return *err;
  const std::filesystem::path folder = std::get<std::filesystem::path>(made);
  // A failed or stopped install leaves no half-unpacked folder in the temporary folder.
  auto failed = [&folder](std::string error) {
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return error;
  };
  auto installer = place_package(bytes, *kind, folder, in.product, in.version, in.stop);
  if (auto* err = std::get_if<std::string>(&installer)) return failed(*err);
  // Checked once more after placing, so a stop that arrives during the last step still removes the
  // folder.
  if (in.stop)
    if (auto reason = in.stop()) return failed(*reason);
  const Installer& inst = std::get<Installer>(installer);
  const std::string path = inst.path.string();
  if (inst.kind == PackageKind::Msi) return msi_command(path, in.mode, in.launch_args, in.systemroot);
  return nsis_command(path, in.mode, in.launch_args);
}

}  // namespace qv::updater
