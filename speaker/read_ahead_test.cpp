#include "speaker/read_ahead.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <string>
#include <utility>
#include <vector>

namespace speaker {
namespace {

// A line's notes that say which line they are: line i holds i % 7 notes, note j of it
// numbered (i + j) % 84 + 1, its length i % 64 + 1.
std::vector<PlannedNote> notes_of_line(int i) {
  std::vector<PlannedNote> notes(static_cast<std::size_t>(i % 7));
  for (std::size_t j = 0; j < notes.size(); ++j) {
    notes[j].note = static_cast<std::uint8_t>((i + static_cast<int>(j)) % 84 + 1);
    notes[j].length = static_cast<std::uint8_t>(i % 64 + 1);
  }
  return notes;
}

std::string text_of_line(int i) { return "line " + std::to_string(i) + std::string(static_cast<std::size_t>(i % 50), 'x'); }

// What a taker was handed, one entry a line.
struct Taken {
  std::vector<std::string> lines;
  void text(std::string_view t) { lines.push_back("text " + std::string(t)); }
  void notes(std::span<const PlannedNote> notes) {
    std::string s = "notes";
    for (const PlannedNote& n : notes) s += " " + std::to_string(n.note) + "/" + std::to_string(n.length);
    lines.push_back(s);
  }
};

// A pipe standing in for a host's signal pipe.
struct Pipe {
  int fds[2] = {-1, -1};
  Pipe() { EXPECT_EQ(::pipe(fds), 0); }
  ~Pipe() {
    ::close(fds[0]);
    ::close(fds[1]);
  }
  void ring() const { ASSERT_EQ(::write(fds[1], "x", 1), 1); }
};

void take_all(ReadAhead& ahead, int ending_fd, Taken& taken, const std::function<void()>& check) {
  ahead.each(
      ending_fd, check, [&taken](std::string_view t) { taken.text(t); },
      [&taken](std::span<const PlannedNote> n) { taken.notes(n); });
}

TEST(ReadAhead, EveryLineComesOnceInOrderWhateverTheRingHolds) {
  // Many more lines than the ring holds, text and notes mixed, of many sizes: the maker
  // waits for room over and over, the taker for lines, and each slot is used again.
  constexpr int lines = 5'000;
  Taken expected;
  for (int i = 0; i < lines; ++i) {
    if (i % 3 == 0) {
      expected.text(text_of_line(i));
    } else {
      const std::vector<PlannedNote> n = notes_of_line(i);
      expected.notes(n);
    }
  }
  // Rings of so many lines and notes: the last ones fill with notes before a quarter of
  // their lines wait, and some lines are longer than the whole ring's notes.
  const std::vector<std::pair<std::size_t, std::size_t>> rings = {{2, 32'768}, {5, 32'768}, {64, 32'768},
                                                                  {1'024, 32'768}, {1'024, 16}, {1'024, 4}};
  for (const auto& [ring, ring_notes] : rings) {
    SCOPED_TRACE("a ring of " + std::to_string(ring) + " lines, " + std::to_string(ring_notes) + " notes");
    Pipe ending;
    ReadAhead ahead(
        [](ReadAhead::Maker& maker) {
          for (int i = 0; i < lines; ++i) {
            if (i % 3 == 0) {
              maker.text(text_of_line(i));
            } else {
              maker.notes(notes_of_line(i));
            }
          }
        },
        ring, ring_notes);
    Taken taken;
    take_all(ahead, ending.fds[0], taken, [] { FAIL() << "no signal came, yet the ending was looked at"; });
    ASSERT_EQ(taken.lines.size(), expected.lines.size());
    EXPECT_EQ(taken.lines, expected.lines);
  }
}

TEST(ReadAhead, WhatTheMakingThrowsComesAfterTheLinesMadeBeforeIt) {
  // As a file broken half-way: what was made before the fault is handed over first, then
  // the fault itself, its kind and words kept.
  for (const int before : {0, 1, 3, 200}) {
    SCOPED_TRACE(std::to_string(before) + " lines before the fault");
    ReadAhead ahead(
        [before](ReadAhead::Maker& maker) {
          for (int i = 0; i < before; ++i) maker.text(text_of_line(i));
          throw std::range_error("broken at byte 42");
        },
        8);
    Taken taken;
    try {
      take_all(ahead, -1, taken, [] {});
      FAIL() << "the fault was not thrown";
    } catch (const std::range_error& e) {
      EXPECT_STREQ(e.what(), "broken at byte 42");
    }
    EXPECT_EQ(taken.lines.size(), static_cast<std::size_t>(before));
  }
}

TEST(ReadAhead, ATakerThatStopsEndsTheMakingWhereverItIs) {
  // The run ends (a signal, a failure) while the maker is far ahead and waits for room,
  // or is making lines, or reads on without making any: each ends, and the thread is
  // joined, whatever the maker was doing. A maker that did not end would hang here.
  struct Case {
    const char* what;
    std::function<void(ReadAhead::Maker&)> make;
  };
  // The lines the first case's maker has begun: past the ring's 4, it waits for room.
  std::atomic<int> begun{0};
  const std::vector<Case> cases = {
      {"endless lines", [&begun](ReadAhead::Maker& maker) {
         for (int i = 0;; ++i) {
           ++begun;
           maker.notes(notes_of_line(i));
         }
       }},
      {"endless reading between lines", [](ReadAhead::Maker& maker) {
         maker.text("the first");
         for (;;) maker.check();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int handed = 0;
    {
      ReadAhead ahead(c.make, 4);
      Pipe ending;
      EXPECT_THROW(ahead.each(
                       ending.fds[0], [] { throw std::logic_error("ended by a signal"); },
                       [&](std::string_view) {
                         ++handed;
                         ending.ring();
                       },
                       [&](std::span<const PlannedNote>) {
                         ++handed;
                         // The run fails at its first line, once the maker waits for room.
                         while (begun < 5) std::this_thread::yield();
                         throw std::logic_error("the run failed");
                       }),
                   std::logic_error);
    }
    EXPECT_GE(handed, 1);
  }
}

TEST(ReadAhead, AnEndingIsHeardWhileNoLineComes) {
  // The maker reads on and on with nothing to hand over (a long stretch of a file that
  // the voice does not keep): the taker, waiting, still hears the ending when it comes.
  Pipe ending;
  ReadAhead ahead([](ReadAhead::Maker& maker) {
    for (;;) maker.check();
  });
  struct Ended {};
  int looked = 0;
  ending.ring();
  Taken taken;
  EXPECT_THROW(take_all(ahead, ending.fds[0], taken,
                        [&looked] {
                          ++looked;
                          throw Ended{};
                        }),
               Ended);
  EXPECT_EQ(looked, 1);
  EXPECT_TRUE(taken.lines.empty());
}

TEST(ReadAhead, AMakingWithNoLinesEndsTheTakingAtOnce) {
  ReadAhead ahead([](ReadAhead::Maker&) {});
  Taken taken;
  take_all(ahead, -1, taken, [] {});
  EXPECT_TRUE(taken.lines.empty());
}

}  // namespace
}  // namespace speaker
