// The custom protocol's request path and origin, as a page can send them.
#include <cstddef>
#include <cstdint>
#include <string>

#include "config/asset_fixture.h"
#include "config/protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto table = qv::test::make_table({{"/index.html", "<!doctype html><html></html>"},
                                                  {"/assets/app.js", "console.log(1)"},
                                                  {"/a b/ü.css", "body{}"}});
  std::string input(reinterpret_cast<const char*>(data), size);
  // The first line is the path, the rest the caller's origin.
  auto nl = input.find('\n');
  qv::config::ProtocolRequest req{input.substr(0, nl), nl == std::string::npos ? "app://localhost" : input.substr(nl + 1)};
  auto r = qv::config::answer_request(table->table, req);
  if (r.status != 200 && r.status != 500) __builtin_trap();
  (void)qv::config::asset_key_for(qv::config::clean_request_path(req.path));
  return 0;
}
