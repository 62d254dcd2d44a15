#pragma once

// Asked while long work runs (a transfer, an unpack); a text ends the work with it as the failure.

#include <functional>
#include <optional>
#include <string>

namespace qv::updater {

using StopReason = std::function<std::optional<std::string>()>;

}  // namespace qv::updater
