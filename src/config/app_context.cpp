/*
 * Builds the program's constant application context: identity and version from build settings, the
 * development URL, the single main window, bundle icon paths, updater settings, the embedded asset
 * table, package data, a rendered 32-pixel window icon and the capability authority.
 * build_app_context does this work. build_context_on_startup_thread runs a given body on a pthread
 * with a kStartupStackSize stack and joins it; the result or error text comes back through a
 * ThreadJob kept on the caller's stack. build_context_or_exit turns a failure into a message on
 * standard error and exit code 101.
 */
#include "config/app_context.h"

#include <pthread.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "config/build_settings.h"
#include "config/identity.h"

namespace qv::config {
namespace {

constexpr std::string_view kDevUrl = "http://localhost:1420";
constexpr std::string_view kProductName = QV_BUILD_PRODUCT_NAME;

// A constant version text that does not parse throws here; thread_main catches the exception and
// turns it into the error text.
SemVer parse_version_or_throw(std::string_view text) {
  auto v = parse_semver(text);
  if (!v) throw std::runtime_error("invalid version: " + std::string(text));
  return *v;
}

WindowConfig main_window() {
  WindowConfig w;
  w.label = "main";
  w.url = "index.html";
  w.title = std::string(kProductName);
  w.width = 900;
  w.height = 650;
  w.minWidth = 800;
  w.minHeight = 600;
  w.center = true;
  w.theme = Theme::Dark;
  return w;
}

// The program's own mark: a violet rounded square with a white ring and tail (a "Q").
struct Rgba {
  double r, g, b, a;
};

// Colour of the mark at a point of its 32-unit square, fully transparent outside the rounded
// square; render_window_icon averages 16 such samples per pixel.
Rgba sample_icon(double x, double y) {
  // Rounded square 1..31 with corner radius 7.
  auto inside_square = [](double px, double py) {
    // Distance to the nearest point of the inner 8..24 square; within radius 7 counts as inside,
    // which rounds only the corners. For (2, 2) the nearest point is (8, 8), distance squared 72 >
    // 49, so it is outside.
    double cx = std::clamp(px, 8.0, 24.0), cy = std::clamp(py, 8.0, 24.0);
    double dx = px - cx, dy = py - cy;
    return px >= 1 && px <= 31 && py >= 1 && py <= 31 && dx * dx + dy * dy <= 49.0;
  };
  if (!inside_square(x, y)) return {0, 0, 0, 0};
  // t runs from 0 at y = 1 to 1 at y = 31, blending each channel linearly between the two tones.
  double t = (y - 1) / 30.0;  // top-to-bottom gradient
  Rgba c{0x7c + (0x4f - 0x7c) * t, 0x4d + (0x46 - 0x4d) * t, 0xff + (0xe5 - 0xff) * t, 255};
  double dx = x - 15.0, dy = y - 14.5;
  double r = std::sqrt(dx * dx + dy * dy);
  // A ring 3 units wide centred on (15, 14.5), inner radius 5.5, outer 8.5.
  bool ring = r >= 5.5 && r <= 8.5;
  // Tail: a thick segment from the ring towards the lower right.
  double ux = x - 19.0, uy = y - 19.0;
  // Rotates the offset from (19, 19) by 45 degrees: along runs down-right and across is
  // perpendicular, so the tail is a 7 by 3.2 strip.
  double along = (ux + uy) / std::sqrt(2.0), across = (ux - uy) / std::sqrt(2.0);
  bool tail = along >= -1.0 && along <= 6.0 && std::abs(across) <= 1.6;
  if (ring || tail) c = {255, 255, 255, 255};
  return c;
}

}  // namespace

std::optional<Url> parse_url(std::string_view text) {
  Url u;
  auto colon = text.find("://");
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  u.scheme = std::string(text.substr(0, colon));
  for (char c : u.scheme) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  std::string_view rest = text.substr(colon + 3);
  auto slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  // Without a slash the authority takes the whole rest and the path defaults to "/".
  u.path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  auto port_sep = authority.rfind(':');
  std::string_view host = authority;
  if (port_sep != std::string_view::npos) {
    host = authority.substr(0, port_sep);
    std::string_view port = authority.substr(port_sep + 1);
    unsigned value = 0;
    auto [p, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    // from_chars fails on an empty port, and the end check rejects trailing text such as "80x".
    if (ec != std::errc{} || p != port.data() + port.size() || value > 65535 || port.empty()) return std::nullopt;
    u.port = static_cast<std::uint16_t>(value);
  } else if (u.scheme == "http") {
    u.port = 80;
  } else if (u.scheme == "https") {
    u.port = 443;
  }
  if (host.empty()) return std::nullopt;
  u.host = std::string(host);
  return u;
}

Icon render_window_icon(std::uint32_t size) {
  Icon icon;
  icon.width = size;
  icon.height = size;
  icon.rgba.resize(std::size_t(size) * size * 4);
  // Maps pixels to mark units: at size 64 each pixel spans half a unit, at 16 two units.
  const double scale = 32.0 / size;  // the mark is drawn on a 32-unit square
  constexpr int kSub = 4;            // 4 x 4 samples a pixel for smooth edges
  for (std::uint32_t y = 0; y < size; ++y) {
    for (std::uint32_t x = 0; x < size; ++x) {
      double r = 0, g = 0, b = 0, a = 0;
      for (int sy = 0; sy < kSub; ++sy) {
        for (int sx = 0; sx < kSub; ++sx) {
          // Samples the centres of a 4 by 4 grid inside the pixel, at offsets 0.125, 0.375, 0.625
          // and 0.875.
          Rgba s = sample_icon((x + (sx + 0.5) / kSub) * scale, (y + (sy + 0.5) / kSub) * scale);
          // Colours are weighted by alpha so transparent samples add no colour.
          r += s.r * s.a;
          g += s.g * s.a;
          b += s.b * s.a;
          a += s.a;
        }
      }
      std::uint8_t* px = &icon.rgba[(std::size_t(y) * size + x) * 4];
      // With no covered sample the colour bytes stay at the zeros left by resize.
      if (a > 0) {  // straight alpha: colour un-weighted by coverage
        px[0] = static_cast<std::uint8_t>(std::lround(r / a));
        px[1] = static_cast<std::uint8_t>(std::lround(g / a));
        px[2] = static_cast<std::uint8_t>(std::lround(b / a));
      }
      // Alpha is the mean of the 16 sample alphas: with 8 samples covered, 8 × 255 / 16 = 127.5
      // rounds to 128.
      px[3] = static_cast<std::uint8_t>(std::lround(a / (kSub * kSub)));
    }
  }
  return icon;
}

Icon default_window_icon() { return render_window_icon(32); }

// Linear search by exact label; the pointer refers into config.windows and stays valid only while
// that vector is unchanged.
const WindowConfig* AppContext::window(std::string_view label) const {
  for (const auto& w : config.windows) {
    if (w.label == label) return &w;
  }
  return nullptr;
}

std::vector<std::string> AppContext::updater_endpoints() const {
  std::vector<std::string> out;
  // Missing keys fall back to an empty object or array, so a context without updater settings
  // yields no endpoints; non-string entries are skipped.
  const auto& updater = config.plugins.value("updater", nlohmann::json::object());
  for (const auto& e : updater.value("endpoints", nlohmann::json::array())) {
    if (e.is_string()) out.push_back(e.get<std::string>());
  }
  return out;
}

std::string AppContext::updater_pubkey() const {
  const auto& updater = config.plugins.value("updater", nlohmann::json::object());
  return updater.value("pubkey", std::string());
}

std::vector<std::string> update_endpoints_for(std::string_view host) {
  if (host.empty()) return {};
  // The {{target}}, {{arch}} and {{current_version}} placeholders are kept literally.
  return {"https://" + std::string(host) + "/api-vorn/update/{{target}}/{{arch}}/{{current_version}}"};
}

std::string_view updater_ca_file() { return QV_BUILD_UPDATER_CA_FILE; }

AppContext build_app_context() {
  AppContext ctx;
  Identity& id = ctx.config.identity;
  id.product_name = std::string(kProductName);
  id.version_text = QV_BUILD_APP_VERSION;
  // Parsing here makes a bad version build setting stop start-up through the thrown error.
  id.version = parse_version_or_throw(id.version_text);
  id.identifier = QV_BUILD_APP_IDENTIFIER;

  auto dev = parse_url(kDevUrl);
  if (!dev) throw std::runtime_error("invalid development URL: " + std::string(kDevUrl));
  ctx.config.build.dev_url = *dev;
  ctx.config.build.frontend_dist = "../dist";

  ctx.config.windows = {main_window()};
  ctx.config.security = SecuritySection{};
  ctx.config.bundle.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                             "icons/icon.ico"};

  // An empty updater host gives an empty endpoint list.
  nlohmann::json endpoints = update_endpoints_for(QV_BUILD_UPDATER_HOST);
  ctx.config.plugins = {{"updater", {{"endpoints", endpoints}, {"pubkey", QV_BUILD_UPDATER_PUBKEY}}}};

  ctx.assets = &embedded_assets();
  ctx.package = PackageInfo{std::string(kProductName), id.version, "you",
                            "Quillmora Vorn - Voice chat for gaming vorns", QV_BUILD_PACKAGE_NAME};
  // 32 by 32 pixels at 4 bytes each make 4,096 bytes.
  ctx.default_icon = default_window_icon();
  ctx.authority = Authority();
  return ctx;
}

AppContext context_thread_body() { return build_app_context(); }

namespace {

struct ThreadJob {
  const std::function<AppContext()>* body;
  std::optional<AppContext> result;
  std::string error;
};

void* thread_main(void* arg) {
  auto* job = static_cast<ThreadJob*>(arg);
  // Names the thread for debuggers and process listings; its result is ignored.
  pthread_setname_np(pthread_self(), "app-context");
  try {
    // An exception must not leave a pthread start routine, so each is caught and kept as text;
    // result then stays empty, which the caller checks.
    job->result.emplace((*job->body)());
  } catch (const std::exception& e) {
    job->error = e.what();
  } catch (...) {
    job->error = "unknown failure";
  }
  return nullptr;
}

}  // namespace

std::variant<AppContext, std::string> build_context_on_startup_thread(const std::function<AppContext()>& body) {
  // job lives on this stack, which outlives the thread because the call joins the thread before
  // returning.
  ThreadJob job{&body, std::nullopt, {}};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, kStartupStackSize);
  pthread_t thread{};
  // The thread is created only if the stack size was accepted; either failure code reaches the
  // error text through strerror.
  if (rc == 0) rc = pthread_create(&thread, &attr, &thread_main, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) return std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc);
  // The join orders the thread's writes to job before the reads of result and error below.
  pthread_join(thread, nullptr);
  if (!job.result) return "building the application context failed: " + job.error;
  return std::move(*job.result);
}

AppContext build_context_or_exit(const std::function<AppContext()>& body) {
  auto r = build_context_on_startup_thread(body);
  if (auto* err = std::get_if<std::string>(&r)) {
    std::fprintf(stderr, "%s\n", err->c_str());
    // std::exit does not return, so the get below only runs when the build succeeded.
    std::exit(101);
  }
  return std::move(std::get<AppContext>(r));
}

}  // namespace qv::config
