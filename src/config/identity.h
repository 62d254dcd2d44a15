#pragma once

#include <string_view>

namespace qv::config {

// The application identifier (build setting QV_APP_IDENTIFIER): names the per-user
// folders and the single-instance objects.
std::string_view app_identifier();

}  // namespace qv::config
