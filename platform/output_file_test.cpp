#include "platform/output_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace platform {
namespace {

// Sets LC_ALL for as long as it lives.
class Locale {
 public:
  explicit Locale(const char* value) {
    if (const char* old = std::getenv("LC_ALL")) previous_ = old;
    ::setenv("LC_ALL", value, 1);
  }
  ~Locale() {
    if (previous_) {
      ::setenv("LC_ALL", previous_->c_str(), 1);
    } else {
      ::unsetenv("LC_ALL");
    }
  }

 private:
  std::optional<std::string> previous_;
};

TEST(QuoteName, Utf8StaysInAUtf8LocaleAndIsEscapedElsewhere) {
  struct Case {
    const char* name;
    const char* in_utf8;
    const char* in_c;
  };
  const Case cases[] = {
      {"plain.txt", "\"plain.txt\"", "\"plain.txt\""},
      {"f\xC3\xBCr.tsv", "\"f\xC3\xBCr.tsv\"", "\"f\\xC3\\xBCr.tsv\""},          // ü
      {"\xE2\x99\xAB", "\"\xE2\x99\xAB\"", "\"\\xE2\\x99\\xAB\""},                // ♫
      {"\xF0\x9F\x8E\xB5", "\"\xF0\x9F\x8E\xB5\"", "\"\\xF0\\x9F\\x8E\\xB5\""},  // four bytes
      {"a\"b\\c", "\"a\\\"b\\\\c\"", "\"a\\\"b\\\\c\""},
      {"tab\there", "\"tab\\x09here\"", "\"tab\\x09here\""},
      {"\x7F", "\"\\x7F\"", "\"\\x7F\""},
      {"\xC2\x85", "\"\\xC2\\x85\"", "\"\\xC2\\x85\""},             // a C1 control
      {"\xC0\xAF", "\"\\xC0\\xAF\"", "\"\\xC0\\xAF\""},             // overlong
      {"\xED\xA0\x80", "\"\\xED\\xA0\\x80\"", "\"\\xED\\xA0\\x80\""},  // a surrogate
      {"\xC3", "\"\\xC3\"", "\"\\xC3\""},                           // cut short
      {"\xFF", "\"\\xFF\"", "\"\\xFF\""},
  };
  for (const Case& c : cases) {
    {
      Locale utf8("C.UTF-8");
      EXPECT_EQ(quote_name(c.name), c.in_utf8) << c.name;
    }
    {
      Locale plain("C");
      EXPECT_EQ(quote_name(c.name), c.in_c) << c.name;
    }
  }
  Locale spelt("de_DE.utf8");
  EXPECT_EQ(quote_name("\xC3\xBC"), "\"\xC3\xBC\"");
}

TEST(ErrorText, OurOwnLowerCaseWords) {
  EXPECT_EQ(error_text(ENOSPC), "no space left on device");
  EXPECT_EQ(error_text(EACCES), "permission denied");
  EXPECT_EQ(error_text(EFBIG), "file too large");
  EXPECT_EQ(error_text(EIO), "input/output error");
}

}  // namespace
}  // namespace platform
