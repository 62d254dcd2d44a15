#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/url_opener.h"

namespace qv::test_support {

// Stands in for the system's handler: keeps every URL it is handed and answers `fail`.
class RecordingUrlOpener : public platform::UrlOpener {
 public:
  std::optional<std::string> open(const std::string& url) override {
    opened.push_back(url);
    return fail;
  }
  std::vector<std::string> opened;
  std::optional<std::string> fail;
};

}  // namespace qv::test_support
