#include "platform/linux/xkb_keys.h"

#include <X11/XKBlib.h>
#include <X11/keysym.h>

#include <algorithm>
#include <bitset>
#include <cstring>

namespace qv::platform {

namespace {

struct KeyName {
  const char* xkb;  // XKB key name (position on a PC keyboard)
  std::uint32_t vk;
};

// Positions on a US keyboard: what a key gets when neither its keysym nor what it types decides.
constexpr KeyName kPositions[] = {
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
};

// The keypad digits keep their own codes whatever Num Lock does, so they never pass for the
// main-row digits.
constexpr KeyName kKeypad[] = {
    {"KP0", 96}, {"KP1", 97}, {"KP2", 98}, {"KP3", 99}, {"KP4", 100},
    {"KP5", 101}, {"KP6", 102}, {"KP7", 103}, {"KP8", 104}, {"KP9", 105},
};

// Keys named by their keysym in any layout.
std::uint32_t vk_of_keysym(KeySym s) {
  if (s >= XK_F1 && s <= XK_F24) return std::uint32_t(112 + (s - XK_F1));
  switch (s) {
    case XK_Escape: return 27;
    case XK_Tab:
    case XK_ISO_Left_Tab: return 9;
    case XK_Caps_Lock: return 20;
    case XK_BackSpace: return 8;
    case XK_Return:
    case XK_KP_Enter: return 13;
    case XK_space: return 32;
    case XK_Up: return 38;
    case XK_Down: return 40;
    case XK_Left: return 37;
    case XK_Right: return 39;
    case XK_Home: return 36;
    case XK_End: return 35;
    case XK_Prior: return 33;
    case XK_Next: return 34;
    case XK_Insert: return 45;
    case XK_Delete: return 46;
    case XK_Print: return 44;
    case XK_Pause: return 19;
    case XK_Num_Lock: return 144;
    case XK_Scroll_Lock: return 145;
    case XK_Shift_L: return 160;
    case XK_Shift_R: return 161;
    case XK_Control_L: return 162;
    case XK_Control_R: return 163;
    case XK_Alt_L: return 164;
    case XK_Alt_R:
    case XK_ISO_Level3_Shift: return 165;  // AltGr: Windows reports the right Alt
    case XK_Super_L: return 91;
    case XK_Super_R: return 92;
    default: return 0;
  }
}

// Keys named by what they type in the Latin group: letters, digits (also on the shifted level, as
// on a French keyboard), and the four punctuation keys Windows names by their character.
std::uint32_t vk_of_letter(KeySym s) {
  if (s >= XK_a && s <= XK_z) return std::uint32_t('A' + (s - XK_a));
  if (s >= XK_A && s <= XK_Z) return std::uint32_t(s);
  return 0;
}
std::uint32_t vk_of_digit(KeySym s) { return s >= XK_0 && s <= XK_9 ? std::uint32_t(s) : 0; }
std::uint32_t vk_of_punctuation(KeySym s) {
  switch (s) {
    case XK_plus: return 187;
    case XK_comma: return 188;
    case XK_minus: return 189;
    case XK_period: return 190;
    default: return 0;
  }
}

// The keysym of `code` at `level` in `group`, with the key's own rule for a group it lacks.
KeySym keysym_at(XkbDescPtr desc, int code, int group, int level) {
  const int groups = XkbKeyNumGroups(desc, code);
  if (groups == 0) return NoSymbol;
  if (group >= groups) {
    const unsigned char info = XkbKeyGroupInfo(desc, code);
    switch (XkbOutOfRangeGroupAction(info)) {
      case XkbClampIntoRange: group = groups - 1; break;
      case XkbRedirectIntoRange: group = XkbOutOfRangeGroupNumber(info) < groups ? XkbOutOfRangeGroupNumber(info) : 0; break;
      default: group %= groups; break;
    }
  }
  if (level >= XkbKeyGroupWidth(desc, code, group)) return NoSymbol;
  return XkbKeySymEntry(desc, code, level, group);
}

// The first group that types (nearly) the whole Latin alphabet, or -1.
int first_latin_group(XkbDescPtr desc) {
  int groups = 0;
  for (int code = desc->min_key_code; code <= desc->max_key_code; ++code)
    groups = std::max(groups, int(XkbKeyNumGroups(desc, code)));
  for (int g = 0; g < groups && g < XkbNumKbdGroups; ++g) {
    std::bitset<26> letters;
    for (int code = desc->min_key_code; code <= desc->max_key_code; ++code) {
      const KeySym s = keysym_at(desc, code, g, 0);
      if (s >= XK_a && s <= XK_z) letters.set(s - XK_a);
    }
    if (letters.count() >= 20) return g;
  }
  return -1;
}

bool name_is(const XkbKeyNameRec& key, const char* name) {
  char text[XkbKeyNameLength + 1] = {};
  std::memcpy(text, key.name, XkbKeyNameLength);
  return std::strcmp(text, name) == 0;
}

void fill_table(XkbDescPtr desc, XkbKeyTable& table) {
  const int latin = first_latin_group(desc);
  const int first = desc->min_key_code, last = std::min(int(desc->max_key_code), 255);
  std::bitset<256> used;  // codes some key already has, which no position may give a second key
  auto set = [&](int code, std::uint32_t vk) {
    table[std::size_t(code)] = vk;
    used.set(vk);
  };
  for (int code = first; code <= last; ++code) {
    const XkbKeyNameRec& name = desc->names->keys[code];
    std::uint32_t vk = 0;
    for (const KeyName& k : kKeypad)
      if (name_is(name, k.xkb)) vk = k.vk;
    if (!vk) vk = vk_of_keysym(keysym_at(desc, code, 0, 0));
    if (!vk && latin >= 0) {
      const KeySym plain = keysym_at(desc, code, latin, 0), shifted = keysym_at(desc, code, latin, 1);
      vk = vk_of_letter(plain);
      if (!vk) vk = vk_of_digit(plain);
      if (!vk) vk = vk_of_digit(shifted);
      if (!vk) vk = vk_of_punctuation(plain);
      if (!vk) vk = vk_of_punctuation(shifted);
    }
    if (vk) set(code, vk);
  }
  for (int code = first; code <= last; ++code) {
    if (table[std::size_t(code)]) continue;
    for (const KeyName& k : kPositions)
      if (name_is(desc->names->keys[code], k.xkb) && !used.test(k.vk)) set(code, k.vk);
  }
}

}  // namespace

bool build_xkb_key_table(Display* dpy, XkbKeyTable& table, const XkbKeymapQueries& queries) {
  XkbDescPtr desc = queries.get_map(dpy, XkbKeySymsMask | XkbKeyTypesMask, XkbUseCoreKbd);
  if (!desc) return false;
  const bool ok = queries.get_names(dpy, XkbKeyNamesMask, desc) == Success && desc->names && desc->names->keys &&
                  desc->map && desc->map->key_sym_map;
  // Built aside: half a table would silence every key it lacks until the next keymap change.
  XkbKeyTable built{};
  if (ok) fill_table(desc, built);
  XkbFreeKeyboard(desc, 0, True);
  if (ok) table = built;
  return ok;
}

void select_keymap_changes(Display* dpy) {
  const unsigned long events = XkbNewKeyboardNotifyMask | XkbMapNotifyMask;
  XkbSelectEvents(dpy, XkbUseCoreKbd, events, events);
}

bool keymap_changed(const XEvent& event, int xkb_event) {
  if (event.type != xkb_event) return false;
  const int kind = reinterpret_cast<const XkbAnyEvent&>(event).xkb_type;
  return kind == XkbNewKeyboardNotify || kind == XkbMapNotify;
}

}  // namespace qv::platform
