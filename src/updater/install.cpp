#include "updater/install.h"

#include "updater/package.h"

namespace qv::updater {

std::variant<InstallerCommand, std::string> prepare_install(const std::string& bytes, const InstallInputs& in) {
  auto kind = package_kind(bytes);
  if (!kind) return std::string("invalid updater binary format");
  auto folder = make_update_folder(in.temp, in.product, in.version);
  if (auto* err = std::get_if<std::string>(&folder)) return *err;
  auto installer = place_package(bytes, *kind, std::get<std::filesystem::path>(folder), in.product, in.version);
  if (auto* err = std::get_if<std::string>(&installer)) return *err;
  const Installer& inst = std::get<Installer>(installer);
  const std::string path = inst.path.string();
  if (inst.kind == PackageKind::Msi) return msi_command(path, in.mode, in.launch_args, in.systemroot);
  return nsis_command(path, in.mode, in.launch_args);
}

}  // namespace qv::updater
