/*
 * Converts text between the UTF-8 used on this side and the UTF-16 used by Win32, and turns system
 * error codes into readable messages. The three system-backed converters call the Win32 function
 * twice, first with no buffer to learn the length, then to fill a string of that length. narrow
 * refuses ill-formed input, narrow_lossy substitutes for it, and narrow_keeping_surrogates encodes
 * by hand so that lone surrogates survive.
 */
#include "platform/windows/text.h"

#include <windows.h>

namespace qv::platform::win {

std::wstring widen(std::string_view utf8) {
  if (utf8.empty()) return {};
  // With no output buffer the call returns the needed count of UTF-16 units; a failed call gives 0
  // and so an empty result.
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
  std::wstring out(std::size_t(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), out.data(), n);
  return out;
}

std::optional<std::string> narrow(std::wstring_view utf16) {
  // Empty input is valid and gives an empty string, not nullopt.
  if (utf16.empty()) return std::string();
  // With WC_ERR_INVALID_CHARS a lone surrogate makes the sizing call return 0, which becomes
  // nullopt.
  int n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, utf16.data(), int(utf16.size()), nullptr, 0, nullptr,
                              nullptr);
  if (n <= 0) return std::nullopt;
  std::string out(std::size_t(n), '\0');
  WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, utf16.data(), int(utf16.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::string narrow_lossy(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), int(utf16.size()), nullptr, 0, nullptr, nullptr);
  std::string out(std::size_t(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16.data(), int(utf16.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::string narrow_keeping_surrogates(std::wstring_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    // Only a high surrogate directly followed by a low one is combined: D83D DE00 gives 0x10000 +
    // (0x3D << 10) + 0x200 = 0x1F600. A lone surrogate keeps its own value.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (char32_t(s[i + 1]) - 0xDC00);
      ++i;
    }
    if (c < 0x80) {
      out += char(c);
    } else if (c < 0x800) {
      out += char(0xC0 | (c >> 6));
      out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += char(0xE0 | (c >> 12));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    } else {
      out += char(0xF0 | (c >> 18));
      out += char(0x80 | ((c >> 12) & 0x3F));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::string error_text(unsigned long code) {
  wchar_t* buf = nullptr;
  // The system allocates buf, hence LocalFree below; language 0 lets the system pick the message
  // language.
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::wstring msg = n && buf ? std::wstring(buf, n) : std::wstring();
  if (buf) LocalFree(buf);
  // Trailing line ends, spaces and the final period are stripped so ". " can be appended the same
  // way for every message.
  while (!msg.empty() && (msg.back() == L'\n' || msg.back() == L'\r' || msg.back() == L' ' || msg.back() == L'.')) {
    msg.pop_back();
  }
  std::string text = narrow_lossy(msg);
  // A code with no system message gives only "(os error N)".
  if (!text.empty()) text += ". ";
  return text + "(os error " + std::to_string(code) + ")";
}

}  // namespace qv::platform::win
