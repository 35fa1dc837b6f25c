// Whole-program runs on the headless host for the programs' tests: a program, a key
// script and dump times in; exit status, the tone trace and the screens out.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/headless/headless_host.h"
#include "platform/host.h"
#include "services/runtime.h"
#include "tests/support/test_support.h"

namespace program_run {

/// One line of the tone trace.
struct TraceLine {
  std::uint64_t tick = 0;
  enum class Kind { note, gap, stop } kind = Kind::stop;
  std::uint16_t divisor = 0;
  std::uint16_t length = 0;
};

/// A screen dump read back: 25 rows of UTF-8 text, 25 rows of hex attributes, the cursor.
struct Dump {
  std::vector<std::string> rows;        // 25 lines of 80 characters each, as UTF-8
  std::vector<std::string> attributes;  // 25 lines of 160 hex digits
  std::string cursor;                   // e.g. "cursor 23 1 shown"

  /// The two hex digits of the attribute at row, column (both from 1).
  std::string attribute(int row, int column) const {
    return attributes.at(row - 1).substr(static_cast<std::size_t>(column - 1) * 2, 2);
  }
};

struct Result {
  int status = -1;
  std::vector<TraceLine> trace;
  std::vector<Dump> dumps;  // in the order of the requested times
  Dump final_screen;
  std::uint64_t end_period = 0;  // virtual time when the program had ended
  std::string console;
};

/// Virtual time of `seconds`, in timer periods.
inline std::uint64_t at_seconds(double seconds) {
  return static_cast<std::uint64_t>(seconds * static_cast<double>(platform::timer_hz));
}
/// Virtual time of playback tick `tick`.
inline std::uint64_t at_tick(std::uint64_t tick) { return tick * platform::playback_tick_periods; }

inline platform::headless::ScriptedKey key_at(std::uint64_t at, std::uint8_t character,
                                              std::uint8_t scan) {
  platform::KeyEvent event;
  event.kind = platform::KeyEvent::Kind::keystroke;
  event.character = character;
  event.scan = scan;
  return {at, event};
}
/// F1 to F10 give no character and the scan codes 59 to 68.
inline platform::headless::ScriptedKey function_key_at(std::uint64_t at, int number) {
  return key_at(at, 0, static_cast<std::uint8_t>(58 + number));
}

using test_support::read_file;

inline std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

inline Dump parse_dump(const std::string& text) {
  const std::vector<std::string> lines = split_lines(text);
  Dump dump;
  if (lines.size() != 51) return dump;
  dump.rows.assign(lines.begin(), lines.begin() + 25);
  dump.attributes.assign(lines.begin() + 25, lines.begin() + 50);
  dump.cursor = lines[50];
  return dump;
}

inline std::vector<TraceLine> parse_trace(const std::string& text) {
  std::vector<TraceLine> trace;
  for (const std::string& line : split_lines(text)) {
    std::istringstream in(line);
    TraceLine entry;
    std::string kind;
    in >> entry.tick >> kind;
    if (kind == "stop") {
      entry.kind = TraceLine::Kind::stop;
    } else {
      entry.kind = kind == "note" ? TraceLine::Kind::note : TraceLine::Kind::gap;
      in >> entry.divisor >> entry.length;
    }
    trace.push_back(entry);
  }
  return trace;
}

/// Runs `program` headless with the key script, dumping the screen at each of `dump_at`.
inline Result run(const services::Program& program,
                  std::vector<platform::headless::ScriptedKey> keys,
                  const std::vector<std::uint64_t>& dump_at = {}) {
  const test_support::ScratchDir scratch("program_run");
  const std::filesystem::path& folder = scratch.path();
  platform::headless::HeadlessConfig config;
  config.keys = std::move(keys);
  config.trace_path = (folder / "trace.tsv").string();
  for (std::size_t i = 0; i < dump_at.size(); ++i) {
    config.dumps.push_back({(folder / ("dump" + std::to_string(i) + ".txt")).string(),
                            dump_at[i]});
  }
  config.dumps.push_back({(folder / "final.txt").string(), std::nullopt});
  Result result;
  config.console_capture = &result.console;
  {
    platform::headless::HeadlessHost host(config);
    try {
      result.status = services::run_program(host, program);
    } catch (const platform::RunStopped& stopped) {
      result.status = stopped.exit_status();
    }
    result.end_period = host.now();
    host.finish();
  }
  result.trace = parse_trace(read_file(folder / "trace.tsv"));
  for (std::size_t i = 0; i < dump_at.size(); ++i) {
    result.dumps.push_back(parse_dump(read_file(folder / ("dump" + std::to_string(i) + ".txt"))));
  }
  result.final_screen = parse_dump(read_file(folder / "final.txt"));
  return result;
}

/// Runs a built program binary with `arguments`; returns its exit status.
inline int run_binary(const std::string& name, const std::string& arguments) {
  const std::string command = test_support::program_path(name) + " " + arguments + " >/dev/null 2>&1";
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

/// A row of the screen as UTF-8: `text` placed from `column` in an otherwise blank row.
inline std::string row_with(int column, const std::string& text, int text_cells) {
  return std::string(static_cast<std::size_t>(column - 1), ' ') + text +
         std::string(static_cast<std::size_t>(80 - (column - 1) - text_cells), ' ');
}

/// `count` copies of a UTF-8 character.
inline std::string repeated(const std::string& character, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += character;
  return text;
}

inline const std::string full_block = "\u2588";       // code page 437 code 219
inline const std::string left_half_block = "\u258C";  // code page 437 code 221

/// The trace starts with `expected`, line for line.
inline void expect_entries(const std::vector<TraceLine>& trace,
                           const std::vector<TraceLine>& expected) {
  ASSERT_GE(trace.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE("trace line " + std::to_string(i + 1));
    EXPECT_EQ(trace[i].tick, expected[i].tick);
    EXPECT_EQ(trace[i].kind, expected[i].kind);
    EXPECT_EQ(trace[i].divisor, expected[i].divisor);
    EXPECT_EQ(trace[i].length, expected[i].length);
  }
}

/// Every cell, attribute and the cursor line as expected.
inline void expect_screen(const Dump& actual, const Dump& expected) {
  ASSERT_EQ(actual.rows.size(), 25u);
  for (int row = 0; row < 25; ++row) {
    EXPECT_EQ(actual.rows[row], expected.rows[row]) << "row " << row + 1;
    EXPECT_EQ(actual.attributes[row], expected.attributes[row]) << "attributes of row " << row + 1;
  }
  EXPECT_EQ(actual.cursor, expected.cursor);
}

/// Runs the built program `name` with `options` and a trace and a screen dump (at the end,
/// or at `dump_at`, e.g. "@1") of its own, and checks that it ends with status 0, that the
/// trace is `expected` line for line and no more, and that the dump shows `screen`.
inline void expect_binary_run(const std::string& name, const std::string& options,
                              const std::string& dump_at, const std::vector<TraceLine>& expected,
                              const Dump& screen) {
  const test_support::ScratchDir scratch;
  const std::string trace = (scratch.path() / "t.tsv").string();
  const std::string dump = (scratch.path() / "s.txt").string();
  ASSERT_EQ(run_binary(name, options + " --trace=" + trace + " --screen-dump=" + dump + dump_at), 0);
  const std::vector<TraceLine> lines = parse_trace(read_file(trace));
  expect_entries(lines, expected);
  EXPECT_EQ(lines.size(), expected.size());
  expect_screen(parse_dump(read_file(dump)), screen);
}

}  // namespace program_run
