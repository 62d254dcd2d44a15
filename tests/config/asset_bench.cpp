// Prints, as rows of the benchmark command's table, what the embedded web UI weighs and what
// serving it through the custom protocol costs, beside a one-shot decompression of the same stream.
#include <brotli/decode.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "config/assets.h"
#include "config/protocol.h"

namespace {

using clock_type = std::chrono::steady_clock;
// The number of timed calls in each measured run.
constexpr int kRequests = 1000;

struct Stats { double min, median, p99, max; };

// Nearest-rank percentiles on the sorted copy: with 1000 samples the median is v[500] and p99 is
// v[989] (0.99·999+0.5 = 989.51, truncated).
Stats stats_of(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  auto at = [&](double q) { return v[std::min(v.size() - 1, static_cast<std::size_t>(q * (v.size() - 1) + 0.5))]; };
  return {v.front(), at(0.5), at(0.99), v.back()};
}

template <typename F>
Stats time_us(F&& f) {
  std::vector<double> us;
  us.reserve(kRequests);
  for (int i = 0; i < kRequests; ++i) {
    auto t0 = clock_type::now();
    f();
    us.push_back(std::chrono::duration<double, std::micro>(clock_type::now() - t0).count());
  }
  return stats_of(std::move(us));
}

// One tab-separated line starting with ROW: figure, unit, run count, min, median, max, yardstick.
void row(const std::string& figure, const char* unit, int runs, double min, double median, double max,
         const std::string& yardstick) {
  std::printf("ROW\t%s\t%s\t%d\t%.1f\t%.1f\t%.1f\t%s\n", figure.c_str(), unit, runs, min, median, max,
              yardstick.c_str());
}

// A size is a single run, so the same value fills min, median and max.
void bytes_row(const std::string& figure, std::size_t n, const std::string& yardstick = "-") {
  std::printf("ROW\t%s\tB\t1\t%zu\t%zu\t%zu\t%s\n", figure.c_str(), n, n, n, yardstick.c_str());
}

// Returns null when no key has the suffix; on equal sizes the first entry is kept.
const qv::config::AssetEntry* largest(const qv::config::AssetTable& t, std::string_view suffix) {
  const qv::config::AssetEntry* best = nullptr;
  for (const auto& e : t.assets.entries)
    if (e.key.ends_with(suffix) && (!best || e.raw_size > best->raw_size)) best = &e;
  return best;
}

void serve(const qv::config::AssetTable& table, const std::string& name, const std::string& path,
           const qv::config::AssetEntry* stream) {
  // The served and decompressed sizes are summed and tested at the end, so each timed call's
  // result is used.
  std::size_t sink = 0;
  Stats s = time_us([&] { sink += qv::config::answer_request(table, {path, "app://localhost"}).body.size(); });
  std::string yard = "-";
  if (stream) {
    std::vector<std::uint8_t> out(stream->raw_size);
    Stats y = time_us([&] {
      // n is reset on every run because the decoder writes the decoded size back into it.
      std::size_t n = out.size();
      BrotliDecoderDecompress(stream->size, stream->data, &n, out.data());
      sink += n;
    });
    char buf[160];
    std::snprintf(buf, sizeof buf, "one-shot decompression median %.1f us, p99 %.1f us (%.2fx)", y.median, y.p99,
                  s.median / y.median);
    yard = buf;
  }
  row("serve " + name + " (median)", "us", kRequests, s.min, s.median, s.max, yard);
  // The p99 goes in its own row, repeated in all three value columns.
  row("serve " + name + " (p99)", "us", kRequests, s.p99, s.p99, s.p99, "-");
  if (sink == 0) std::printf("nothing was served\n");
}

}  // namespace

int main() {
  const auto& table = qv::config::embedded_assets();
  std::size_t raw = 0, stored = 0;
  for (const auto& e : table.assets.entries) {
    raw += e.raw_size;
    stored += e.size;
    bytes_row("asset " + std::string(e.key) + " raw", e.raw_size, "stored " + std::to_string(e.size) + " B");
  }
  bytes_row("assets total raw", raw, "stored " + std::to_string(stored) + " B");

  // The start-up chunk: the module script the index page loads (the rest load on demand).
  if (auto page = qv::config::get_asset(table, "/index.html")) {
    std::string html(page->begin(), page->end());
    auto at = html.find("<script type=\"module\"");
    auto src = at == std::string::npos ? std::string::npos : html.find("src=\"./", at);
    if (src != std::string::npos) {
      auto end = html.find('"', src + 8);
      // Offset 7 skips `src="./`, so `src="./app.js"` gives the key "/app.js".
      std::string key = "/" + html.substr(src + 7, end - src - 7);
      if (const auto* e = qv::config::find_asset(table.assets, key))
        bytes_row("start-up chunk " + key + " raw", e->raw_size, "stored " + std::to_string(e->size) + " B");
    }
  }

  const auto* bundle = largest(table, ".js");
  const auto* css = largest(table, ".css");
  if (bundle) serve(table, "main bundle " + std::string(bundle->key), std::string(bundle->key), bundle);
  if (css) serve(table, "stylesheet", std::string(css->key), css);
  // A missing path is timed against decompression of the index page's stream, as the row label
  // names the index page.
  serve(table, "absent key (index page)", "/no/such/file.js", qv::config::find_asset(table.assets, "/index.html"));
  return 0;
}
