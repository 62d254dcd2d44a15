#include "platform/linux/xkb_keys.h"

#include <X11/XKBlib.h>

#include <cstring>

namespace qv::platform {

namespace {

struct KeyName {
  const char* xkb;  // XKB key name (position on a PC keyboard)
  std::uint32_t vk;
};

// The one translation table: every key push-to-talk or a global shortcut can name, the modifiers
// (Super too, for shortcuts), keypad Enter and the keypad digits (which must not pass for the
// main-row digits).
constexpr KeyName kKeys[] = {
    {"TLDE", 192}, {"AE01", '1'}, {"AE02", '2'}, {"AE03", '3'}, {"AE04", '4'}, {"AE05", '5'},
    {"AE06", '6'}, {"AE07", '7'}, {"AE08", '8'}, {"AE09", '9'}, {"AE10", '0'}, {"AE11", 189},
    {"AE12", 187},
    {"AD01", 'Q'}, {"AD02", 'W'}, {"AD03", 'E'}, {"AD04", 'R'}, {"AD05", 'T'}, {"AD06", 'Y'},
    {"AD07", 'U'}, {"AD08", 'I'}, {"AD09", 'O'}, {"AD10", 'P'}, {"AD11", 219}, {"AD12", 221},
    {"AC01", 'A'}, {"AC02", 'S'}, {"AC03", 'D'}, {"AC04", 'F'}, {"AC05", 'G'}, {"AC06", 'H'},
    {"AC07", 'J'}, {"AC08", 'K'}, {"AC09", 'L'}, {"AC10", 186}, {"AC11", 222}, {"BKSL", 220},
    {"AB01", 'Z'}, {"AB02", 'X'}, {"AB03", 'C'}, {"AB04", 'V'}, {"AB05", 'B'}, {"AB06", 'N'},
    {"AB07", 'M'}, {"AB08", 188}, {"AB09", 190}, {"AB10", 191},
    {"FK01", 112}, {"FK02", 113}, {"FK03", 114}, {"FK04", 115}, {"FK05", 116}, {"FK06", 117},
    {"FK07", 118}, {"FK08", 119}, {"FK09", 120}, {"FK10", 121}, {"FK11", 122}, {"FK12", 123},
    {"FK13", 124}, {"FK14", 125}, {"FK15", 126}, {"FK16", 127}, {"FK17", 128}, {"FK18", 129},
    {"FK19", 130}, {"FK20", 131}, {"FK21", 132}, {"FK22", 133}, {"FK23", 134}, {"FK24", 135},
    {"ESC", 27}, {"TAB", 9}, {"CAPS", 20}, {"BKSP", 8}, {"RTRN", 13}, {"KPEN", 13}, {"SPCE", 32},
    {"UP", 38}, {"DOWN", 40}, {"LEFT", 37}, {"RGHT", 39},
    {"HOME", 36}, {"END", 35}, {"PGUP", 33}, {"PGDN", 34}, {"INS", 45}, {"DELE", 46},
    {"PRSC", 44}, {"PAUS", 19}, {"NMLK", 144}, {"SCLK", 145},
    {"LFSH", 160}, {"RTSH", 161}, {"LCTL", 162}, {"RCTL", 163}, {"LALT", 164}, {"RALT", 165},
    {"LWIN", 91}, {"RWIN", 92},
    {"KP0", 96}, {"KP1", 97}, {"KP2", 98}, {"KP3", 99}, {"KP4", 100}, {"KP5", 101},
    {"KP6", 102}, {"KP7", 103}, {"KP8", 104}, {"KP9", 105},
};

}  // namespace

bool build_xkb_key_table(Display* dpy, XkbKeyTable& table) {
  table.fill(0);
  XkbDescPtr desc = XkbGetMap(dpy, 0, XkbUseCoreKbd);
  if (!desc) return false;
  bool ok = XkbGetNames(dpy, XkbKeyNamesMask, desc) == Success && desc->names && desc->names->keys;
  if (ok) {
    for (int code = desc->min_key_code; code <= desc->max_key_code && code < 256; ++code) {
      char name[XkbKeyNameLength + 1] = {};
      std::memcpy(name, desc->names->keys[code].name, XkbKeyNameLength);
      for (const KeyName& k : kKeys)
        if (std::strcmp(name, k.xkb) == 0) table[std::size_t(code)] = k.vk;
    }
  }
  XkbFreeKeyboard(desc, 0, True);
  return ok;
}

}  // namespace qv::platform
