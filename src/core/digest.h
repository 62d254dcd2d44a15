#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace qv::config {

std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> bytes);
// Standard alphabet, with "=" padding.
std::string base64_encode(std::span<const std::uint8_t> bytes);

}  // namespace qv::config
