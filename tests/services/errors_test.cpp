// The error table and the location text.
#include "services/errors.h"

#include <gtest/gtest.h>

TEST(ErrorText, KnownAndUnknownNumbers) {
  EXPECT_EQ(ErrorText(53), "File not found");
  EXPECT_EQ(ErrorText(62), "Input past end of file");
  EXPECT_EQ(ErrorText(75), "Path/File access error");
  EXPECT_EQ(ErrorText(1), "Unprintable error");
  EXPECT_EQ(ErrorText(77), "Unprintable error");
}

TEST(LocationText, FourUpperCaseHexDigitsEachSide) {
  EXPECT_EQ(LocationText({0x12AB, 0x00F}), "12AB:000F");
}
