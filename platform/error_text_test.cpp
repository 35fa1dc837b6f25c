/*
 * Pins the exact words for four errno values; the slash in EIO's text comes after the second
 * character, so its capital is still lowered.
 */
#include "platform/error_text.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace platform {
namespace {

TEST(ErrorText, OurOwnLowerCaseWords) {
  EXPECT_EQ(error_text(ENOSPC), "no space left on device");
  EXPECT_EQ(error_text(EACCES), "permission denied");
  EXPECT_EQ(error_text(EFBIG), "file too large");
  EXPECT_EQ(error_text(EIO), "input/output error");
}

}  // namespace
}  // namespace platform
