// Stands in for wmic in the tests: prints what the real one prints into a pipe for the two
// queries of the hardware identifier (ASCII lines padded with spaces, each ended by "\r\r\n").
// QV_WMIC_OUT_<query>, when set, replaces the answer; QV_WMIC_LOG names a file that receives
// the arguments as this program got them, one a line.
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  _setmode(_fileno(stdout), _O_BINARY);  // the bytes as given, no CR added before each LF
  std::string query;
  for (int i = 1; i < argc; ++i) query += (i > 1 ? " " : "") + std::string(argv[i]);
  if (const char* log = std::getenv("QV_WMIC_LOG")) {
    if (FILE* f = std::fopen(log, "ab")) {
      for (int i = 1; i < argc; ++i) std::fprintf(f, "%s\n", argv[i]);
      std::fprintf(f, "--\n");
      std::fclose(f);
    }
  }
  std::fprintf(stderr, "stand-in wmic: %s\n", query.c_str());  // never looked at
  const char* out = nullptr;
  if (query == "csproduct get uuid") {
    out = std::getenv("QV_WMIC_OUT_UUID");
    if (!out) out = "UUID                                  \r\r\n4C4C4544-0042-3510-8052-B4C04F4E3732  \r\r\n\r\r\n";
  } else if (query == "nic where NetEnabled='TRUE' get MACAddress") {
    out = std::getenv("QV_WMIC_OUT_MAC");
    if (!out) out = "MACAddress         \r\r\nD4:81:D7:6A:1B:2C  \r\r\n\r\r\n";
  } else {
    std::fprintf(stderr, "Invalid query\n");
    return 44210;
  }
  std::fwrite(out, 1, std::string(out).size(), stdout);
  return 0;
}
