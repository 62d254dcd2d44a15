#pragma once

// UTF-8 on our side, UTF-16 on the Win32 side.

#include <optional>
#include <string>
#include <string_view>

namespace qv::platform::win {

// Invalid UTF-8 becomes U+FFFD.
std::wstring widen(std::string_view utf8);
// nullopt when the UTF-16 is ill-formed (a lone surrogate).
std::optional<std::string> narrow(std::wstring_view utf16);
// Ill-formed UTF-16 shown with U+FFFD, for display texts.
std::string narrow_lossy(std::wstring_view utf16);
// Lone surrogates kept as their three-byte forms (WTF-8): the result is then not valid UTF-8,
// which is how an environment value that is not valid text stays recognisable.
std::string narrow_keeping_surrogates(std::wstring_view utf16);
// The system's message for an error code, e.g. "Access is denied. (os error 5)".
std::string error_text(unsigned long code);

}  // namespace qv::platform::win
