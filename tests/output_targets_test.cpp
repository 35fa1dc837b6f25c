// What a headless output does to whatever its name points at: a table of target kinds
// (new name, file, read-only file, folder, FIFO, links, standard output, devices, a socket,
// long names, one file under two names) run through the fixture program, each against what
// it must do, with what is left on disk checked afterwards. Device nodes are made in the
// test's own scratch folder, never taken from the machine's /dev.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

// F2 on playback tick 292's boundary sounds 2711 for 33 ticks: the fixture's whole trace.
const std::string keys = "--keys=F2@0.501195126,Esc@1";
const std::string trace = "293\tnote\t2711\t33\n326\tstop\n";

using test_support::read_file;

void write_file(const fs::path& path, const std::string& text, mode_t mode = 0644) {
  std::ofstream(path) << text;
  ::chmod(path.c_str(), mode);
}

mode_t mode_of(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? info.st_mode : 0;
}

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

constexpr int stdout_closed = -2;

struct RunSetup {
  std::vector<std::string> args;
  std::string locale = "C.UTF-8";
  int stdout_fd = -1;             // else a file the test reads back; stdout_closed: none

  std::string wrapper = {};       // a bash line run around the fixture ("$@" is it)
};

class OutputTargets : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "output_targets_XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    fs::create_directories(work());
    fs::create_directories(root_ / "io");
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  fs::path work() const { return root_ / "work"; }

  Outcome run(const RunSetup& setup) { return wait_for(start(setup), setup); }

  pid_t start(const RunSetup& setup) {
    const fs::path out = root_ / "io" / "out";
    const fs::path err = root_ / "io" / "err";
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int o = setup.stdout_fd >= 0 ? setup.stdout_fd
                                         : ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const bool close_stdout = setup.stdout_fd == stdout_closed;
      const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int in = ::open("/dev/null", O_RDONLY);
      if (o < 0 || e < 0 || in < 0 || ::chdir(work().c_str()) != 0) ::_exit(127);
      ::setsid();
      ::umask(027);
      ::setenv("LC_ALL", setup.locale.c_str(), 1);
      ::dup2(in, 0);
      ::dup2(o, 1);
      ::dup2(e, 2);
      if (close_stdout) ::close(1);
      std::vector<std::string> words;
      if (!setup.wrapper.empty()) {
        words = {"/bin/bash", "-c", setup.wrapper, "bash"};
      }
      words.push_back(FIXTURE_PATH);
      words.push_back("--headless");
      words.push_back(keys);
      for (const std::string& a : setup.args) words.push_back(a);
      std::vector<char*> argv;
      for (auto& w : words) argv.push_back(w.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    return pid;
  }

  Outcome wait_for(pid_t pid, const RunSetup& setup) {
    int wstatus = 0;
    ::waitpid(pid, &wstatus, 0);
    Outcome r;
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    if (setup.stdout_fd == -1) r.out = read_file(root_ / "io" / "out");
    r.err = read_file(root_ / "io" / "err");
    return r;
  }

  // Every name in the work folder and its subfolders, "sub/x" for those below.
  std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (auto it = fs::recursive_directory_iterator(work()); it != fs::recursive_directory_iterator(); ++it) {
      found.push_back(it->path().lexically_relative(work()).string());
      if (it->is_symlink()) it.disable_recursion_pending();
    }
    std::sort(found.begin(), found.end());
    return found;
  }

  fs::path root_;
};

// A device node of our own; false (with the reason) where this machine does not allow one.
bool make_device(const fs::path& path, mode_t kind, unsigned major_number, unsigned minor_number,
                 std::string& why) {
  if (::mknod(path.c_str(), kind | 0666, ::makedev(major_number, minor_number)) != 0) {
    why = "cannot make a device node here: " + std::string(std::strerror(errno));
    return false;
  }
  if (kind == S_IFCHR) {
    const int fd = ::open(path.c_str(), O_WRONLY);
    if (fd < 0) {
      why = "device nodes cannot be opened here (a nodev mount?): " + std::string(std::strerror(errno));
      return false;
    }
    ::close(fd);
  }
  return true;
}

struct Kind {
  const char* name;
  // Makes the target in `work` and gives the options naming it; an empty return skips
  // with the reason in `why`.
  std::function<std::vector<std::string>(const fs::path& work, std::string& why)> make;
  int status;
  const char* err;  // a part of the one line on stderr; "" for no line at all
  std::function<void(const fs::path& work, const Outcome& run)> check;
  std::vector<std::string> left;  // what the work folder holds afterwards
};

void PrintTo(const Kind& kind, std::ostream* os) { *os << kind.name; }

class TargetKinds : public OutputTargets, public testing::WithParamInterface<Kind> {};

TEST_P(TargetKinds, DoWhatTheirKindMeans) {
  const Kind& kind = GetParam();
  std::string why;
  const std::vector<std::string> args = kind.make(work(), why);
  if (args.empty()) GTEST_SKIP() << why;
  const Outcome r = run({args});
  EXPECT_EQ(r.status, kind.status) << r.err;
  if (std::string(kind.err).empty()) {
    EXPECT_EQ(r.err, "");
  } else {
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.err.rfind("headless_fixture: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(kind.err), std::string::npos) << r.err;
  }
  if (kind.check) kind.check(work(), r);
  EXPECT_EQ(names(), kind.left);
}

const std::string long_stem(251, 'n');  // with ".tsv" or ".wav", 255 bytes

INSTANTIATE_TEST_SUITE_P(
    Table, TargetKinds,
    testing::Values(
        Kind{"NewName",
             [](const fs::path&, std::string&) { return std::vector<std::string>{"--trace=t.tsv"}; },
             0, "",
             [](const fs::path& w, const Outcome&) {
               EXPECT_EQ(read_file(w / "t.tsv"), trace);
               EXPECT_EQ(mode_of(w / "t.tsv") & 07777, 0640u);  // 0666 less the umask 027
             },
             {"t.tsv"}},
        Kind{"RegularFileKeepsItsMode",
             [](const fs::path& w, std::string&) {
               write_file(w / "t.tsv", "old", 0604);
               return std::vector<std::string>{"--trace=t.tsv"};
             },
             0, "",
             [](const fs::path& w, const Outcome&) {
               EXPECT_EQ(read_file(w / "t.tsv"), trace);
               EXPECT_EQ(mode_of(w / "t.tsv") & 07777, 0604u);
             },
             {"t.tsv"}},
        Kind{"ReadOnlyFileIsKept",
             [](const fs::path& w, std::string&) {
               write_file(w / "ro.tsv", "keep", 0444);
               return std::vector<std::string>{"--trace=ro.tsv"};
             },
             2, "--trace: cannot write \"ro.tsv\": it is read-only",
             [](const fs::path& w, const Outcome&) {
               EXPECT_EQ(read_file(w / "ro.tsv"), "keep");
               EXPECT_EQ(mode_of(w / "ro.tsv") & 07777, 0444u);
             },
             {"ro.tsv"}},
        Kind{"Folder",
             [](const fs::path& w, std::string&) {
               fs::create_directory(w / "sub");
               return std::vector<std::string>{"--screen-dump=sub"};
             },
             2, "--screen-dump: cannot write \"sub\": it is a folder", nullptr, {"sub"}},
        Kind{"FifoWithoutAReader",
             [](const fs::path& w, std::string&) {
               ::mkfifo((w / "pipe").c_str(), 0644);
               return std::vector<std::string>{"--trace=pipe", "--screen-dump=d.txt"};
             },
             3, "cannot write \"pipe\": nothing is reading the FIFO",
             [](const fs::path& w, const Outcome&) { EXPECT_TRUE(S_ISFIFO(mode_of(w / "pipe"))); },
             {"pipe"}},
        Kind{"SymlinkToAFileWritesTheFile",
             [](const fs::path& w, std::string&) {
               fs::create_directory(w / "other");
               write_file(w / "other" / "real.tsv", "old", 0600);
               fs::create_symlink("other/real.tsv", w / "link");
               return std::vector<std::string>{"--trace=link"};
             },
             0, "",
             [](const fs::path& w, const Outcome&) {
               EXPECT_TRUE(fs::is_symlink(w / "link"));
               EXPECT_EQ(fs::read_symlink(w / "link"), "other/real.tsv");
               EXPECT_EQ(read_file(w / "other" / "real.tsv"), trace);
               EXPECT_EQ(mode_of(w / "other" / "real.tsv") & 07777, 0600u);
             },
             {"link", "other", "other/real.tsv"}},
        Kind{"SymlinkToAMissingFileCreatesIt",
             [](const fs::path& w, std::string&) {
               fs::create_symlink("made.tsv", w / "dangling");
               return std::vector<std::string>{"--trace=dangling"};
             },
             0, "",
             [](const fs::path& w, const Outcome&) {
               EXPECT_TRUE(fs::is_symlink(w / "dangling"));
               EXPECT_EQ(read_file(w / "made.tsv"), trace);
             },
             {"dangling", "made.tsv"}},
        Kind{"DashIsStandardOutput",
             [](const fs::path&, std::string&) { return std::vector<std::string>{"--trace=-"}; },
             0, "", [](const fs::path&, const Outcome& r) { EXPECT_EQ(r.out, trace); }, {}},
        Kind{"DashForBothTextOutputs",
             [](const fs::path&, std::string&) {
               return std::vector<std::string>{"--trace=-", "--screen-dump=-"};
             },
             2, "\"-\" is named for two outputs", nullptr, {}},
        Kind{"CharacterDeviceIsWrittenTo",
             [](const fs::path& w, std::string& why) {
               if (!make_device(w / "null", S_IFCHR, 1, 3, why)) return std::vector<std::string>{};
               return std::vector<std::string>{"--trace=null", "--screen-dump=d.txt"};
             },
             0, "",
             [](const fs::path& w, const Outcome&) {
               EXPECT_TRUE(S_ISCHR(mode_of(w / "null")));
               const std::string dump = read_file(w / "d.txt");
               EXPECT_EQ(std::count(dump.begin(), dump.end(), '\n'), 51);
             },
             {"d.txt", "null"}},
        Kind{"FullDeviceFailsAndNoFileIsPutInPlace",
             [](const fs::path& w, std::string& why) {
               if (!make_device(w / "full", S_IFCHR, 1, 7, why)) return std::vector<std::string>{};
               return std::vector<std::string>{"--trace=full", "--screen-dump=d.txt"};
             },
             3, "cannot write \"full\": no space left on device",
             [](const fs::path& w, const Outcome&) { EXPECT_TRUE(S_ISCHR(mode_of(w / "full"))); },
             {"full"}},
        Kind{"BlockDeviceIsRefused",
             [](const fs::path& w, std::string& why) {
               if (!make_device(w / "disk", S_IFBLK, 7, 0, why)) return std::vector<std::string>{};
               return std::vector<std::string>{"--screen-dump=disk"};
             },
             2, "it is a block device",
             [](const fs::path& w, const Outcome&) { EXPECT_TRUE(S_ISBLK(mode_of(w / "disk"))); },
             {"disk"}},
        Kind{"SocketIsRefused",
             [](const fs::path& w, std::string& why) {
               const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
               sockaddr_un address{};
               address.sun_family = AF_UNIX;
               const std::string path = (w / "sock").string();
               if (fd < 0 || path.size() >= sizeof address.sun_path) {
                 why = "no socket here";
                 return std::vector<std::string>{};
               }
               std::copy(path.begin(), path.end(), address.sun_path);
               const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
               ::close(fd);
               if (!bound) {
                 why = "cannot bind a socket here";
                 return std::vector<std::string>{};
               }
               return std::vector<std::string>{"--trace=sock"};
             },
             2, "--trace: cannot write \"sock\": it is a socket",
             [](const fs::path& w, const Outcome&) { EXPECT_TRUE(S_ISSOCK(mode_of(w / "sock"))); },
             {"sock"}},
        // Folders of the kernel's own take no file: refused before the run, as a
        // folder that is not writable is, not after it.
        Kind{"TraceIntoProcIsRefusedBeforeTheRun",
             [](const fs::path&, std::string&) { return std::vector<std::string>{"--trace=/proc/x.tsv"}; },
             2, "--trace: cannot write \"/proc/x.tsv\": folder \"/proc\" takes no new file", nullptr, {}},
        Kind{"ExportIntoSysIsRefusedBeforeTheRun",
             [](const fs::path&, std::string&) {
               return std::vector<std::string>{"--export=/sys/x.mid", "--screen-dump=d.txt"};
             },
             2, "--export: cannot write \"/sys/x.mid\": folder \"/sys\" takes no new file", nullptr, {}},
        Kind{"ExportToAFifoIsRefused",
             [](const fs::path& w, std::string&) {
               ::mkfifo((w / "x.wav").c_str(), 0644);
               return std::vector<std::string>{"--export=x.wav"};
             },
             2, "--export: cannot write \"x.wav\": it is no regular file", nullptr, {"x.wav"}},
        Kind{"ExportWithNoNameBeforeItsEnding",
             [](const fs::path&, std::string&) { return std::vector<std::string>{"--export=.wav"}; },
             2, "--export: \".wav\" needs a name before its ending", nullptr, {}},
        Kind{"NamesOf255Bytes",
             [](const fs::path&, std::string&) {
               return std::vector<std::string>{"--trace=" + long_stem + ".tsv",
                                               "--export=" + long_stem + ".wav"};
             },
             0, "",
             [](const fs::path& w, const Outcome&) {
               EXPECT_EQ(read_file(w / (long_stem + ".tsv")), trace);
               EXPECT_EQ(read_file(w / (long_stem + ".wav")).substr(0, 4), "RIFF");
             },
             {long_stem + ".tsv", long_stem + ".wav"}},
        Kind{"NameOf256Bytes",
             [](const fs::path&, std::string&) {
               return std::vector<std::string>{"--trace=" + long_stem + "n.tsv"};
             },
             2, "the name is too long", nullptr, {}},
        Kind{"TwoSpellingsOfOneNewFile",
             [](const fs::path&, std::string&) {
               return std::vector<std::string>{"--trace=a.tsv", "--screen-dump=./a.tsv"};
             },
             2, "\"./a.tsv\" and \"a.tsv\" are one file, named for two outputs", nullptr, {}},
        Kind{"AbsoluteAndRelativeSpellings",
             [](const fs::path& w, std::string&) {
               write_file(w / "a.tsv", "old");
               return std::vector<std::string>{"--trace=a.tsv", "--screen-dump=" + (w / "a.tsv").string()};
             },
             2, "are one file, named for two outputs",
             [](const fs::path& w, const Outcome&) { EXPECT_EQ(read_file(w / "a.tsv"), "old"); },
             {"a.tsv"}},
        Kind{"HardLinkOfOneFile",
             [](const fs::path& w, std::string&) {
               write_file(w / "a.tsv", "old");
               fs::create_hard_link(w / "a.tsv", w / "b.tsv");
               return std::vector<std::string>{"--trace=a.tsv", "--screen-dump=b.tsv"};
             },
             2, "\"b.tsv\" and \"a.tsv\" are one file", nullptr, {"a.tsv", "b.tsv"}},
        Kind{"SymlinkAndItsFile",
             [](const fs::path& w, std::string&) {
               write_file(w / "a.tsv", "old");
               fs::create_symlink("a.tsv", w / "c.tsv");
               return std::vector<std::string>{"--trace=a.tsv", "--screen-dump=c.tsv"};
             },
             2, "\"c.tsv\" and \"a.tsv\" are one file", nullptr, {"a.tsv", "c.tsv"}}));

// A UTF-8 name is shown as it is in a UTF-8 locale, and as escaped bytes in another.
TEST_F(OutputTargets, NamesAreShownInTheUsersCharacters) {
  const Outcome utf8 = run({{"--trace=nowhere/\u00FC.tsv"}, "C.UTF-8"});
  EXPECT_EQ(utf8.status, 2);
  EXPECT_NE(utf8.err.find("\"nowhere/\u00FC.tsv\""), std::string::npos) << utf8.err;
  const Outcome plain = run({{"--trace=nowhere/\u00FC.tsv"}, "C"});
  EXPECT_EQ(plain.status, 2);
  EXPECT_NE(plain.err.find("\"nowhere/\\xC3\\xBC.tsv\""), std::string::npos) << plain.err;
  const Outcome ending = run({{"--export=\u00FC.mp3"}, "C.UTF-8"});
  EXPECT_EQ(ending.err, "headless_fixture: --export: \"\u00FC.mp3\" must end in .wav or .flac (or .mid or .midi)\n");
  // Bytes that are no UTF-8 stay escaped in any locale.
  const Outcome bad = run({{"--trace=nowhere/\xFF.tsv"}, "C.UTF-8"});
  EXPECT_NE(bad.err.find("\"nowhere/\\xFF.tsv\""), std::string::npos) << bad.err;
}

// With standard output closed, descriptor 1 would go to whatever the run opens first.
TEST_F(OutputTargets, DashWithStandardOutputClosedIsRefused) {
  const Outcome r = run({{"--trace=-"}, "C.UTF-8", stdout_closed});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "headless_fixture: --trace: cannot write standard output: it is closed\n");
}

// The reader of standard output went away before the trace came (as `| head` does once it
// has its lines): the trace is dropped quietly, the rest is written, the run's own status.
TEST_F(OutputTargets, AReaderThatLeavesEndsTheTraceQuietly) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  ::close(pipe_fds[0]);
  const Outcome r = run({{"--trace=-", "--screen-dump=d.txt"}, "C.UTF-8", pipe_fds[1]});
  ::close(pipe_fds[1]);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  const std::string dump = read_file(work() / "d.txt");
  EXPECT_EQ(std::count(dump.begin(), dump.end(), '\n'), 51);
  EXPECT_EQ(names(), std::vector<std::string>{"d.txt"});
}

// Into a pipe as "-", and as /dev/stdout, whose link leads to the pipe (no file name at all).
TEST_F(OutputTargets, TraceIntoAPipeThroughHead) {
  for (const char* name : {"-", "/dev/stdout"}) {
    const Outcome r = run({{std::string("--trace=") + name}, "C.UTF-8", -1,
                           "\"$@\" | head -n 1; echo \"status ${PIPESTATUS[0]}\" >&2"});
    EXPECT_EQ(r.out, "293\tnote\t2711\t33\n") << name;
    EXPECT_EQ(r.err, "status 0\n") << name;
  }
}

// Standard output sent to a file (a log appended to): /dev/stdout and its spellings name
// the descriptor, as "-" does, not the file it is open on, which, replaced whole, lost
// what the log held and what was written to it after.
TEST_F(OutputTargets, DevStdoutIntoAFileIsWrittenStraightTo) {
  for (const char* name : {"/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"}) {
    const Outcome r = run({{std::string("--trace=") + name}, "C.UTF-8", -1,
                           "{ echo before; \"$@\"; echo after; }"});
    EXPECT_EQ(r.status, 0) << name << r.err;
    EXPECT_EQ(r.out, "before\n" + trace + "after\n") << name;
    EXPECT_EQ(names(), std::vector<std::string>{}) << name;
  }
}

TEST_F(OutputTargets, FifoWithAReaderGetsTheTrace) {
  const fs::path fifo = work() / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  // Open for reading first: the run finds its reader, and the trace (far less than a
  // pipe holds) waits in the pipe until it is read after the run.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  const Outcome r = run({{"--trace=pipe"}});
  EXPECT_EQ(r.status, 0) << r.err;
  std::string got;
  char buffer[4096];
  for (ssize_t n; (n = ::read(reader, buffer, sizeof buffer)) > 0;) got.append(buffer, static_cast<std::size_t>(n));
  ::close(reader);
  EXPECT_EQ(got, trace);
  EXPECT_TRUE(S_ISFIFO(mode_of(fifo)));
  EXPECT_EQ(names(), std::vector<std::string>{"pipe"});
}

// A reader that holds a FIFO open but stops reading: the run waits at its end, and an
// ending signal still ends it in order there, putting none of the other outputs in place.
TEST_F(OutputTargets, ASignalEndsTheWaitForASlowReader) {
  const fs::path fifo = work() / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  // One page holds less than a screen dump (4,000 bytes of cells, 4,000 of attributes).
  ASSERT_GE(::fcntl(reader, F_SETPIPE_SZ, 4096), 0);
  const RunSetup setup{{"--screen-dump=pipe", "--trace=t.tsv"}};
  const pid_t pid = start(setup);
  // Waits for the event itself: the pipe full, the writer waiting for room.
  int held = 0;
  for (int polls = 0; polls < 100'000 && held < 4096; ++polls) {
    ASSERT_EQ(::ioctl(reader, FIONREAD, &held), 0);
    if (held < 4096) ::usleep(1000);
  }
  ASSERT_EQ(held, 4096);
  ::kill(pid, SIGTERM);
  const Outcome r = wait_for(pid, setup);
  ::close(reader);
  EXPECT_EQ(r.status, 128 + SIGTERM);
  EXPECT_EQ(r.err, "headless_fixture: ended by SIGTERM\n");
  EXPECT_EQ(names(), std::vector<std::string>{"pipe"});
}

// A full disk while the export is written, on a small file system of its own in a private
// mount namespace: one line in our words, status 3, nothing left.
TEST_F(OutputTargets, AFullDiskIsToldInOurWordsAndLeavesNothing) {
  fs::create_directory(work() / "small");
  const std::string probe = "unshare -m sh -c 'mount -t tmpfs -o size=64k tmpfs " + (work() / "small").string() +
                            "' 2>/dev/null";
  if (std::system(probe.c_str()) != 0) GTEST_SKIP() << "no private mount namespace here (unshare -m)";
  // 2 s at 48 kHz are 288 kB of samples; the file system holds 64 kB.
  const Outcome r = run({{"--export=small/x.wav", "--trace=small/t.tsv"}, "C.UTF-8", -1,
                     "unshare -m sh -c 'mount -t tmpfs -o size=64k tmpfs small && "
                     "\"$0\" \"$@\"; s=$?; ls -A small >&2; exit $s' \"$@\""});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, "headless_fixture: cannot write \"small/x.wav\": no space left on device\n");
}

}  // namespace
