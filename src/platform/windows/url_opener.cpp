#include "platform/url_opener.h"

#include "platform/shell_open.h"

namespace qv::platform {

std::string quotes_encoded(const std::string& url) {
  std::string out;
  for (char c : url) {
    if (c == '"') out += "%22";
    else out += c;
  }
  return out;
}

std::optional<std::string> ShellUrlOpener::open(const std::string& url) {
  // The handler gets the URL inside a quoted argument of its command line; a quote of the URL
  // would end that argument and let the rest pass as options of the browser.
  return shell_open(quotes_encoded(url));
}

UrlOpener& default_url_opener() {
  static ShellUrlOpener opener;
  return opener;
}

}  // namespace qv::platform
