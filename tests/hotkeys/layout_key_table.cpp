// Prints, for every key of the X server's current keymap, the key code the host gives it
// (xkb_keys.h, as the input hook and the global shortcuts build it) and what the key types in its
// first group, plain and with Shift, for a test to make the browser's key event of each press.
// One line a key: XKB key name, code, then per level the keysym's name and its text in hex.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <clocale>
#include <cstdio>
#include <cstring>

#include "platform/linux/xkb_keys.h"

namespace {

void print_level(Display* dpy, int code, int level) {
  const KeySym sym = XkbKeycodeToKeysym(dpy, KeyCode(code), 0, level);
  const char* name = sym == NoSymbol ? nullptr : XKeysymToString(sym);
  char text[16] = {};
  int extra = 0;
  KeySym s = sym;
  const int n = sym == NoSymbol ? 0 : XkbTranslateKeySym(dpy, &s, 0, text, sizeof text - 1, &extra);
  std::printf(" %s ", name ? name : "-");
  if (n <= 0) std::printf("-");
  for (int i = 0; i < n; ++i) std::printf("%02x", static_cast<unsigned char>(text[i]));
}

}  // namespace

int main() {
  // Key texts in UTF-8, whatever the environment's locale.
  if (!std::setlocale(LC_ALL, "C.UTF-8")) return 2;
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) {
    std::fprintf(stderr, "no X display\n");
    return 2;
  }
  qv::platform::XkbKeyTable table{};
  XkbDescPtr desc = XkbGetMap(dpy, XkbKeySymsMask, XkbUseCoreKbd);
  if (!qv::platform::build_xkb_key_table(dpy, table) || !desc || XkbGetNames(dpy, XkbKeyNamesMask, desc) != Success) {
    std::fprintf(stderr, "the X server did not give its keymap\n");
    return 2;
  }
  for (int code = desc->min_key_code; code <= desc->max_key_code && code < 256; ++code) {
    char name[XkbKeyNameLength + 1] = {};
    std::memcpy(name, desc->names->keys[code].name, XkbKeyNameLength);
    if (!name[0]) continue;
    std::printf("%s %u", name, table[std::size_t(code)]);
    print_level(dpy, code, 0);
    print_level(dpy, code, 1);
    std::printf("\n");
  }
  XkbFreeKeyboard(desc, 0, True);
  XCloseDisplay(dpy);
}
