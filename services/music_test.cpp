/*
 * Checks music strings mostly from end to end: a text goes into play_music, its notes pass through
 * the tone queue, and the headless host writes a trace that is compared with lines built from tick
 * arithmetic. Rig ties host, keyboard, queue and player together, and trace_of makes a fresh one
 * for its text so that tempo, length and octave start at their defaults. Tests about waiting or
 * lasting state keep one Rig and read the clock and queue counts before played_out, which drains
 * the queue and finishes the host. Failing texts go through error_of, where 0 stands for no error.
 */
#include "services/music.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <unistd.h>

#include "platform/headless/headless_host.h"
#include "services/keyboard.h"
#include "services/program_end.h"
#include "services/tone_queue.h"
#include "tests/support/service_errors.h"

namespace services {
namespace {

namespace fs = std::filesystem;
// host().now() counts timer periods, not ticks, so an expected tick is multiplied by this before
// the two are compared.
constexpr std::uint64_t tick_periods = platform::playback_tick_periods;

/// Frequencies of the semitones C .. B by octave 0 .. 6, as the pitch table gives them.
constexpr std::array<std::array<int, 12>, 7> table_hz = {{
    {65, 69, 73, 78, 82, 87, 93, 98, 104, 110, 117, 123},
    {131, 139, 147, 156, 165, 175, 185, 196, 208, 220, 233, 247},
    {262, 277, 294, 311, 330, 349, 370, 392, 415, 440, 466, 494},
    {523, 554, 587, 622, 659, 699, 740, 784, 831, 880, 932, 988},
    {1047, 1109, 1175, 1245, 1319, 1397, 1480, 1568, 1661, 1760, 1865, 1976},
    {2093, 2218, 2350, 2489, 2637, 2794, 2960, 3136, 3323, 3520, 3730, 3951},
    {4186, 4435, 4699, 4978, 5274, 5588, 5920, 6272, 6645, 7040, 7459, 7902},
}};
constexpr std::array<const char*, 12> semitone_names = {"C", "C#", "D", "D#", "E", "F",
                                                        "F#", "G", "G#", "A", "A#", "B"};

// The integer division cuts the fraction off: 440 Hz gives 2711.77 and so 2711, 262 Hz gives 4554.
int divisor_of(int hz) { return static_cast<int>(1'193'180 / hz); }

// The services on a headless host that writes a tone trace: one line per entry as it
// starts to sound ("TICK\tnote|gap\tDIVISOR\tLENGTH") and "TICK\tstop" when the speaker
// goes off, ticks counted from the start.
class Rig {
 public:
  // The initializers rely on the order in which the members are declared below: path_ must be
  // ready before config() reads it, and each service before the one that refers to it.
  explicit Rig(std::vector<platform::headless::ScriptedKey> keys = {}, bool keyboard_watch = false)
      : path_(unique_path()), host_(config(path_, std::move(keys))),
        keyboard_(host_, keyboard_watch), queue_(host_, keyboard_), music_(queue_, keyboard_) {}
  // The error_code overload reports a failed removal, such as a file that does not exist, without
  // throwing, which a destructor must not do.
  ~Rig() {
    std::error_code ignored;
    fs::remove(path_, ignored);
  }

  /// Lets everything queued sound to its end, then returns the whole trace.
  std::string played_out() {
    while (queue_.playing() || queue_.queued_entries() > 0) queue_.wait_tick();
    // The loop needs both tests, because an entry leaves the queue when it starts to sound: the
    // last one is still playing when the count is already 0. After finish() the tests read nothing
    // from the rig but the player's state.
    host_.finish();
    std::ifstream in(path_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  platform::headless::HeadlessHost& host() { return host_; }
  ToneQueue& queue() { return queue_; }
  MusicPlayer& music() { return music_; }

 private:
  // The process id keeps parallel test processes apart, and the serial keeps apart several Rigs
  // within one process. current_test_info() is null outside a running test, so a Rig can only be
  // made inside one.
  static std::string unique_path() {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    static int serial = 0;
    return (fs::temp_directory_path() /
            (std::string("music_test_") + std::to_string(::getpid()) + "_" + test->name() + "_" +
             std::to_string(serial++) + ".trace"))
        .string();
  }
  static platform::headless::HeadlessConfig config(
      const std::string& path, std::vector<platform::headless::ScriptedKey> keys) {
    platform::headless::HeadlessConfig c;
    c.trace_path = path;
    c.keys = std::move(keys);
    return c;
  }

  // Keep this order: members are built from the top down and destroyed from the bottom up, so the
  // player goes before the queue, keyboard and host that it works with.
  std::string path_;
  platform::headless::HeadlessHost host_;
  Keyboard keyboard_;
  ToneQueue queue_;
  MusicPlayer music_;
};

std::string note_line(std::uint64_t tick, int divisor, int length) {
  return std::to_string(tick) + "\tnote\t" + std::to_string(divisor) + "\t" +
         std::to_string(length) + "\n";
}
// A gap is expected with divisor 18, and so is a rest, but a rest appears as a "note" line. Only
// the kind field tells them apart.
std::string gap_line(std::uint64_t tick, int length) {
  return std::to_string(tick) + "\tgap\t18\t" + std::to_string(length) + "\n";
}
std::string stop_line(std::uint64_t tick) { return std::to_string(tick) + "\tstop\n"; }

/// The trace of one note of `sounding` + `gap` ticks played on an empty queue.
std::string one_note(int divisor, int sounding, int gap) {
  // The first entry starts at tick 1, and each later event at the sum of what precedes it: 262
  // sounding and 37 gap ticks put the gap at 263 and the stop at 300. A gap of 0 has no line of
  // its own.
  std::string trace = note_line(1, divisor, sounding);
  if (gap > 0) trace += gap_line(1 + sounding, gap);
  return trace + stop_line(1 + sounding + gap);
}

std::string trace_of(std::string_view text) {
  Rig rig;
  rig.music().play_music(text);
  return rig.played_out();
}

/// The divisors of the note lines of a trace, in order.
std::vector<int> note_divisors(const std::string& trace) {
  std::vector<int> divisors;
  std::istringstream lines(trace);
  std::string tick, kind;
  int divisor = 0, length = 0;
  std::string line;
  while (std::getline(lines, line)) {
    // Each line is parsed by itself because the kinds differ in their number of fields; a stop
    // line ends after its kind. Rests would be counted too, since their kind is "note".
    std::istringstream fields(line);
    fields >> tick >> kind;
    if (kind != "note") continue;
    fields >> divisor >> length;
    divisors.push_back(divisor);
  }
  return divisors;
}

TEST(NoteNumberFrequency, FollowsThePitchTable) {
  for (int octave = 0; octave < 7; ++octave) {
    for (int semitone = 0; semitone < 12; ++semitone) {
      // Note numbers start at 1, so octave 2, semitone 0 is 24 + 0 + 1 = 25, the 262 Hz entry.
      const int note = 12 * octave + semitone + 1;
      EXPECT_EQ(note_number_frequency(note), table_hz[octave][semitone]) << "N" << note;
    }
  }
}

TEST(PlayMusic, NoteLettersInEveryOctaveFollowThePitchTable) {
  for (int octave = 0; octave < 7; ++octave) {
    std::string text = "L64O" + std::to_string(octave);
    std::vector<int> expected;
    for (int semitone = 0; semitone < 12; ++semitone) {
      text += semitone_names[semitone];
      expected.push_back(divisor_of(table_hz[octave][semitone]));
    }
    EXPECT_EQ(note_divisors(trace_of(text)), expected) << text;
  }
}

TEST(PlayMusic, NoteNumbersOneToEightyFourFollowThePitchTable) {
  std::string text = "L64";
  std::vector<int> expected;
  for (int note = 1; note <= 84; ++note) {
    text += "N" + std::to_string(note);
    // This inverts the numbering: note 34 gives 33 / 12 = 2 and 33 % 12 = 9, the 440 Hz entry. The
    // 84 notes are more than the queue holds at once, so the call also has to wait for room.
    expected.push_back(divisor_of(table_hz[(note - 1) / 12][(note - 1) % 12]));
  }
  EXPECT_EQ(note_divisors(trace_of(text)), expected);
}

TEST(PlayMusic, PitchCorners) {
  const std::array<std::pair<const char*, int>, 12> cases = {{
      {"N1", 65}, {"N84", 7902}, {"O0C", 65}, {"O6C", 4186}, {"O3F", 699}, {"N25", 262},
      {"N34", 440}, {"O6>C", 4186}, {"O0<C", 65}, {"O3>C", 1047}, {"O3<C", 262}, {"O2A", 440},
  }};
  for (const auto& [text, hz] : cases) {
    EXPECT_EQ(note_divisors(trace_of(text)), std::vector<int>{divisor_of(hz)}) << text;
  }
  // With no octave command these sound in the default octave 4. Comparing D- with C# only shows
  // that the two agree; the next line ties them to 1109 Hz.
  EXPECT_EQ(note_divisors(trace_of("D-")), note_divisors(trace_of("C#")));
  EXPECT_EQ(note_divisors(trace_of("D-")), std::vector<int>{divisor_of(1109)});
  EXPECT_EQ(note_divisors(trace_of("C+")), std::vector<int>{divisor_of(1109)});
  EXPECT_EQ(note_divisors(trace_of("G-")), std::vector<int>{divisor_of(1480)});
}

TEST(PlayMusic, TimingTableAtTheDefaults) {
  struct Case {
    int length;
    int sounding;
    int gap;
    int rest;
  };
  // Length 16 is 96000 / (120 * 16) = 50 units, and a rest of that takes 75 ticks, 1.5 per unit.
  // The note sounds 7/8, cut to 43 units or 64 ticks, and its gap is 1/8, cut to 6 units or 9
  // ticks. Each part is rounded down separately, so 64 + 9 is 73 and not 75.
  const std::array<Case, 4> cases = {{{16, 64, 9, 75}, {8, 130, 18, 150}, {4, 262, 37, 300},
                                      {2, 525, 75, 600}}};
  for (const Case& c : cases) {
    const std::string length = std::to_string(c.length);
    EXPECT_EQ(trace_of("L" + length + "N25"), one_note(4554, c.sounding, c.gap)) << length;
    EXPECT_EQ(trace_of("L" + length + "N0"), one_note(18, c.rest, 0)) << length;
    EXPECT_EQ(trace_of("P" + length), one_note(18, c.rest, 0)) << length;
    EXPECT_EQ(trace_of("O2C" + length), one_note(4554, c.sounding, c.gap)) << length;
    // The ";" ends the note number; without it the digits of the length would be read as part of
    // it, as in N2516.
    EXPECT_EQ(trace_of("N25;" + length), one_note(4554, c.sounding, c.gap)) << length;
  }
}

TEST(PlayMusic, DotsAddHalfOfWhatTheLastOneAdded) {
  // C8 is c = 100 units; one dot 150, two 175, three 187.
  EXPECT_EQ(trace_of("C8."), one_note(1139, 196, 27));
  // Of the 175 units 153 sound and 21 are gap, which gives 229 and 31 ticks after rounding down.
  EXPECT_EQ(trace_of("C8.."), one_note(1139, 229, 31));
  EXPECT_EQ(trace_of("C8..."), one_note(1139, 244, 34));
  EXPECT_EQ(trace_of("N25;8."), one_note(4554, 196, 27));
  // With no length of its own the note takes the default 8, and the dot extends that to 150 units.
  EXPECT_EQ(trace_of("L8N25."), one_note(4554, 196, 27));
  EXPECT_EQ(trace_of("P8."), one_note(18, 225, 0)) << "a dotted rest has no gap";
  EXPECT_EQ(trace_of("C8;."), one_note(1139, 196, 27)) << "a ; after the length is skipped";
}

TEST(PlayMusic, ArticulationAndTempo) {
  EXPECT_EQ(trace_of("MLL16N25"), one_note(4554, 75, 0));
  EXPECT_EQ(trace_of("MSL16N25"), one_note(4554, 55, 18));  // s 37 units, g 12
  // The later articulation replaces the earlier one, so the result is that of a plain L16.
  EXPECT_EQ(trace_of("MSMNL16N25"), one_note(4554, 64, 9));
  EXPECT_EQ(trace_of("MLL16N0"), one_note(18, 75, 0));
  EXPECT_EQ(trace_of("MSL16N0"), one_note(18, 75, 0)) << "a rest ignores the articulation";
  EXPECT_EQ(trace_of("T60L4N25"), one_note(4554, 525, 75));  // c = 400 as for L2 at 120
  // 96000 / (255 * 64) is 5.88 and is cut to 5. An eighth of that is 0, so no gap is expected in
  // the trace.
  EXPECT_EQ(trace_of("T255L64N25"), one_note(4554, 6, 0));   // c = 5: s 4, g 0
  EXPECT_EQ(trace_of("T32L1N25"), one_note(4554, 3937, 562));  // c = 3000
  EXPECT_EQ(trace_of("P0"), "") << "P0 queues nothing";
  EXPECT_EQ(trace_of("C0"), one_note(1139, 262, 37)) << "length 0 is the default length";
  EXPECT_EQ(trace_of("L 00016 N25"), one_note(4554, 64, 9)) << "leading zeros";
}

TEST(PlayMusic, CaseAndBlanksDoNotMatter) {
  const std::string compact = trace_of("L16N25");
  EXPECT_EQ(compact, one_note(4554, 64, 9));
  // Blanks are skipped even between digits, so "1 6" is read as 16. The compact form was checked
  // against fixed numbers first, which gives the comparisons here a firm base.
  EXPECT_EQ(trace_of("l 1 6 n 2 5"), compact);
  EXPECT_EQ(trace_of("L 16n 25"), compact);
  EXPECT_EQ(trace_of("\tl16\tn 25 "), compact);
  EXPECT_EQ(trace_of("o 2 c 1 6"), compact);
  EXPECT_EQ(trace_of("ms l16 n25"), trace_of("MSL16N25"));
}

TEST(PlayMusic, ErrorCases) {
  // Some rows guard against particular misreadings: N258 would pass as 2 if cut to 8 bits, the
  // long T number does not fit in 64 bits, and "O1 0" is octave 10 because blanks do not end a
  // number.
  const std::array<std::pair<const char*, int>, 33> cases = {{
      {"N85", 5}, {"L0", 5}, {"L65", 5}, {"O7", 5}, {"T31", 5}, {"T256", 5}, {"B#", 5},
      {"C-", 5}, {"E+", 5}, {"F-", 5}, {"B+", 5}, {"E#", 5}, {"MX", 5}, {"M", 5}, {"M1", 5},
      {"L", 5}, {"LN25", 5}, {"N", 5}, {"N;8", 5}, {"N25;65", 5}, {"C65", 5}, {"P65", 5},
      {"P", 5}, {"O", 5}, {"T", 5}, {"Q", 5}, {";", 5}, {"1", 5}, {"H", 5},
      {"T99999999999999999999", 5}, {"O1 0", 5}, {"N258", 5}, {"X", 5},
  }};
  for (const auto& [text, number] : cases) {
    Rig rig;
    EXPECT_EQ(error_of([&] { rig.music().play_music(text); }), number) << text;
  }
}

TEST(PlayMusic, LimitsThatAreAccepted) {
  // These sit on the inner edge of each range, next to the values that ErrorCases rejects, and add
  // the places where a ";" may be skipped. Empty and blank texts are valid too.
  for (const char* text : {"T32", "T255", "L1", "L64", "O0", "O6", "N0", "N84", "P0", "C0",
                           "N25;0", "O6>", "O0<", "C#", "D-", "B-", "A+", "MN", "ML", "MS",
                           "MF", "L4;", "O2;C", "N25;8;", "", "   "}) {
    Rig rig;
    EXPECT_EQ(error_of([&] { rig.music().play_music(text); }), 0) << text;
  }
}

TEST(PlayMusic, CommandsBeforeAnErrorAreQueued) {
  Rig rig;
  EXPECT_EQ(error_of([&] { rig.music().play_music("CDQ"); }), 5);
  // C and D leave a sound and a gap each. The error at Q takes nothing back, and it comes before
  // any tick has passed, so all four entries are still there.
  EXPECT_EQ(rig.queue().queued_entries(), 4);
  EXPECT_EQ(rig.queue().pending_notes(), 2);
}

TEST(PlayMusic, OctaveCommandsStopAtTheEnds) {
  Rig rig;
  rig.music().play_music("O6>>");
  EXPECT_EQ(rig.music().state().octave, 6);
  rig.music().play_music("O0<<<");
  EXPECT_EQ(rig.music().state().octave, 0);
  // Starting from 0 and not from some hidden lower count, two steps up reach 2. Had the three "<"
  // been added up below 0, this would end at -1.
  rig.music().play_music(">>");
  EXPECT_EQ(rig.music().state().octave, 2);
}

TEST(PlayMusic, StateLastsBetweenCalls) {
  Rig rig;
  rig.music().play_music("L8");
  rig.music().play_music("N25");
  EXPECT_EQ(rig.played_out(), one_note(4554, 130, 18));
  EXPECT_EQ(rig.music().state().default_length, 8);
  EXPECT_EQ(rig.music().state().tempo, 120);
  EXPECT_EQ(rig.music().state().octave, 4);
}

TEST(PlayMusic, ModeCommandsSetThePlaybackMode) {
  Rig rig;
  rig.music().play_music("MB");
  EXPECT_EQ(rig.queue().mode(), PlaybackMode::background);
  rig.music().play_music("MF");
  EXPECT_EQ(rig.queue().mode(), PlaybackMode::foreground);
}

TEST(PlayMusic, FirstNoteReturnsAtOnceAndTheSecondWhenTheFirstHasOneTickLeft) {
  Rig rig;
  // One whole note waiting does not make the queue busy, so even in foreground mode this call
  // returns without a tick passing.
  rig.music().play_music("L 16n 25");
  EXPECT_EQ(rig.host().now(), 0u);
  EXPECT_EQ(rig.queue().queued_entries(), 2);
  EXPECT_EQ(rig.queue().pending_notes(), 1);
  rig.music().play_music("L 16n 25");
  // The first note begins at tick 1 with 64 ticks of sound.
  EXPECT_EQ(rig.host().now(), 64 * tick_periods);
  EXPECT_EQ(rig.queue().remaining_ticks(), 1);
  EXPECT_EQ(rig.played_out(), note_line(1, 4554, 64) + gap_line(65, 9) + note_line(74, 4554, 64) +
                                  gap_line(138, 9) + stop_line(147));
}

TEST(PlayMusic, EmptyTextWaitsUntilTheQueueIsNotBusy) {
  Rig rig;
  rig.queue().sound_tone(440, 1);
  rig.queue().sound_tone(440, 1);
  rig.music().play_music("");
  // The first tone starts at tick 1 and lasts 33 ticks, so it has one tick left at tick 33. The
  // wait belongs to the call itself, not to any note in its text.
  EXPECT_EQ(rig.host().now(), 33 * tick_periods);
}

TEST(ForegroundWait, PauseHoldsTheProgramWhileQueuedTonesPlayOut) {
  using platform::KeyEvent;
  const std::uint64_t second = platform::timer_hz;
  // The script holds a Pause at time 0 and an ordinary key one second later, which is what
  // releases the pause.
  Rig rig({{0, KeyEvent{KeyEvent::Kind::pause, 0, 0}},
           {second, KeyEvent{KeyEvent::Kind::keystroke, 'a', 30}}},
          true);
  rig.queue().sound_tone(440, 1);
  rig.queue().sound_tone(494, 1);
  // Busy: the wait notes the Pause and holds until the key one second later.
  rig.queue().sound_tone(523, 1);
  // The wait ends at the moment of the key and not on a tick boundary. Meanwhile the first two
  // tones play to their end at tick 67, so the third starts after a silence.
  EXPECT_EQ(rig.host().now(), second);
  // The first tick boundary after one second is tick 583 (1193180 / 2048 = 582.6).
  EXPECT_EQ(rig.played_out(), note_line(1, 2711, 33) + note_line(34, 2415, 33) + stop_line(67) +
                                  note_line(583, 2281, 33) + stop_line(616));
}

std::string forty_notes() {
  std::string text;
  for (int i = 0; i < 40; ++i) text += "CDEFGAB"[i % 7];
  return text;
}
int letter_divisor(int i) {
  // Semitones of C D E F G A B. The row used is the default octave 4, so texts checked with this
  // must not change the octave.
  constexpr std::array<int, 7> semitones = {0, 2, 4, 5, 7, 9, 11};
  return divisor_of(table_hz[4][semitones[i % 7]]);
}
// What the first `count` of forty_notes() sound as at L16, back to back from tick 1: each
// note 64 ticks and its gap 9, then the speaker off.
std::string letters_played(int count) {
  std::string expected;
  for (int i = 0; i < count; ++i) {
    // A note and its gap take 64 + 9 = 73 ticks, so note 1 (the second) starts at 74 and its gap
    // at 138.
    expected += note_line(1 + 73 * i, letter_divisor(i), 64) + gap_line(65 + 73 * i, 9);
  }
  return expected + stop_line(1 + 73 * count);
}

TEST(PlayMusic, FortyNotesFillTheQueueAfterNineteenAndPlayBackToBack) {
  Rig rig;
  rig.music().play_music("L16" + forty_notes());
  // Note 39 begins at tick 1 + 38 * 73; the call returns when it has one tick left.
  EXPECT_EQ(rig.host().now(), (1 + 38 * 73 + 63) * tick_periods);
  // Not busy does not mean empty: the fortieth note is still waiting here, and played_out lets it
  // sound.
  EXPECT_FALSE(rig.queue().busy());
  EXPECT_EQ(rig.played_out(), letters_played(40));
}

TEST(PlayMusic, NineteenNotesFitAndTheTwentiethWaitsForRoom) {
  {
    Rig rig;
    // MB leaves out the foreground wait at the end of the call, so any time that passes can only
    // come from waiting for room.
    rig.music().play_music("MB L16" + forty_notes().substr(0, 19));
    EXPECT_EQ(rig.host().now(), 0u) << "38 entries fit without a wait";
    EXPECT_EQ(rig.queue().queued_entries(), 38);
  }
  Rig rig;
  rig.music().play_music("MB L16" + forty_notes().substr(0, 20));
  // Tick 1 takes the first note, making room for the twentieth note's sound; its gap
  // waits until the first gap is taken at tick 65. The note is queued only once.
  EXPECT_EQ(rig.host().now(), 65 * tick_periods);
  // Twenty notes make 40 entries, and by tick 65 the first sound and the first gap have been
  // taken.
  EXPECT_EQ(rig.queue().queued_entries(), 38);
  EXPECT_EQ(rig.played_out(), letters_played(20));
}

TEST(PlayMusic, SubstringsPlayAndGoOn) {
  Rig rig;
  const MusicVariables variables = {{"TUNE", std::string("L16O2CD")}, {"Oct", 3.0}};
  // The first E sounds in octave 2, at 330 Hz, because the O2 inside TUNE stays in force after it.
  // Oct then moves the last C to octave 3, 523 Hz. The names match although their case differs.
  rig.music().play_music("XTUNE;E xtune; o=oct; C", variables);
  const std::vector<int> expected = {divisor_of(262), divisor_of(294), divisor_of(330),
                                     divisor_of(262), divisor_of(294), divisor_of(523)};
  EXPECT_EQ(note_divisors(rig.played_out()), expected);
  EXPECT_EQ(rig.music().state().default_length, 16) << "a substring's commands last";
}

TEST(PlayMusic, NumbersFromVariables) {
  const MusicVariables variables = {{"LEN", 16.0}, {"NOTE", 34.0}, {"EVEN", 2.5},
                                    {"ODD", 3.5},  {"BIG", 7.0},   {"NEG", -1.0},
                                    {"TEXT", std::string("C")}};
  auto play = [&](std::string_view text) {
    Rig rig;
    rig.music().play_music(text, variables);
    return rig.played_out();
  };
  EXPECT_EQ(play("L=LEN;N=NOTE;"), one_note(2711, 64, 9));
  // The first ";" closes the reference and the second separates the length from the note number.
  EXPECT_EQ(play("N=NOTE;;16"), one_note(2711, 64, 9));
  EXPECT_EQ(play("C=LEN;"), one_note(1139, 64, 9));
  EXPECT_EQ(play("O=EVEN;C"), one_note(4554, 262, 37)) << "2.5 goes to the even 2";
  EXPECT_EQ(play("O=ODD;C"), one_note(1139, 262, 37)) << "3.5 goes to the even 4";
  for (const auto& [text, number] : std::array<std::pair<const char*, int>, 6>{{
           {"O=BIG;", 5}, {"O=NEG;", 5}, {"O=TEXT;", 13}, {"O=NONE;", 5}, {"O=LEN", 5},
           {"O=;", 5}}}) {
    Rig rig;
    EXPECT_EQ(error_of([&] { rig.music().play_music(text, variables); }), number) << text;
  }
}

TEST(PlayMusic, SubstringErrors) {
  MusicVariables variables = {{"NUMBER", 1.0}, {"LOOP", std::string("XLOOP;")}};
  // A1 names A2 and so on: A1 to A5 nest five deep.
  for (int i = 1; i <= 5; ++i) {
    variables["A" + std::to_string(i)] = std::string("XA") + std::to_string(i + 1) + ";";
  }
  variables["A6"] = std::string("C");
  variables["B5"] = std::string("C");
  for (int i = 1; i <= 4; ++i) {
    variables["B" + std::to_string(i)] = std::string("XB") + std::to_string(i + 1) + ";";
  }
  // XA1; reaches A6 as the sixth nested text and fails, while XB1; stops at B5, the fifth, and
  // plays. XLOOP; names itself, so the depth limit is what ends it.
  const std::array<std::pair<const char*, int>, 7> cases = {{
      {"XNUMBER;", 13}, {"XMISSING;", 5}, {"XB1", 5}, {"X;", 5}, {"XA1;", 7}, {"XLOOP;", 7},
      {"XB1;", 0},
  }};
  for (const auto& [text, number] : cases) {
    Rig rig;
    EXPECT_EQ(error_of([&] { rig.music().play_music(text, variables); }), number) << text;
  }
  Rig rig;
  EXPECT_EQ(error_of([&] { rig.music().play_music("XB1;"); }), 5)
      << "without variables every reference is unknown";
}

// One call that reads texts of texts and queues nothing never waits, so only the call
// itself can ask the host whether the run must end: a signal that comes while it reads
// (here after the host's first answer) ends it long before its 40,000 references are read.
TEST(PlayMusic, ALongCallThatQueuesNothingAsksTheHostWhetherToEnd) {
  MusicVariables variables;
  std::string two_hundred_b, two_hundred_c;
  for (int i = 0; i < 200; ++i) {
    two_hundred_b += "XB;";
    two_hundred_c += "XC;";
  }
  variables["A"] = two_hundred_b;
  variables["B"] = two_hundred_c;
  // These commands set the defaults again and queue nothing, so the call never has a reason to
  // wait. A names B 200 times and B names C 200 times, which makes the 40,000 readings.
  variables["C"] = std::string("T120 L4 O4 MN");
  int asked = 0;
  platform::headless::HeadlessConfig config;
  // The first answer is 0, no signal, and each later one is 15. The lambda refers to asked, which
  // is declared before the host so that it outlives it.
  config.ending_signal = [&asked] { return asked++ == 0 ? 0 : 15; };
  platform::headless::HeadlessHost host(std::move(config));
  Keyboard keyboard(host, false);
  ToneQueue queue(host, keyboard);
  MusicPlayer music(queue, keyboard);
  try {
    music.play_music("XA;", variables);
    ADD_FAILURE() << "the call read all its texts; the host was asked " << asked << " times";
  } catch (const platform::RunStopped& stop) {
    // The exit status is 128 plus the signal number, here 143.
    EXPECT_EQ(stop.exit_status(), 128 + 15);
  }
  EXPECT_EQ(asked, 2) << "asked once with no signal, then once more, and ended";
}

}  // namespace
}  // namespace services
