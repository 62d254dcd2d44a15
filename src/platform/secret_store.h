#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace qv::platform {

// The user's protected storage. Answers arrive through the callbacks, on the caller's loop.
class SecretStore {
 public:
  struct Result {
    std::optional<std::string> error;  // set on failure
    std::optional<std::string> value;  // get: the value, nullopt when there is none
  };
  using Done = std::function<void(Result)>;
  virtual ~SecretStore() = default;
  virtual void get(const std::string& key, Done done) = 0;
  virtual void set(const std::string& key, const std::string& value, Done done) = 0;
  virtual void remove(const std::string& key, Done done) = 0;
};

#ifdef _WIN32
// The user's data protection (DPAPI): one protected file per key in `folder`, readable only by
// this Windows user; a file that was altered or moved to another key is refused. Answers come
// before the call returns.
std::unique_ptr<SecretStore> make_protected_store(std::filesystem::path folder);
#endif

}  // namespace qv::platform
