/*
 * Checks how read_key_combo turns a "+"-separated text into one key plus Ctrl, Shift and Alt
 * flags, how parse_key reads a single key name, and the diagnostic form that describe gives. The
 * cases show that names ignore case, that parts may come in any order, and that of two keys the
 * later one is kept ("A+B" stores B).
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ptt/key_combo.h"
#include "ptt/ptt.h"

using namespace qv::ptt;

namespace {

// Mouse buttons as the parser stores them: "Mouse3" gives kMiddle, "Mouse4"/"XButton1"/"MouseBack"
// give kX1, and "Mouse5"/"XButton2"/"MouseForward" give kX2.
constexpr HookButton kMiddle{HookButton::Kind::Middle, 0};
constexpr HookButton kX1{HookButton::Kind::Other, 1};
constexpr HookButton kX2{HookButton::Kind::Other, 2};

// Flags default to off, so kb('A', true) is Ctrl+A and kb(115, true, false, true) is Ctrl+Alt+F4.
KeyCombo kb(std::uint32_t vk, bool ctrl = false, bool shift = false, bool alt = false) {
  return KeyCombo{PttKey::keyboard(vk), ctrl, shift, alt};
}
// No mouse case expects a modifier flag, so this helper always leaves all three off.
KeyCombo mouse(HookButton b) { return KeyCombo{PttKey::mouse(b), false, false, false}; }

}  // namespace

TEST(ReadKeyCombo, TextsAndWhatTheyStore) {
  struct Case {
    std::string text;
    KeyCombo want;
  };
  const std::vector<Case> cases = {
      {"ctrl + a", kb('A', true)},
      {"A+Ctrl", kb('A', true)},
      {"Ctrl+Shift+A", kb('A', true, true)},
      {"control+alt+F4", kb(115, true, false, true)},
      {"A+B", kb('B')},
      {" ", kb(32)},
      {"space", kb(32)},
      {"F10", kb(121)},
      {"f1", kb(112)},
      {"F12", kb(123)},
      {"`", kb(192)},
      {"Ctrl+`", kb(192, true)},
      {"BackQuote", kb(192)},
      {"IntlBackslash", kb(192)},
      {"1", kb('1')},
      {"Digit0", kb('0')},
      {"z", kb('Z')},
      {"KeyQ", kb('Q')},
      {"ArrowUp", kb(38)},
      {"down", kb(40)},
      {"LEFT", kb(37)},
      {"arrowright", kb(39)},
      {"Tab", kb(9)},
      {"Esc", kb(27)},
      {"Escape", kb(27)},
      {"Enter", kb(13)},
      {"Return", kb(13)},
      {"End", kb(35)},
      {"Home", kb(36)},
      {"Delete", kb(46)},
      {"Insert", kb(45)},
      {"PageUp", kb(33)},
      {"PageDown", kb(34)},
      {"CapsLock", kb(20)},
      {"Backspace", kb(8)},
      {"Mouse3", mouse(kMiddle)},
      {"MouseMiddle", mouse(kMiddle)},
      {"middlemouse", mouse(kMiddle)},
      {"Mouse4", mouse(kX1)},
      {"XButton1", mouse(kX1)},
      {"MouseBack", mouse(kX1)},
      {"Mouse5", mouse(kX2)},
      {"xbutton2", mouse(kX2)},
      {"MouseForward", mouse(kX2)},
      // A modifier as the whole text is stored (and never matches).
      {"ShiftRight", kb(161)},
      {"ShiftLeft", kb(160)},
      {"AltGr", kb(165)},
      {"AltRight", kb(165)},
      {"AltLeft", kb(164)},
      {"ControlLeft", kb(162)},
      {"ControlRight", kb(163)},
      // Only as the whole text: "Ctrl" as a part is the flag.
      {"Ctrl+ControlRight", kb(163, true)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("\"" + c.text + "\"");
    // describe(*got) goes into the failure message so that a mismatch shows every field of what
    // was stored.
    auto got = read_key_combo(c.text);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, c.want) << describe(*got);
  }
}

// Each of these gives nullopt: a text left with no key once its modifier words are taken ("Ctrl",
// "Ctrl+Shift"), empty or blank parts ("A+", "+", "Ctrl+ "), unknown names, function numbers
// outside 1 to 12, and non-ASCII letters.
TEST(ReadKeyCombo, RefusedTexts) {
  for (std::string text : {"A+Foo", "A+", "Ctrl+", "Ctrl", "Ctrl+Shift", "", "+", "Ctrl+ ", "F13", "F0", "F99999999999",
                           "-", "=", "[", "\xD1\x91" /* ё */, "\xD0\xA4" /* Ф */, "Numpad1", "PrintScreen", "Meta",
                           "Win", "Mouse1", "Mouse6", "Ctrl++", " A B", "KeyAA", "Digit10"}) {
    SCOPED_TRACE("\"" + text + "\"");
    EXPECT_FALSE(read_key_combo(text).has_value());
  }
}

// Case is ignored but spaces are not trimmed, so " A" and "F1 " fail while " " alone is Space.
TEST(ParseKey, MatchesWholeUpperCasedNamesOnly) {
  EXPECT_EQ(parse_key("a"), PttKey::keyboard('A'));
  EXPECT_EQ(parse_key("pAgEuP"), PttKey::keyboard(33));
  EXPECT_EQ(parse_key(" "), PttKey::keyboard(32));
  for (const char* n : {" A", "A ", "FF", "F1 ", "Mouse", "Key", "Digit", "ARROW", "UPP"}) {
    SCOPED_TRACE(n);
    EXPECT_FALSE(parse_key(n).has_value());
  }
}

TEST(KeyCombo, DiagnosticFormNamesTheRecordAndItsFields) {
  EXPECT_EQ(describe(kb('A', true)),
            "KeyCombo { key: Keyboard(A), requires_ctrl: true, requires_shift: false, requires_alt: false }");
  EXPECT_EQ(describe(mouse(kX1)),
            "KeyCombo { key: Mouse(XButton1), requires_ctrl: false, requires_shift: false, requires_alt: false }");
  // Code 192 has no letter to print, so it shows as "VK 192" instead of a character.
  EXPECT_EQ(describe(kb(192, false, true, true)),
            "KeyCombo { key: Keyboard(VK 192), requires_ctrl: false, requires_shift: true, requires_alt: true }");
}
