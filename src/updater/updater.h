#pragma once

// Check and download against the update endpoint, over any HttpClient.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "updater/http_client.h"
#include "updater/release.h"
#include "updater/stop_reason.h"

namespace qv::updater {

struct UpdaterConfig {
  std::vector<std::string> endpoints;  // URL templates, tried in order
  std::string pubkey;                  // base64 of a minisign public key file
  std::string current_version;         // "0.3.20-vorn"
  Platform platform = current_platform();
};

// What a check found: the record and the package for this platform.
struct Update {
  Release release;
  PackageRef package;
  std::string current_version;
};

struct CheckResult {
  std::optional<Update> update;  // none: no newer version
  std::optional<std::string> error;
};

// `stop` is asked while a transfer runs (HttpReceiver::proceed).
CheckResult check_for_update(const UpdaterConfig& config, HttpClient& http, const StopReason& stop = {});

struct DownloadEvents {
  std::function<void(std::optional<std::uint64_t> content_length)> started;
  std::function<void(std::size_t chunk_length)> progress;
  std::function<void()> finished;
};

// The verified package bytes, or the failure's text.
struct DownloadResult {
  std::string bytes;
  std::optional<std::string> error;
};

DownloadResult download_update(const Update& update, const std::string& pubkey, HttpClient& http,
                               const DownloadEvents& events, const StopReason& stop = {});

inline constexpr std::uint64_t kMaxPackageBytes = 1ull << 30;
inline constexpr std::size_t kMaxReleaseBytes = 1u << 20;

}  // namespace qv::updater
