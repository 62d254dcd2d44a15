/*
 * Checks update endpoints for a newer release and downloads its package, over a caller-supplied
 * HttpClient. check_for_update tries the endpoint templates in order until one returns a parseable
 * release JSON. It remembers the latest failure for when none does. download_update fetches the
 * package with a size cap, reports progress through DownloadEvents and returns the bytes only
 * after the minisign signature verifies. Both ask `stop` before a request and, through
 * proceed_until, while it runs.
 */
#include "updater/updater.h"

#include <cctype>

#include "updater/minisign.h"

namespace qv::updater {

namespace {

// The receiver's `proceed`: keeps the first stop reason it is given.
std::function<bool()> proceed_until(const StopReason& stop, std::optional<std::string>& reason) {
  // With no stop function the receiver gets an empty proceed.
  if (!stop) return {};
  // Captures both by reference, so the function must not outlive the caller's locals. Once a
  // reason is set, stop is not asked again and every later call answers false.
  return [&stop, &reason] {
    if (!reason) reason = stop();
    return !reason;
  };
}

bool is_success(long status) { return status >= 200 && status < 300; }

bool is_https(const std::string& url) {
  constexpr std::string_view scheme = "https://";
  if (url.size() <= scheme.size()) return false;
  for (std::size_t i = 0; i < scheme.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) return false;
  return true;
}

}  // namespace

CheckResult check_for_update(const UpdaterConfig& config, HttpClient& http, const StopReason& stop) {
  auto current = config::parse_semver(config.current_version);
  if (!current) return {std::nullopt, "the running version is not a semantic version: " + config.current_version};
  std::optional<std::string> remembered;
  std::optional<Release> release;
  std::optional<std::string> stopped;
  for (const auto& tpl : config.endpoints) {
    // Asked before each endpoint; a reason already caught during a transfer is reused.
    if (stop && !stopped) stopped = stop();
    if (stopped) return {std::nullopt, *stopped};
    std::string url = fill_template(tpl, config.platform, config.current_version);
    if (!is_https(url)) {
      remembered = "the update endpoint must use HTTPS: " + url;
      continue;
    }
    long status = 0;
    std::string body;
    bool too_big = false;
    HttpReceiver r;
    r.proceed = proceed_until(stop, stopped);
    r.head = [&](const HttpHead& h) {
      status = h.status;
      // A 204 also declines the body, since it means there is no update.
      return is_success(status) && status != 204;
    };
    r.chunk = [&](std::string_view c) {
      if (body.size() + c.size() > kMaxReleaseBytes) {
        too_big = true;
        return false;
      }
      body.append(c);
      return true;
    };
    auto err = http.get(url, "application/json", r);
    // Checked before the transport error, so a stop reason wins over the failure it caused.
    if (stopped) return {std::nullopt, *stopped};
    if (err) {
      remembered = *err;
      continue;
    }
    if (status == 204) return {};
    // Other statuses move to the next endpoint without replacing the remembered error.
    if (!is_success(status)) continue;
    if (too_big) {
      remembered = "the release JSON is larger than 1 MiB";
      continue;
    }
    auto parsed = parse_release(body);
    if (auto* err = std::get_if<std::string>(&parsed)) {
      remembered = *err;
      continue;
    }
    release = std::move(std::get<Release>(parsed));
    break;
  }
  // The message is the last failure recorded across all endpoints.
  if (!release) return {std::nullopt, remembered.value_or("Could not fetch a valid release JSON from the remote")};
  auto pkg = update_package(*release, *current, config.platform);
  // A release that is not newer gives an empty result: no update, no error.
  if (!pkg) return {};
  if (auto* err = std::get_if<std::string>(&*pkg)) return {std::nullopt, *err};
  return {Update{std::move(*release), std::get<PackageRef>(*pkg), config.current_version}, std::nullopt};
}

DownloadResult download_update(const Update& update, const std::string& pubkey, HttpClient& http,
                               const DownloadEvents& events, const StopReason& stop) {
  DownloadResult out;
  std::optional<std::string> stopped;
  long status = 0;
  bool started = false;
  std::optional<std::string> refused;
  HttpReceiver r;
  r.proceed = proceed_until(stop, stopped);
  r.head = [&](const HttpHead& h) {
    status = h.status;
    if (!is_success(status)) return false;
    // The declared length is checked up front; chunks are checked again below, since the length
    // may be absent.
    if (h.content_length && *h.content_length > kMaxPackageBytes) {
      refused = "the update package is larger than 1 GiB";
      return false;
    }
    started = true;
    if (events.started) events.started(h.content_length);
    return true;
  };
  r.chunk = [&](std::string_view c) {
    if (out.bytes.size() + c.size() > kMaxPackageBytes) {
      refused = "the update package is larger than 1 GiB";
      return false;
    }
    out.bytes.append(c);
    if (events.progress) events.progress(c.size());
    return true;
  };
  if (!is_https(update.package.url)) {
    out.error = "the update package must be fetched over HTTPS: " + update.package.url;
    return out;
  }
  // Stop is asked once before the request starts.
  if (stop && (stopped = stop())) {
    out.error = *stopped;
    return out;
  }
  auto err = http.get(update.package.url, "application/octet-stream", r);
  // When several failures happen, the order is stop reason, transport error, size refusal, then
  // HTTP status.
  if (stopped) out.error = *stopped;
  else if (err) out.error = *err;
  else if (refused) out.error = *refused;
  else if (!is_success(status)) out.error = "Download request failed with status: " + std::to_string(status);
  if (out.error) {
    // Partial bytes are never handed back with an error.
    out.bytes.clear();
    return out;
  }
  // Finished fires only if started did, and before verification, so a bad signature can follow it.
  if (started && events.finished) events.finished();
  if (auto bad = verify_minisign(out.bytes, update.package.signature, pubkey)) {
    out.error = *bad;
    out.bytes.clear();
  }
  return out;
}

}  // namespace qv::updater
