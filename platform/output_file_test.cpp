// Staged outputs on the two paths a file system allows: an unnamed file linked into place
// (nothing in the folder until the commit), and the hidden name renamed into place where
// there are no unnamed files (forced here with Staging::named). Both on the disk's file
// system and on a tmpfs; the ending asked block by block while writing.
#include "platform/output_file.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/host.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A folder of the test's own below `base`, removed at the end.
class Folder {
 public:
  explicit Folder(const fs::path& base) {
    std::string pattern = (base / "output_file-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~Folder() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  const fs::path& path() const { return path_; }
  std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(path_)) found.push_back(entry.path().filename());
    std::sort(found.begin(), found.end());
    return found;
  }

 private:
  fs::path path_;
};

OutputPlace place_of(const fs::path& path) {
  FoundPlace found = find_output_place(path.string(), false);
  if (!found.place) throw std::runtime_error(found.problem);
  return *found.place;
}

struct Way {
  const char* name;
  const char* base;  // the file system: the temporary folder or a tmpfs
  Staging staging;
};

void PrintTo(const Way& way, std::ostream* os) { *os << way.name; }

class StagedFiles : public testing::TestWithParam<Way> {
 protected:
  void SetUp() override {
    const Way& way = GetParam();
    const fs::path base = way.base[0] != '\0' ? fs::path(way.base) : fs::temp_directory_path();
    if (!fs::is_directory(base)) GTEST_SKIP() << base << " is not here";
    folder_ = std::make_unique<Folder>(base);
    ASSERT_FALSE(folder_->path().empty());
  }
  std::unique_ptr<Folder> folder_;
};

// Until the commit the folder holds only what was there: an unnamed file shows no name at
// all; the hidden name shows one. Afterwards the targets hold the new bytes, and nothing
// else is left.
TEST_P(StagedFiles, AppearWholeAtTheCommitAndLeaveNothingElse) {
  const Way& way = GetParam();
  const fs::path& dir = folder_->path();
  std::ofstream(dir / "old.txt") << "the old text";
  ::chmod((dir / "old.txt").c_str(), 0604);
  OutputFile made(place_of(dir / "new.txt"), {}, way.staging);
  OutputFile replaced(place_of(dir / "old.txt"), {}, way.staging);
  EXPECT_EQ(made.unnamed(), way.staging == Staging::unnamed);
  made.write_all("new bytes");
  replaced.write_all("replacing bytes");
  const std::vector<std::string> during = folder_->names();
  if (way.staging == Staging::unnamed) {
    EXPECT_EQ(during, std::vector<std::string>{"old.txt"});
  } else {
    EXPECT_EQ(during.size(), 3u) << "two hidden names beside old.txt";
  }
  made.close_staged(true);
  replaced.close_staged(true);
  OutputFile* files[] = {&made, &replaced};
  commit_outputs(files);
  EXPECT_EQ(read_all(dir / "new.txt"), "new bytes");
  EXPECT_EQ(read_all(dir / "old.txt"), "replacing bytes");
  struct stat info {};
  ASSERT_EQ(::stat((dir / "old.txt").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0604u) << "a replaced file keeps its mode";
  EXPECT_EQ(folder_->names(), (std::vector<std::string>{"new.txt", "old.txt"}));
}

// A file that cannot be put in place (a folder came under its name during the run) takes
// back the ones put in place before it: a new one goes, a replaced one comes back.
TEST_P(StagedFiles, OneThatCannotBePutInPlaceTakesTheOthersBack) {
  const Way& way = GetParam();
  const fs::path& dir = folder_->path();
  std::ofstream(dir / "old.txt") << "the old text";
  OutputFile made(place_of(dir / "new.txt"), {}, way.staging);
  OutputFile replaced(place_of(dir / "old.txt"), {}, way.staging);
  OutputFile blocked(place_of(dir / "late.txt"), {}, way.staging);
  for (OutputFile* f : {&made, &replaced, &blocked}) {
    f->write_all("new");
    f->close_staged(false);
  }
  fs::create_directory(dir / "late.txt");
  OutputFile* files[] = {&made, &replaced, &blocked};
  EXPECT_THROW(commit_outputs(files), std::runtime_error);
  EXPECT_EQ(read_all(dir / "old.txt"), "the old text");
  EXPECT_FALSE(fs::exists(dir / "new.txt"));
}

// Dropped unwritten (a run that failed or was ended), a staged file leaves nothing.
TEST_P(StagedFiles, OneNeverPutInPlaceLeavesNothing) {
  const fs::path& dir = folder_->path();
  {
    OutputFile dropped(place_of(dir / "new.txt"), {}, GetParam().staging);
    dropped.write_all(std::string(100'000, 'x'));
  }
  EXPECT_EQ(folder_->names(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Ways, StagedFiles,
                         testing::Values(Way{"UnnamedOnTheDisk", "", Staging::unnamed},
                                         Way{"NamedOnTheDisk", "", Staging::named},
                                         Way{"UnnamedOnTmpfs", "/dev/shm", Staging::unnamed},
                                         Way{"NamedOnTmpfs", "/dev/shm", Staging::named}),
                         [](const auto& info) { return std::string(info.param.name); });

// Asked for while a long output is written, the ending is heard within one block: at most
// one block more is written after it, however large the output.
TEST(OutputEnding, IsHeardWithinOneBlockOfALongWrite) {
  const std::string everything(64 * output_block, 'x');
  Folder folder(fs::temp_directory_path());
  constexpr off_t asked_at = 5 * output_block + 100;
  int fd = -1;
  const auto size_now = [&fd] {
    struct stat info {};
    ::fstat(fd, &info);
    return info.st_size;
  };
  OutputFile file(place_of(folder.path() / "long.txt"), OutputEnding{-1, [&] {
                    if (size_now() >= asked_at) throw RunStopped(143, "ended by SIGTERM");
                  }});
  fd = file.fd();
  try {
    file.write_all(everything);
    ADD_FAILURE() << "the ending was not heard";
  } catch (const RunStopped& stop) {
    EXPECT_EQ(stop.exit_status(), 143);
  }
  EXPECT_GE(size_now(), asked_at);
  EXPECT_LE(size_now(), asked_at + static_cast<off_t>(output_block));
}

// A large output dropped unwritten (a run ended by a signal) is let go of in the
// background, so the end does not wait while the file system frees it: its space still
// comes back.
TEST(OutputFileDropped, ALargeOneGivesItsSpaceBack) {
  const fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
  Folder folder(base);
  const auto free_bytes = [&] {
    struct statvfs info {};
    ::statvfs(folder.path().c_str(), &info);
    return static_cast<double>(info.f_bavail) * static_cast<double>(info.f_frsize);
  };
  const double before = free_bytes();
  {
    OutputFile dropped(place_of(folder.path() / "big.wav"));
    ASSERT_TRUE(dropped.unnamed());
    const std::string block(1 << 20, 'x');
    for (int i = 0; i < 80; ++i) dropped.write_all(block);
    EXPECT_LT(free_bytes(), before - 70e6);
  }
  bool back = false;
  for (int tries = 0; tries < 2000 && !back; ++tries) {
    back = free_bytes() > before - 10e6;
    if (!back) ::usleep(5000);
  }
  EXPECT_TRUE(back) << "80 MiB still taken";
  EXPECT_EQ(folder.names(), std::vector<std::string>{});
}

// Folders that take no file are found before a run: /proc and /sys as the kernel's own;
// a plain folder takes one and keeps nothing of the look.
TEST(CreationProblem, FoldersThatTakeNoFileAreNamed) {
  for (const char* name : {"/proc/x.svg", "/sys/x.mid"}) {
    SCOPED_TRACE(name);
    const FoundPlace found = find_output_place(name, false);
    if (!found.place) continue;  // refused already by the name's own look
    const std::string problem = creation_problem(*found.place);
    EXPECT_EQ(problem.rfind(std::string("cannot write \"") + name + "\": folder ", 0), 0u) << problem;
  }
  Folder folder(fs::temp_directory_path());
  EXPECT_EQ(creation_problem(place_of(folder.path() / "fine.txt")), "");
  EXPECT_EQ(folder.names(), std::vector<std::string>{});
}

}  // namespace
}  // namespace platform
