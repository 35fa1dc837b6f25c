/*
 * Builds the console report of a run-time error, throws the two exceptions that unwind a program,
 * and turns what leaves a run into a RunEnd. error_report takes its words from the message table
 * and its address from report_location, which hashes the source file's name. end_of_run and
 * end_of_outputs call what they are given inside a try block and map each kind of exception to a
 * status, a reason and a way of ending.
 */
#include "services/program_end.h"

#include <array>
#include <new>
#include <string_view>

#include "common/hex.h"
#include "common/path_name.h"
#include "platform/host.h"

namespace services {

namespace {

struct NumberedMessage {
  int number;
  std::string_view message;
};

// The count must match the rows: a spare entry would be zero-filled, and number 0 would then find
// an empty text.
constexpr std::array<NumberedMessage, 7> messages{{
    {2, "Syntax error"},
    {4, "Out of DATA"},
    {5, "Illegal function call"},
    {6, "Overflow"},
    {7, "Out of memory"},
    {13, "Type mismatch"},
    {14, "Out of string space"},
}};

// A source file's path as the compiler wrote it, with either separator.
constexpr std::string_view source_separators = "/\\";

// FNV-1a over 32 bits, folded to 16: depends only on the file's name, so the location
// survives rebuilds, moved checkouts and different build directories.
std::uint16_t name_hash(std::string_view name) {
  std::uint32_t hash = 2166136261u;
  for (const char c : name) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 16777619u;
  }
  // Both halves count towards the result: 0x12345678 folds to 0x1234 ^ 0x5678 = 0x444C.
  return static_cast<std::uint16_t>((hash >> 16) ^ (hash & 0xFFFFu));
}

// What a run or its outputs that found no memory say.
constexpr const char* out_of_memory = "out of memory";

}  // namespace

std::string_view error_message(int number) {
  for (const auto& entry : messages) {
    if (entry.number == number) return entry.message;
  }
  return "Unprintable error";
}

ReportLocation report_location(const CallSite& site) {
  const char* file = site.file_name();
  return ReportLocation{
      .segment = name_hash(common::base_name(file ? std::string_view(file) : std::string_view(),
                                             source_separators)),
      .offset = static_cast<std::uint16_t>(site.line()),
  };
}

std::string error_report(int number, std::string_view module_name, const CallSite& site) {
  const ReportLocation where = report_location(site);
  std::string report = "\r\n";
  report += error_message(number);
  report += " in module ";
  report += module_name;
  report += " at address ";
  common::append_hex(report, where.segment, 4);
  report += ':';
  common::append_hex(report, where.offset, 4);
  report += "\r\n";
  return report;
}

void raise_error(int number, const CallSite& site) { throw RunTimeError(number, site); }

void end_program() { throw ProgramEnded(); }

RunEnd end_of_run(const std::function<int()>& run) {
  try {
    // An empty `run` throws std::bad_function_call and so ends as an internal error.
    // std::bad_alloc is a std::exception too, so its handler has to stand before the general one.
    return {run(), {}, RunEnd::How::returned};
  } catch (const platform::RunStopped& stop) {
    return {stop.exit_status(), stop.what(), RunEnd::How::stopped};
  } catch (const platform::SetupFailed& e) {
    return {exit_status::setup, e.what(), RunEnd::How::failed};
  } catch (const std::bad_alloc&) {
    // In words: the exception's name tells a person nothing.
    return {exit_status::run_time_error, out_of_memory, RunEnd::How::failed};
  } catch (const std::exception& e) {
    return {exit_status::run_time_error, std::string("internal error: ") + e.what(), RunEnd::How::failed};
  }
}

RunEnd end_of_outputs(const std::function<void()>& write) {
  try {
    write();
    // RunEnd's defaults are the normal end: status 0, no reason, returned.
    return {};
  } catch (const platform::RunStopped& stop) {
    return {stop.exit_status(), stop.what(), RunEnd::How::stopped};
  } catch (const std::bad_alloc&) {
    return {exit_status::setup, out_of_memory, RunEnd::How::failed};
  } catch (const std::exception& e) {
    return {exit_status::setup, e.what(), RunEnd::How::failed};
  }
}

}  // namespace services
