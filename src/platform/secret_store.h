#pragma once

#include <functional>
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

}  // namespace qv::platform
