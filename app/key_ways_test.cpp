// One key, three ways in: the bytes a terminal sends for it, its position on the keyboard
// (the window and the web page), and its name in a key script must all give the PC's
// keystroke for that key and modifier.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include "app/key_script.h"
#include "common/quote.h"
#include "platform/keys/keymap.h"
#include "platform/terminal/key_decoder.h"

namespace app {
namespace {

using platform::KeyEvent;
using platform::keys::KeyMods;
using platform::keys::KeyPosition;
using P = KeyPosition;

struct Way {
  std::string name;   // in a key script
  std::string bytes;  // from an xterm (empty: no bytes of its own)
  KeyPosition key;
  KeyMods mods;
  int character, scan;  // the keystroke the PC queues
};

constexpr KeyMods plain{};
constexpr KeyMods shift{true, false, false, false, false};
constexpr KeyMods ctrl{false, true, false, false, false};
constexpr KeyMods alt{false, false, true, false, false};

P at(P first, int i) { return static_cast<P>(static_cast<int>(first) + i); }

// The keystrokes of the PC keyboard: function keys F1 to F10 give scan codes 59 to 68,
// with Shift 84 to 93, with Ctrl 94 to 103, with Alt 104 to 113; F11 and F12 give 133 and
// 134, with Shift 135 and 136, with Ctrl 137 and 138, with Alt 139 and 140; the cursor keys
// 71 to 83, with Ctrl 115 to 119 and 132; Alt with a letter the letter's scan code (16 to
// 25, 30 to 38, 44 to 50), Alt with 1 to 0, minus and equals 120 to 131; Ctrl with 2 is
// scan code 3 with no character, Shift with Tab 15.
std::vector<Way> ways() {
  std::vector<Way> w;
  // F1..F4 are SS3 P..S plain and CSI 1;m P..S with modifiers; F5.. are CSI n ~.
  const char* tilde[] = {nullptr, nullptr, nullptr, nullptr, "15", "17", "18", "19", "20", "21", "23", "24"};
  struct Mod {
    const char* prefix;
    KeyMods mods;
    int xterm;  // the modifier parameter
    int f1, f11;
  };
  const Mod mods[] = {{"", plain, 1, 59, 133},
                      {"Shift+", shift, 2, 84, 135},
                      {"Ctrl+", ctrl, 5, 94, 137},
                      {"Alt+", alt, 3, 104, 139}};
  for (const Mod& m : mods) {
    for (int n = 1; n <= 12; ++n) {
      std::string bytes;
      if (n <= 4) {
        const char final = static_cast<char>('P' + n - 1);
        bytes = m.xterm == 1 ? std::string("\x1bO") + final
                             : "\x1b[1;" + std::to_string(m.xterm) + final;
      } else {
        bytes = std::string("\x1b[") + tilde[n - 1] +
                (m.xterm == 1 ? "" : ";" + std::to_string(m.xterm)) + "~";
      }
      const int scan = n <= 10 ? m.f1 + n - 1 : m.f11 + (n - 11);
      w.push_back({std::string(m.prefix) + "F" + std::to_string(n), bytes, at(P::f1, n - 1),
                   m.mods, 0, scan});
    }
  }
  struct Cursor {
    const char* name;
    const char* plain_bytes;
    const char* ctrl_bytes;
    P key;
    int scan, ctrl_scan;  // 0: the PC's list has no Ctrl code for it
  };
  const Cursor cursors[] = {
      {"Home", "\x1b[H", "\x1b[1;5H", P::home, 71, 119},
      {"Up", "\x1b[A", nullptr, P::up, 72, 0},
      {"PgUp", "\x1b[5~", "\x1b[5;5~", P::pageup, 73, 132},
      {"Left", "\x1b[D", "\x1b[1;5D", P::left, 75, 115},
      {"Right", "\x1b[C", "\x1b[1;5C", P::right, 77, 116},
      {"End", "\x1b[F", "\x1b[1;5F", P::end, 79, 117},
      {"Down", "\x1b[B", nullptr, P::down, 80, 0},
      {"PgDn", "\x1b[6~", "\x1b[6;5~", P::pagedown, 81, 118},
      {"Ins", "\x1b[2~", nullptr, P::insert, 82, 0},
      {"Del", "\x1b[3~", nullptr, P::delete_key, 83, 0},
  };
  for (const Cursor& c : cursors) {
    w.push_back({c.name, c.plain_bytes, c.key, plain, 0, c.scan});
    if (c.ctrl_scan != 0) {
      w.push_back({std::string("Ctrl+") + c.name, c.ctrl_bytes, c.key, ctrl, 0, c.ctrl_scan});
    }
  }
  // The letters with their scan codes, by keyboard row.
  struct Row {
    const char* letters;
    int first_scan;
  };
  for (const Row& row : {Row{"qwertyuiop", 16}, Row{"asdfghjkl", 30}, Row{"zxcvbnm", 44}}) {
    for (int i = 0; row.letters[i] != 0; ++i) {
      const char c = row.letters[i];
      const char upper = static_cast<char>(c - 'a' + 'A');
      const int scan = row.first_scan + i;
      const P key = at(P::a, c - 'a');
      w.push_back({std::string(1, c), std::string(1, c), key, plain, c, scan});
      w.push_back({std::string(1, upper), std::string(1, upper), key, shift, upper, scan});
      // A terminal sends Ctrl with H, I and M as Backspace, Tab and Enter do: those bytes
      // are those keys (below).
      const bool shared = c == 'h' || c == 'i' || c == 'm';
      w.push_back({std::string("Ctrl+") + upper,
                   shared ? "" : std::string(1, static_cast<char>(c - 'a' + 1)), key, ctrl,
                   c - 'a' + 1, scan});
      w.push_back({std::string("Alt+") + c, std::string("\x1b") + c, key, alt, 0, scan});
    }
  }
  // The digit row: scan codes 2 to 11, Alt 120 to 129.
  const char* digits = "1234567890";
  const char* shifted = "!@#$%^&*()";
  for (int i = 0; i < 10; ++i) {
    const P key = at(P::d1, i);
    const std::string d(1, digits[i]);
    w.push_back({d, d, key, plain, digits[i], 2 + i});
    w.push_back({std::string(1, shifted[i]), std::string(1, shifted[i]), key, shift, shifted[i], 2 + i});
    // ESC before a digit is a function key; a terminal reports Alt with a digit as CSI u.
    w.push_back({"Alt+" + d, "\x1b[" + std::to_string(static_cast<int>(digits[i])) + ";3u", key,
                 alt, 0, 120 + i});
  }
  w.push_back({"Alt+-", "\x1b-", P::minus, alt, 0, 130});
  w.push_back({"Alt+=", "\x1b=", P::equals, alt, 0, 131});
  w.push_back({"Ctrl+2", std::string(1, '\0'), P::d2, ctrl, 0, 3});
  w.push_back({"Shift+Tab", "\x1b[Z", P::tab, shift, 0, 15});
  w.push_back({"Tab", "\t", P::tab, plain, 9, 15});
  w.push_back({"Enter", "\r", P::return_key, plain, 13, 28});
  w.push_back({"Esc", "\x1b", P::escape, plain, 27, 1});
  w.push_back({"Backspace", "\x7f", P::backspace, plain, 8, 14});
  w.push_back({"Space", " ", P::space, plain, ' ', 57});
  w.push_back({"-", "-", P::minus, plain, '-', 12});
  w.push_back({"=", "=", P::equals, plain, '=', 13});
  w.push_back({"/", "/", P::slash, plain, '/', 53});
  w.push_back({"?", "?", P::slash, shift, '?', 53});
  return w;
}

KeyEvent keystroke(int character, int scan) {
  return {KeyEvent::Kind::keystroke, static_cast<std::uint8_t>(character),
          static_cast<std::uint8_t>(scan)};
}

TEST(KeyWays, TerminalPositionAndNameGiveThePcKeystroke) {
  for (const Way& way : ways()) {
    const KeyEvent expected = keystroke(way.character, way.scan);

    if (!way.bytes.empty()) {
      platform::terminal::KeyDecoder decoder;
      std::deque<KeyEvent> typed;
      decoder.feed(way.bytes, typed);
      decoder.expire(typed);
      ASSERT_EQ(typed.size(), 1u) << way.name;
      EXPECT_EQ(typed.front(), expected) << way.name << " from the terminal";
    }

    platform::keys::KeyTranslator translator;
    const auto pressed = translator.key_down(way.key, way.mods);
    ASSERT_TRUE(pressed) << way.name;
    EXPECT_EQ(*pressed, expected) << way.name << " from its position";

    const auto named = key_by_name(way.name);
    ASSERT_TRUE(named) << way.name;
    EXPECT_EQ(*named, expected) << way.name << " by name";
  }
}

// Bytes that only look like a character (an overlong 'A', an overlong e acute, a
// surrogate, a value past Unicode) are no key on any way in and stay escaped in a message.
TEST(KeyWays, MalformedUtf8IsNoKeyAnywhere) {
  for (const char* bytes : {"\xC1\x81", "\xE0\x83\xA9", "\xF0\x80\x81\x81", "\xED\xA0\x80",
                            "\xED\xBF\xBF", "\xF4\x90\x80\x80"}) {
    platform::terminal::KeyDecoder decoder;
    std::deque<KeyEvent> typed;
    decoder.feed(bytes, typed);
    decoder.expire(typed);
    ASSERT_FALSE(typed.empty()) << bytes;  // still a key going down
    for (const KeyEvent& key : typed) {
      EXPECT_NE(key.kind, KeyEvent::Kind::keystroke) << bytes;
    }
    EXPECT_FALSE(key_by_name(bytes)) << bytes;
    const std::string shown = common::quoted(bytes, true);
    EXPECT_TRUE(std::all_of(shown.begin(), shown.end(), [](char c) { return (c & 0x80) == 0; }))
        << shown;
  }
}

}  // namespace
}  // namespace app
