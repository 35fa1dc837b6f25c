/*
 * Checks the error texts, the report's layout and address, the two exceptions that end a program,
 * and the mapping from exceptions to RunEnd. Expected addresses are put together from this file's
 * hashed name and from __LINE__, so renaming the file changes the expected segment, while moving a
 * test within it does no harm. The RunEnd tests pass in small functions that return or throw, so
 * no program or host is needed.
 */
#include "services/program_end.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <new>
#include <ostream>
#include <stdexcept>
#include <string>

#include "platform/host.h"
#include "tests/support/table_row.h"

namespace services {
namespace {

using MessageCase = test_support::TableRow<int, const char*>;

class ErrorMessage : public ::testing::TestWithParam<MessageCase> {};

// The last six rows lie below, between and above the known numbers, so a lookup that took the
// nearest entry would fail here.
TEST_P(ErrorMessage, IsTheFixedText) {
  EXPECT_EQ(error_message(GetParam().given), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Numbers, ErrorMessage,
    ::testing::Values(MessageCase{2, "Syntax error"}, MessageCase{4, "Out of DATA"},
                      MessageCase{5, "Illegal function call"}, MessageCase{6, "Overflow"},
                      MessageCase{7, "Out of memory"}, MessageCase{13, "Type mismatch"},
                      MessageCase{14, "Out of string space"},
                      // Numbers with no message of their own.
                      MessageCase{200, "Unprintable error"}, MessageCase{0, "Unprintable error"},
                      MessageCase{1, "Unprintable error"}, MessageCase{3, "Unprintable error"},
                      MessageCase{-5, "Unprintable error"},
                      MessageCase{32767, "Unprintable error"}));

// Pads to four upper-case digits, so 270 gives "010E". Line numbers up to 65535 fit the report's
// four places.
std::string hex4(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", value);
  return text;
}

// FNV-1a of "program_end_test.cpp", folded to 16 bits, worked out by hand.
constexpr unsigned this_file_segment = 0x0AE5;

TEST(ErrorReport, IsTwoLinesWithMessageModuleAndLocation) {
  // Counts on the call being on the very next line; a line put between them breaks the expected
  // offset.
  const unsigned line = __LINE__ + 1;
  const std::string report = error_report(5, "KESTRUNE", CallSite::current());
  EXPECT_EQ(report, "\r\nIllegal function call in module KESTRUNE at address " +
                        hex4(this_file_segment) + ":" + hex4(line) + "\r\n");
}

TEST(ErrorReport, UnknownNumberIsUnprintable) {
  const unsigned line = __LINE__ + 1;
  const std::string report = error_report(200, "MORVANTE", CallSite::current());
  EXPECT_EQ(report, "\r\nUnprintable error in module MORVANTE at address " +
                        hex4(this_file_segment) + ":" + hex4(line) + "\r\n");
}

// Two calls in one file share the segment and differ in the offset by the lines between them, here
// one.
TEST(ReportLocation, SegmentFromFileNameOffsetFromLine) {
  const unsigned first_line = __LINE__ + 1;
  const ReportLocation first = report_location(CallSite::current());
  const ReportLocation second = report_location(CallSite::current());
  EXPECT_EQ(first.segment, this_file_segment);
  EXPECT_EQ(second.segment, this_file_segment);
  EXPECT_EQ(first.offset, first_line);
  EXPECT_EQ(second.offset, first_line + 1);
}

TEST(RaiseError, ThrowsTheNumberAndTheCallersSite) {
  // Two lines on, because `try {` stands between this line and the call.
  const unsigned line = __LINE__ + 2;
  try {
    // The defaulted site is evaluated where the call is written, so it holds this line and not one
    // in the header or in raise_error's own body.
    raise_error(13);
    FAIL() << "raise_error returned";
  } catch (const RunTimeError& error) {
    EXPECT_EQ(error.number(), 13);
    EXPECT_EQ(error.site().line(), line);
    EXPECT_EQ(report_location(error.site()).segment, this_file_segment);
  }
}

TEST(EndProgram, ThrowsProgramEnded) { EXPECT_THROW(end_program(), ProgramEnded); }

// Every front end reads a run's end the same way: what the run throws, to a status, a
// reason, and whether its outputs are still to be written.
TEST(RunEnd, EachWayARunEndsHasItsStatusAndReason) {
  using How = RunEnd::How;
  // A function that only throws needs its `-> int` written out: its return type would otherwise be
  // deduced as void, which does not convert to std::function<int()>.
  struct Case {
    const char* what;
    std::function<int()> run;
    int status;
    std::string reason;
    How how;
  };
  const Case cases[] = {
      {"a normal end", [] { return 0; }, 0, "", How::returned},
      {"an error report", [] { return 1; }, 1, "", How::returned},
      {"a signal", []() -> int { throw platform::RunStopped(143, "ended by SIGTERM"); }, 143, "ended by SIGTERM",
       How::stopped},
      {"a key script spent", []() -> int { throw platform::RunStopped(4, "headless run ended"); }, 4,
       "headless run ended", How::stopped},
      {"no sound device", []() -> int { throw platform::SetupFailed("no sound device"); }, 3, "no sound device",
       How::failed},
      {"anything else", []() -> int { throw std::logic_error("broken"); }, 1, "internal error: broken",
       How::failed},
      // Said in words: "internal error: std::bad_alloc" tells a person nothing.
      {"no memory left", []() -> int { throw std::bad_alloc(); }, 1, "out of memory", How::failed},
  };
  for (const Case& c : cases) {
    // Names the row in a failure message, since all rows share the same three checks.
    SCOPED_TRACE(c.what);
    const RunEnd end = end_of_run(c.run);
    EXPECT_EQ(end.status, c.status);
    EXPECT_EQ(end.reason, c.reason);
    EXPECT_EQ(end.how, c.how);
  }
}

// At the end a plain failure is an output that could not be written: a set-up failure.
TEST(RunEnd, AnOutputThatCannotBeWrittenIsASetUpFailure) {
  EXPECT_EQ(end_of_outputs([] {}).status, 0);
  // The reason is the exception's text alone; end_of_run would put "internal error: " before it
  // and give status 1.
  const RunEnd failed = end_of_outputs([] { throw std::runtime_error("cannot write \"x.wav\": no space"); });
  EXPECT_EQ(failed.status, 3);
  EXPECT_EQ(failed.reason, "cannot write \"x.wav\": no space");
  EXPECT_EQ(failed.how, RunEnd::How::failed);
  // The words are the same as for a run out of memory, but the status is 3 where end_of_run gives
  // 1.
  const RunEnd no_memory = end_of_outputs([] { throw std::bad_alloc(); });
  EXPECT_EQ(no_memory.status, 3);
  EXPECT_EQ(no_memory.reason, "out of memory");
  // A stop keeps its own status, 128 + 2 for this signal, and is not turned into a set-up failure.
  const RunEnd stopped = end_of_outputs([] { throw platform::RunStopped(130, "ended by SIGINT"); });
  EXPECT_EQ(stopped.status, 130);
  EXPECT_EQ(stopped.how, RunEnd::How::stopped);
}

}  // namespace
}  // namespace services
