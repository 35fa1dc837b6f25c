// What speaker does with the inputs people really give it: endless pipes of blank or
// comment lines, /dev/zero, FIFOs with and without a writer, a closed standard input, lines
// longer than any text, and calls that read for hours without a note; and what a failing
// run leaves of the outputs (nothing new, nothing changed). Every one is run as a user runs
// it: the built binary, its real descriptors and real signals.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sndfile.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <memory>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/process.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using test_support::eventually;
using test_support::ScratchDir;
using namespace std::chrono_literals;

using test_support::read_file;

using test_support::closed_input;
using test_support::null_input;
using test_support::Process;

std::vector<std::string> speaker_words(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), test_support::program_path("speaker"));
  return arguments;
}

// `speaker --headless WORDS...` with `input` as its standard input is refused with status
// 2 and the one line "speaker: MESSAGE".
void expect_refused_headless(const std::vector<std::string>& words, int input, const std::string& message) {
  SCOPED_TRACE(message);
  ScratchDir dir;
  std::vector<std::string> line = {"--headless"};
  line.insert(line.end(), words.begin(), words.end());
  Process run(speaker_words(line), input, dir / "err");
  EXPECT_EQ(run.exit_status(), 2);
  EXPECT_EQ(read_file(dir / "err"), "speaker: " + message + "\n");
}

// A pipe, both ends closed at the end unless taken.
struct Pipe {
  int ends[2] = {-1, -1};
  Pipe() {
    if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  }
  ~Pipe() {
    close_reading();
    close_writing();
  }
  void close_reading() {
    if (ends[0] >= 0) ::close(ends[0]);
    ends[0] = -1;
  }
  void close_writing() {
    if (ends[1] >= 0) ::close(ends[1]);
    ends[1] = -1;
  }
};

// Texts of texts that queue nothing: "XA;" reads 200 "XB;", each 200 "XC;", each 200
// "XD;", each 200 "XE;", each a tempo: 1.6 billion references, hours of reading.
std::vector<std::string> hours_of_references(const std::string& host) {
  std::vector<std::string> words = {host};
  const char* names = "ABCDE";
  for (int level = 0; level < 4; ++level) {
    std::string text;
    for (int i = 0; i < 200; ++i) text += std::string("X") + names[level + 1] + ";";
    words.push_back("--let");
    words.push_back(std::string(1, names[level]) + "=" + text);
  }
  words.push_back("--let");
  words.push_back("E=T120");
  words.push_back("XA;");
  return words;
}

// ---- every input ends in order ------------------------------------------------------------

struct EndCase {
  const char* what;
  std::vector<std::string> arguments;
  enum class Feed { none, blank_lines, comment_lines, fifo_without_writer, held_pipe, unread_output } feed;
  int sig;
};

// Each run is inside one wait or one long stretch of work when the signal comes: reading
// lines that never stop (all skipped), waiting for a FIFO's writer or for a pipe's next
// line, inside one call that reads for hours without a note, or at the end, writing a
// trace to a FIFO whose reader holds it open and reads nothing.
const std::vector<EndCase> end_cases = {
    {"endless blank lines from a pipe, real time", {"--audio=none", "--file=-"},
     EndCase::Feed::blank_lines, SIGINT},
    {"endless comment lines from a pipe, headless", {"--headless", "--file=-"},
     EndCase::Feed::comment_lines, SIGTERM},
    {"endless comment lines read as a lone -", {"--audio=none", "-"},
     EndCase::Feed::comment_lines, SIGHUP},
    {"a FIFO no writer has opened, headless", {"--headless", "--file=FIFO"},
     EndCase::Feed::fifo_without_writer, SIGTERM},
    {"a FIFO no writer has opened, real time", {"--audio=none", "--file=FIFO"},
     EndCase::Feed::fifo_without_writer, SIGUSR1},
    {"a pipe held open with no line, headless", {"--headless", "-"}, EndCase::Feed::held_pipe,
     SIGALRM},
    // 4,000 notes: a trace of some 60 KB and its stops, more than a pipe holds.
    {"a trace to a FIFO nobody reads, headless",
     {"--headless", "--trace=FIFO", "T255 L64 " + std::string(4000, 'C')}, EndCase::Feed::unread_output,
     SIGTERM},
    {"one call reading texts for hours, headless", hours_of_references("--headless"), EndCase::Feed::none,
     SIGTERM},
    {"one call reading texts for hours, real time", hours_of_references("--audio=none"), EndCase::Feed::none,
     SIGQUIT},
};

TEST(SpeakerEnds, EverySignalEndsTheRunInOrderWhateverTheInputDoes) {
  for (const EndCase& c : end_cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    std::vector<std::string> arguments = c.arguments;
    for (std::string& a : arguments) {
      if (a == "--file=FIFO") a = "--file=" + dir / "fifo";
      if (a == "--trace=FIFO") a = "--trace=" + dir / "fifo";
    }
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    // The reader of an output that never reads: it holds the FIFO open to the end.
    const int unread = c.feed == EndCase::Feed::unread_output
                           ? ::open((dir / "fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)
                           : -1;
    Pipe pipe;
    std::unique_ptr<Process> feeder;
    int input = null_input;
    if (c.feed == EndCase::Feed::blank_lines || c.feed == EndCase::Feed::comment_lines) {
      feeder = std::make_unique<Process>(
          std::vector<std::string>{"yes", c.feed == EndCase::Feed::blank_lines ? "" : "# no call"},
          null_input, "", pipe.ends[1]);
      pipe.close_writing();
      input = pipe.ends[0];
    } else if (c.feed == EndCase::Feed::held_pipe) {
      input = pipe.ends[0];
    }
    Process run(speaker_words(arguments), input, dir / "err");
    pipe.close_reading();
    ASSERT_GT(run.pid(), 0);
    ASSERT_TRUE(eventually([&] { return run.catches(c.sig); }, 10s)) << "no handler installed";
    // The moment: inside the read, the wait or the call.
    switch (c.feed) {
      case EndCase::Feed::blank_lines:
      case EndCase::Feed::comment_lines:
        ASSERT_TRUE(eventually([&] { return run.bytes_read() > 1'000'000; }, 10s)) << "reads nothing";
        break;
      case EndCase::Feed::fifo_without_writer:
      case EndCase::Feed::held_pipe:
      case EndCase::Feed::unread_output:
        ASSERT_TRUE(eventually([&] { return run.waiting_in() == "do_sys_poll"; }, 10s))
            << "waits in " << run.waiting_in();
        break;
      case EndCase::Feed::none:
        ASSERT_TRUE(eventually([&] { return run.state() == 'R'; }, 10s));
        break;
    }
    ::kill(run.pid(), c.sig);
    EXPECT_EQ(run.exit_status(), 128 + c.sig);
    const std::string name = c.sig == SIGINT ? "" : std::string("speaker: ended by SIG") + ::sigabbrev_np(c.sig) + "\n";
    EXPECT_EQ(read_file(dir / "err"), name) << "Ctrl+C has no message, any other signal one line";
    if (unread >= 0) ::close(unread);
  }
}

// ---- FIFOs and standard input -------------------------------------------------------------

TEST(SpeakerInput, AFifoIsReadOnceFromItsFirstWritersFirstByte) {
  // The writer is there before the reader, or comes once the reader waits for it; either
  // way it writes one line and goes at once.
  // A line written when no reader is left is lost with EPIPE, not with this process.
  struct IgnoredPipeSignal {
    void (*previous)(int) = std::signal(SIGPIPE, SIG_IGN);
    ~IgnoredPipeSignal() { std::signal(SIGPIPE, previous); }
  } ignored;
  for (const bool writer_first : {true, false}) {
    SCOPED_TRACE(writer_first ? "the writer first" : "the reader first");
    ScratchDir dir;
    const std::string fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto write_line = [fifo] {
      const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd < 0) return;
      const std::string line = "T255 L64 C\n";
      [[maybe_unused]] const ssize_t n = ::write(fd, line.data(), line.size());
      ::close(fd);
    };
    std::thread writer;
    if (writer_first) writer = std::thread(write_line);
    Process run(speaker_words({"--headless", "--trace=" + dir / "trace.tsv", "--file=" + fifo}),
                null_input, dir / "err");
    if (!writer_first) {
      // It holds the FIFO open and waits in poll, where a signal is seen too.
      EXPECT_TRUE(eventually([&] { return run.waiting_in() == "do_sys_poll"; }, 10s))
          << "waits in " << run.waiting_in();
      writer = std::thread(write_line);
    }
    const int status = run.exit_status();
    // A writer still waiting for a reader (the run was killed for hanging) is let go.
    const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    writer.join();
    if (fd >= 0) ::close(fd);
    EXPECT_EQ(status, 0) << read_file(dir / "err");
    // T255 L64: 5 units, sounding 4 (6 ticks) of C of octave 4, 1047 Hz: divisor 1139.
    EXPECT_EQ(read_file(dir / "trace.tsv"), "1\tnote\t1139\t6\n7\tstop\n");
  }
}

TEST(SpeakerInput, AClosedStandardInputIsOneLineAndStatusTwo) {
  // Named as the user typed it.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--file=-"}, "--file=-"}, {{"--file", "-"}, "--file=-"}, {{"-"}, "-"}};
  for (const auto& [words, named] : cases) {
    expect_refused_headless(words, closed_input, named + ": standard input is closed");
  }
}

TEST(SpeakerInput, ALoneDashIsStandardInputAfterTheArguments) {
  ScratchDir dir;
  Pipe pipe;
  const std::string lines = "L64\nC\n";
  ASSERT_EQ(::write(pipe.ends[1], lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
  pipe.close_writing();
  // T255 from the argument, then L64 and C from standard input: 6 ticks of C.
  Process run(speaker_words({"--headless", "--trace=" + dir / "trace.tsv", "-", "T255"}),
              pipe.ends[0], dir / "err");
  EXPECT_EQ(run.exit_status(), 0) << read_file(dir / "err");
  EXPECT_EQ(read_file(dir / "trace.tsv"), "1\tnote\t1139\t6\n7\tstop\n");
}

TEST(SpeakerInput, AFileGivenTwiceIsNamedAsTyped) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"-", "-"}, "- is given twice"},
      {{"--file=a.txt", "--file=b.txt"}, "--file is given twice"},
      {{"--file", "a.txt", "-"}, "--file and - are given together (- is --file=-)"},
      {{"-", "--file=-"}, "- and --file are given together (- is --file=-)"},
  };
  for (const auto& [words, message] : cases) expect_refused_headless(words, null_input, message);
}

// ---- lines longer than any text -----------------------------------------------------------

// The runtime holds texts of up to 32,767 characters; its error for a longer one is 14,
// "Out of string space".
constexpr std::size_t longest_text = 32'767;

struct LongCase {
  const char* what;
  std::string shell;  // run by sh: SPEAKER stands for the binary
  int status;
  std::string err;
};

std::string too_long_at(const std::string& origin) {
  return "speaker: Out of string space at " + origin + ": longer than 32767 bytes, the longest text\n";
}

TEST(SpeakerInput, ALineLongerThanAnyTextIsRefusedAtOnceInFlatMemory) {
  ScratchDir dir;
  const std::string blanks(longest_text, ' ');
  std::ofstream(dir / "longest.txt") << "C\r\n" << blanks << "\r\nP64\n";
  std::ofstream(dir / "longer.txt") << "T255 L64 C\n# fine\n" << std::string(longest_text + 1, '#') << "\nC\n";
  std::ofstream(dir / "longest_arg") << std::string(longest_text, 'P') ;
  // Every run may map at most 200 MB: far more than any one of them needs, far less than an
  // endless line held whole. A run that held it would fail with "internal error".
  const std::vector<LongCase> cases = {
      {"/dev/zero as the file", "SPEAKER --headless --file=/dev/zero", 1, too_long_at("line 1")},
      {"/dev/zero on standard input", "SPEAKER --headless - </dev/zero", 1, too_long_at("line 1")},
      {"an endless line from a pipe", "tr -d '\\n' </dev/zero | SPEAKER --audio=none -", 1,
       too_long_at("line 1")},
      {"a line one byte too long after two good ones", "SPEAKER --headless --file=" + dir / "longer.txt",
       1, too_long_at("line 3")},
      {"the longest text is a call, its \"\\r\" apart", "SPEAKER --headless --file=" + dir / "longest.txt", 0, ""},
      {"an argument one byte too long", "SPEAKER --headless C \"P$(cat " + dir / "longest_arg" + ")\"", 1,
       too_long_at("argument 2")},
      {"a --let value one byte too long", "SPEAKER --headless --let \"A=P$(cat " + dir / "longest_arg" + ")\" XA\\;", 2,
       "speaker: --let \"A\": Out of string space: the value is longer than 32767 bytes, the longest text\n"},
  };
  for (const LongCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::string command = c.shell;
    command.replace(command.find("SPEAKER"), 7, test_support::program_path("speaker"));
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer maps terabytes of shadow memory: no limit on the address space fits
    // it. The statuses and messages are still checked; the memory only without it.
    const std::string limit;
#else
    const std::string limit = "ulimit -v 200000; ";
#endif
    const std::string script = limit + command + " 2>" + dir / "err";
    const int status = std::system(script.c_str());
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, c.status);
    EXPECT_EQ(read_file(dir / "err"), c.err);
  }
}

TEST(SpeakerOutputs, EndlessMusicIsRecordedInFlatMemory) {
  // "L64 C" without end, each recorder alone and together. The run may map at most 50 MB
  // (it needs some 7): a recorder that held what sounded would fail with an internal
  // error long before the 2,000,000 notes read here (12 MB of lines; 16 bytes an event,
  // two events a note). Then a signal ends it in order, and nothing is written.
  for (const std::vector<std::string>& outputs :
       {std::vector<std::string>{"--trace=t.tsv"}, {"--export=m.mid"}, {"--plot=p.svg"},
        {"--trace=t.tsv", "--export=m.mid", "--plot=p.svg"}}) {
    std::string shown;
    for (const std::string& o : outputs) shown += " " + o;
    SCOPED_TRACE(shown);
    ScratchDir dir;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizers map terabytes of shadow memory: no limit on the address space fits
    // them. The run and its ending are still checked; the memory only without them, so a
    // tenth of the lines shows the run under way (the plot reads 12 MB in over a minute
    // on two busy cores under AddressSanitizer).
    const std::string limit;
    const unsigned long long enough_read = 1'200'000;
#else
    const std::string limit = "ulimit -v 50000 && ";
    const unsigned long long enough_read = 12'000'000;
#endif
    std::string command = limit + "exec " + test_support::program_path("speaker") + " --headless --file=-";
    for (const std::string& o : outputs) command += " " + o.substr(0, o.find('=') + 1) + dir / o.substr(o.find('=') + 1);
    Pipe pipe;
    Process feeder({"yes", "L64 C"}, null_input, "", pipe.ends[1]);
    pipe.close_writing();
    Process run({"sh", "-c", command}, pipe.ends[0], dir / "err");
    pipe.close_reading();
    ASSERT_TRUE(eventually([&] { return run.catches(SIGTERM); }, 10s)) << "no handler installed";
    // Or it fails first: gone, or a zombie not yet reaped.
    ASSERT_TRUE(eventually([&] { return run.bytes_read() > enough_read || run.state() == 'Z' || run.state() == 0; }, 60s));
    ::kill(run.pid(), SIGTERM);
    EXPECT_EQ(run.exit_status(), 128 + SIGTERM);
    EXPECT_EQ(read_file(dir / "err"), "speaker: ended by SIGTERM\n");
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir.path())) left.push_back(entry.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{"err"});
  }
}

// ---- outputs of a run of any length ------------------------------------------------------

// 200,000 notes from a pipe, written whole at the end: the second pass of a drawing holds a
// few systems of it. Every run may map at most 50 MB, as above: far less than the run's
// drawing held whole (some 70 MB for the piano roll), which would end with status 3.
TEST(SpeakerOutputs, ARunOfAnyLengthIsWrittenInFlatMemory) {
  ScratchDir dir;
  struct Case {
    const char* what;
    std::string output;
    fs::path file;       // what it writes, read back to see the whole run is in it
  };
  const std::vector<Case> cases = {
      {"a piano roll", "--plot=" + dir / "long.svg", dir / "long.svg"},
      {"a piano roll on standard output", "--plot=-", dir / "out"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizers map terabytes of shadow memory: no limit on the address space fits
    // them. The output is still checked; the memory only without them.
    const std::string limit;
#else
    const std::string limit = "ulimit -v 50000; ";
#endif
    const std::string script = limit + "yes 'L64 C' | head -n 200000 | " + test_support::program_path("speaker") +
                               " --headless " + c.output + " - >" + dir / "out" + " 2>" + dir / "err";
    const int status = std::system(script.c_str());
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0) << read_file(dir / "err");
    const std::string written = read_file(c.file);
    EXPECT_NE(written.find(">200000 tones, 0 rests, "), std::string::npos);
    EXPECT_TRUE(written.ends_with("</g>\n</svg>\n"));
  }
}

TEST(SpeakerOutputs, ARecorderThatFillsTheDiskIsToldInOurWordsAndLeavesNothing) {
  // 20,000 notes: a MIDI file of 180 kB, a trace of 400 kB, written as the run goes onto a
  // file system of 64 kB of its own (a private mount namespace): the write that fails comes
  // long before the end, and the run still ends with one line.
  ScratchDir dir;
  fs::create_directory(dir.path() / "small");
  const std::string probe = "unshare -m sh -c 'mount -t tmpfs -o size=64k tmpfs " + dir / "small" + "' 2>/dev/null";
  if (std::system(probe.c_str()) != 0) GTEST_SKIP() << "no private mount namespace here (unshare -m)";
  std::string notes;
  for (int i = 0; i < 20'000; ++i) notes += "L64 C\n";
  std::ofstream(dir / "notes.txt") << notes;
  for (const std::string name : {"m.mid", "t.tsv"}) {
    SCOPED_TRACE(name);
    const std::string option = name.ends_with(".mid") ? "--export=" : "--trace=";
    const std::string script = "cd " + dir.path().string() +
                               " && unshare -m sh -c 'mount -t tmpfs -o size=64k tmpfs small && \"$0\" \"$@\"; "
                               "s=$?; ls -A small >&2; exit $s' " +
                               test_support::program_path("speaker") + " --headless --file=notes.txt " + option +
                               "small/" + name + " 2>err";
    const int status = std::system(script.c_str());
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 3);
    // Nothing is listed after the message: the file system was left empty.
    EXPECT_EQ(read_file(dir / "err"), "speaker: cannot write \"small/" + name + "\": no space left on device\n");
  }
}

// ---- a failure keeps what was there -------------------------------------------------------

TEST(SpeakerOutputs, ARunThatFailsLeavesEveryOutputAsItWasAndMakesNone) {
  struct Case {
    const char* what;
    std::string calls;  // the file of calls
  };
  const std::string too_long(longest_text + 1, 'C');
  for (const Case& c : {Case{"a string fails at line 2", "T255 L64 C\nO9\n"},
                        Case{"line 2 is too long to be a text", "T255 L64 C\n" + too_long + "\n"}}) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    std::ofstream(dir / "calls.txt") << c.calls;
    std::ofstream(dir / "song.wav") << "the good take";
    std::ofstream(dir / "trace.tsv") << "the good trace";
    const std::string run = test_support::program_path("speaker") + " --headless --file=" + dir / "calls.txt";
    const std::string outputs = " --export=" + dir / "song.wav" + " --trace=" + dir / "trace.tsv";
    int status = std::system((run + outputs + " 2>" + dir / "err").c_str());
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(read_file(dir / "err").find(" at line 2"), std::string::npos) << read_file(dir / "err");
    EXPECT_EQ(read_file(dir / "song.wav"), "the good take");
    EXPECT_EQ(read_file(dir / "trace.tsv"), "the good trace");
    // Outputs that did not exist are not made; no temporary file is left either.
    status = std::system((run + " --export=" + dir / "new.flac" + " --trace=" + dir / "new.tsv" +
                          " 2>" + dir / "err").c_str());
    EXPECT_EQ(WEXITSTATUS(status), 1);
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir.path())) left.push_back(entry.path().filename());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"calls.txt", "err", "song.wav", "trace.tsv"}));
  }
}

TEST(SpeakerOutputs, AnExportOfNoSoundIsAFileOfLengthZero) {
  struct Case {
    const char* name;
    std::string calls;
    int container;
  };
  for (const Case& c : {Case{"empty.flac", "P0", SF_FORMAT_FLAC}, Case{"empty.wav", "P0", SF_FORMAT_WAVEX},
                        Case{"nothing.flac", "--file=EMPTY", SF_FORMAT_FLAC}}) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    std::ofstream(dir / "empty.txt") << "";
    std::string calls = c.calls;
    if (calls == "--file=EMPTY") calls = "--file=" + dir / "empty.txt";
    Process run(speaker_words({"--headless", "--export=" + dir / c.name, calls}), null_input, dir / "err");
    ASSERT_EQ(run.exit_status(), 0) << read_file(dir / "err");
    SF_INFO info{};
    SNDFILE* file = sf_open((dir / c.name).c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    float sample = 0;
    EXPECT_EQ(sf_read_float(file, &sample, 1), 0) << "no samples";
    sf_close(file);
    EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, c.container);
    EXPECT_EQ(info.samplerate, 48'000);
  }
}

}  // namespace
