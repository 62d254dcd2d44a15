#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qv::platform {

class Autostart {
 public:
  virtual ~Autostart() = default;
  virtual bool is_enabled() = 0;
  virtual std::optional<std::string> enable() = 0;  // nullopt on success, else the error text
  virtual std::optional<std::string> disable() = 0;
};

// Quotes one Exec argument of a desktop entry and escapes it for the entry's string form.
std::string desktop_exec_arg(const std::string& arg);
std::string desktop_entry_text(const std::string& name, const std::string& exe, const std::vector<std::string>& args);

// Linux: "<autostart dir>/<identifier>.desktop"; autostart dir = XDG config home + "/autostart".
std::unique_ptr<Autostart> make_autostart(const std::string& app_name, const std::string& identifier,
                                          const std::string& exe, std::vector<std::string> args,
                                          std::optional<std::string> autostart_dir = std::nullopt);

}  // namespace qv::platform
