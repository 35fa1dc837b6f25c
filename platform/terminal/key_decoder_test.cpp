/*
 * Checks the decoder from outside, by feeding it bytes and comparing the key events that come out
 * with expected ones. The table of cases runs through a helper that feeds the bytes and then
 * expires the decoder, so a sequence left incomplete is also turned into keys. The separate tests
 * call feed and expire themselves, because they look at what is held back between the two. The
 * last test compares whole and split input instead of fixed answers, which makes the result
 * independent of how reads fall.
 */
#include "platform/terminal/key_decoder.h"

#include <gtest/gtest.h>

namespace platform::terminal {
namespace {

using Kind = KeyEvent::Kind;

// A key without a character: code 0 and only the scan code tells which key it is, as 59 does for
// F1.
KeyEvent ext(std::uint8_t scan_code) { return KeyEvent{Kind::keystroke, 0, scan_code}; }
// A key with a character code. UTF-8 text beyond ASCII is expected with scan code 0, as in
// chr(130, 0), while typed ASCII carries the scan code of its key.
KeyEvent chr(std::uint8_t code, std::uint8_t scan_code) {
  return KeyEvent{Kind::keystroke, code, scan_code};
}
// Expected where input was a key press but has no PC equivalent: the euro sign, invalid UTF-8 or
// an unknown sequence.
constexpr KeyEvent other{Kind::other_down, 0, 0};

// Expiring after the feed matters for input such as a single ESC, which feed holds back because
// more could follow; without it that case would give no key at all.
std::deque<KeyEvent> decode_all(KeyDecoder& decoder, std::string_view bytes) {
  std::deque<KeyEvent> out;
  decoder.feed(bytes, out);
  decoder.expire(out);
  return out;
}

// The bytes are a std::string so that a NUL can be part of the input; the keys must match in
// number and order.
struct Case {
  const char* name;
  std::string bytes;
  std::vector<KeyEvent> keys;
};

// Lets the test framework print the case's name on failure. It has to be in the same namespace as
// Case to be found.
std::ostream& operator<<(std::ostream& os, const Case& c) { return os << c.name; }

class Decoding : public ::testing::TestWithParam<Case> {};

// The decoder gets no terminfo sequences here, so the table covers the built-in decoding alone.
TEST_P(Decoding, GivesThePcKeys) {
  KeyDecoder decoder;
  const auto out = decode_all(decoder, GetParam().bytes);
  EXPECT_EQ(std::vector<KeyEvent>(out.begin(), out.end()), GetParam().keys);
}

// Literals such as "\x1b" "6" are split because a hex escape swallows every hex digit after it, so
// "\x1b6" would be one escape. A modifier parameter is the bit sum plus 1: in ESC [ 17 ; 8 ~ the 8
// means 7, all three modifiers, Alt wins, and F6 becomes 104 + 5 = 109.
INSTANTIATE_TEST_SUITE_P(
    Keys, Decoding,
    ::testing::Values(
        // Function keys: F1..F10 are NUL and 59..68 whatever the terminal sends.
        Case{"xterm_F1_to_F4", "\x1bOP\x1bOQ\x1bOR\x1bOS", {ext(59), ext(60), ext(61), ext(62)}},
        Case{"vt_F5_to_F10", "\x1b[15~\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~",
             {ext(63), ext(64), ext(65), ext(66), ext(67), ext(68)}},
        Case{"rxvt_putty_F1_to_F4", "\x1b[11~\x1b[12~\x1b[13~\x1b[14~",
             {ext(59), ext(60), ext(61), ext(62)}},
        Case{"linux_console_F1_to_F5", "\x1b[[A\x1b[[B\x1b[[C\x1b[[D\x1b[[E",
             {ext(59), ext(60), ext(61), ext(62), ext(63)}},
        Case{"F11_F12", "\x1b[23~\x1b[24~", {ext(133), ext(134)}},
        // Modified function keys: Shift 84.., Ctrl 94.., Alt 104..; F11/F12 135..140.
        Case{"xterm_modified_F1", "\x1b[1;2P\x1b[1;5P\x1b[1;3P", {ext(84), ext(94), ext(104)}},
        Case{"xterm_modified_F10", "\x1b[21;2~\x1b[21;5~\x1b[21;3~", {ext(93), ext(103), ext(113)}},
        Case{"modified_F11_F12", "\x1b[23;2~\x1b[24;2~\x1b[23;5~\x1b[24;5~\x1b[23;3~\x1b[24;3~",
             {ext(135), ext(136), ext(137), ext(138), ext(139), ext(140)}},
        Case{"alt_wins_over_ctrl_and_shift", "\x1b[17;8~", {ext(109)}},
        Case{"ss3_with_modifier_digit", "\x1bO2Q", {ext(85)}},
        Case{"rxvt_shift_and_ctrl_F", "\x1b[25$\x1b[25~\x1b[34~\x1b[15^",
             {ext(86), ext(86), ext(93), ext(98)}},
        // The cursor block.
        Case{"arrows_csi", "\x1b[A\x1b[B\x1b[C\x1b[D", {ext(72), ext(80), ext(77), ext(75)}},
        Case{"arrows_ss3", "\x1bOA\x1bOB\x1bOC\x1bOD", {ext(72), ext(80), ext(77), ext(75)}},
        Case{"home_end_variants", "\x1b[H\x1b[F\x1bOH\x1bOF\x1b[1~\x1b[4~\x1b[7~\x1b[8~",
             {ext(71), ext(79), ext(71), ext(79), ext(71), ext(79), ext(71), ext(79)}},
        Case{"ins_del_pgup_pgdn", "\x1b[2~\x1b[3~\x1b[5~\x1b[6~", {ext(82), ext(83), ext(73), ext(81)}},
        Case{"ctrl_cursor_keys", "\x1b[1;5D\x1b[1;5C\x1b[1;5F\x1b[6;5~\x1b[1;5H\x1b[5;5~",
             {ext(115), ext(116), ext(117), ext(118), ext(119), ext(132)}},
        Case{"rxvt_ctrl_arrows", "\x1bOd\x1bOc", {ext(115), ext(116)}},
        Case{"shift_arrow_is_the_arrow", "\x1b[1;2A\x1b[a", {ext(72), ext(72)}},
        Case{"shift_tab", "\x1b[Z", {ext(15)}},
        // Esc then a digit: F1..F9, and Esc 0 is F10.
        Case{"esc_digit_function_keys", "\x1b" "1\x1b" "6\x1b" "9\x1b" "0",
             {ext(59), ext(64), ext(67), ext(68)}},
        // Alt with a letter (ESC prefix): NUL and the letter key's scan code.
        Case{"alt_letters", "\x1bq\x1bp\x1b" "a\x1bl\x1bz\x1bm\x1bQ",
             {ext(16), ext(25), ext(30), ext(38), ext(44), ext(50), ext(16)}},
        Case{"alt_minus_equals", "\x1b-\x1b=", {ext(130), ext(131)}},
        // Plain bytes.
        Case{"ctrl_letters", "\x01\x03\x1a", {chr(1, 30), chr(3, 46), chr(26, 44)}},
        Case{"enter_tab_backspace", "\r\t\x7f\x08", {chr(13, 28), chr(9, 15), chr(8, 14), chr(8, 14)}},
        Case{"ctrl_2_is_nul_and_3", std::string(1, '\0'), {ext(3)}},
        Case{"letters_and_digits", "aZ5 ", {chr('a', 30), chr('Z', 44), chr('5', 6), chr(' ', 57)}},
        Case{"lone_escape", "\x1b", {chr(27, 1)}},
        Case{"escape_then_escape", "\x1b\x1b", {chr(27, 1), chr(27, 1)}},
        Case{"escape_before_a_symbol", "\x1b!", {chr(27, 1), chr('!', 2)}},
        // UTF-8 typed text becomes code page 437 where it can.
        Case{"utf8_to_cp437", "\xc3\xa9\xc3\xbc\xe2\x96\x88", {chr(130, 0), chr(129, 0), chr(219, 0)}},
        Case{"utf8_without_a_pc_glyph", "\xe2\x82\xac", {other}},
        Case{"utf8_invalid", "\xc0\xaf\xff", {other, other}},
        Case{"unknown_sequences_are_still_keys", "\x1b[99~\x1b[200x", {other, other}}));

// ESC [ 1 5 ~ arrives in three reads. No prefix of it may yield a key, and once F5 (63) is out
// nothing may stay behind.
TEST(KeyDecoder, HoldsBackAnIncompleteSequenceUntilItIsComplete) {
  KeyDecoder decoder;
  std::deque<KeyEvent> out;
  decoder.feed("\x1b", out);
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(decoder.pending());
  decoder.feed("[1", out);
  EXPECT_TRUE(out.empty());
  decoder.feed("5~", out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], ext(63));
  EXPECT_FALSE(decoder.pending());
}

// Expiry must also remove the ESC from what is held; otherwise the following "a" would decode as
// Alt-A, ext(30).
TEST(KeyDecoder, ExpiryMakesALoneEscapeTheEscKey) {
  KeyDecoder decoder;
  std::deque<KeyEvent> out;
  decoder.feed("\x1b", out);
  decoder.expire(out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], chr(27, 1));
  // A key typed after the delay is a key of its own, not Alt with it.
  decoder.feed("a", out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[1], chr('a', 30));
}

// ESC [ with nothing after it comes out as two keys, so a user who really typed Esc and then a
// bracket loses neither.
TEST(KeyDecoder, ExpiryOfACutSequenceKeepsTheTypedText) {
  KeyDecoder decoder;
  std::deque<KeyEvent> out;
  decoder.feed("\x1b[", out);
  decoder.expire(out);
  EXPECT_EQ(std::vector<KeyEvent>(out.begin(), out.end()),
            (std::vector<KeyEvent>{chr(27, 1), chr('[', 26)}));
}

// The first two bytes of a three-byte character wait for the third; together they are U+258C, code
// 221 in code page 437.
TEST(KeyDecoder, HoldsBackAPartialUtf8Character) {
  KeyDecoder decoder;
  std::deque<KeyEvent> out;
  decoder.feed("\xe2\x96", out);
  EXPECT_TRUE(out.empty());
  decoder.feed("\x8c", out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], chr(221, 0));
}

TEST(KeyDecoder, TerminfoSequencesWinOverTheBuiltInOnes) {
  // A terminal whose F1 is "ESC [ 11 ~" style but whose F5 is sent as "ESC [ 25 ~" (F13 in
  // the vt numbering): what terminfo says is what that key is.
  KeyDecoder decoder({{"\x1b[25~", ext(63)}, {"\x1bOw", ext(68)}});
  // The last sequence shows that a known entry matches only its exact bytes: with ";2" added, ESC
  // [ 25 ~ is no longer the listed F5, and the built-in decoding gives Shift-F3, 86.
  EXPECT_EQ(decode_all(decoder, "\x1b[25~\x1bOw\x1b[25;2~"),
            (std::deque<KeyEvent>{ext(63), ext(68), ext(86)}));
}

// A hundred digits without a final byte must not be held for ever. There is no expire call, so the
// events have to come from feed itself, and fewer than one per digit.
TEST(KeyDecoder, RunawayParametersDoNotGrowWithoutEnd) {
  KeyDecoder decoder;
  std::deque<KeyEvent> out;
  decoder.feed("\x1b[" + std::string(100, '1'), out);
  EXPECT_FALSE(out.empty());
  EXPECT_LT(out.size(), 100u);
}

}  // namespace
}  // namespace platform::terminal

namespace platform::terminal {
namespace {

TEST(KeyDecoder, HowReadsSplitTheBytesChangesNothing) {
  // Terminals deliver a sequence in as many reads as they like. Texts built from pieces of
  // real sequences, split at every place, must decode as when read whole.
  const std::vector<std::string> pieces = {
      "\x1b[15~", "\x1bOP", "\x1b[1;5D", "\x1b[[A", "\x1b" "6", "\x1bq", "a", "\r", "\xc3\xa9",
      "\xe2\x96\x88", "\x1b[25$", "\x1b[Z", "\x7f", "\x1bO2Q", "\x1b[99~", "\x1b[24;3~"};
  // A fixed seed makes a failure repeatable. The 32-bit arithmetic wraps by design, and the shift
  // drops the low bits, which repeat quickly in such a generator.
  std::uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 16;
  };
  for (int round = 0; round < 200; ++round) {
    std::string text;
    const int count = 1 + static_cast<int>(next() % 6);
    for (int i = 0; i < count; ++i) text += pieces[next() % pieces.size()];
    // Both parts are non-empty at each cut, so a text of one byte is not compared at all.
    for (std::size_t cut = 1; cut < text.size(); ++cut) {
      // The known sequence shares the start ESC [ 25 with the piece ending in "$", so the test
      // also covers a choice between terminfo and built-in decoding that is still open at the cut.
      KeyDecoder whole({{"\x1b[25~", KeyEvent{KeyEvent::Kind::keystroke, 0, 63}}});
      KeyDecoder split({{"\x1b[25~", KeyEvent{KeyEvent::Kind::keystroke, 0, 63}}});
      std::deque<KeyEvent> a, b;
      whole.feed(text, a);
      whole.expire(a);
      split.feed(text.substr(0, cut), b);
      split.feed(text.substr(cut), b);
      // Expire comes only after the second part. Between the parts it would turn a held prefix
      // into keys of its own, and the two results would rightly differ.
      split.expire(b);
      ASSERT_EQ(a, b) << "round " << round << " cut at " << cut;
      EXPECT_FALSE(split.pending());
    }
  }
}

}  // namespace
}  // namespace platform::terminal
