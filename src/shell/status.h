#pragma once

#include <optional>
#include <string>
#include <utility>

namespace qv::shell {

// Outcome of an operation that gives nothing on success and an error text otherwise.
class Status {
 public:
  static Status ok() { return Status(); }
  static Status fail(std::string text) { return Status(std::move(text)); }

  bool is_ok() const { return !error_; }
  explicit operator bool() const { return is_ok(); }
  const std::string& error() const { return *error_; }

 private:
  Status() = default;
  explicit Status(std::string text) : error_(std::move(text)) {}
  std::optional<std::string> error_;
};

}  // namespace qv::shell
