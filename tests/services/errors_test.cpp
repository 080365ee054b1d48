// The error table and the location text.
#include "services/errors.h"

#include <gtest/gtest.h>

// Pins the text behind an error number, the turning of std::bad_alloc into a numbered RunFailure
// at a given step, and the segment:offset form of a location. Numbers 1 and 77 share one fallback
// text. A step that runs through hands back its own result, and a RunFailure it raises keeps its
// number and place.
TEST(ErrorText, KnownAndUnknownNumbers) {
  EXPECT_EQ(ErrorText(53), "File not found");
  EXPECT_EQ(ErrorText(62), "Input past end of file");
  EXPECT_EQ(ErrorText(75), "Path/File access error");
  EXPECT_EQ(ErrorText(1), "Unprintable error");
  EXPECT_EQ(ErrorText(77), "Unprintable error");
}

TEST(RaiseIfMemoryRunsOut, TurnsExhaustedMemoryIntoTheErrorAtTheStep) {
  constexpr Location Step{0x1200, 0x0014};
  struct Case {
    int Number;
    const char* Text;
  };
  for (Case c : {Case{ErrOutOfStringSpace, "Out of string space"},
                 Case{ErrOutOfMemory, "Out of memory"}}) {
    try {
      RaiseIfMemoryRunsOut(c.Number, Step, []() -> int { throw std::bad_alloc(); });
      // Reached when the call returns normally, so a swallowed bad_alloc fails the test instead of
      // passing unseen.
      ADD_FAILURE() << c.Text;
    } catch (const RunFailure& failure) {
      EXPECT_EQ(ErrorText(failure.Number), c.Text);
      EXPECT_EQ(LocationText(failure.Where), "1200:0014");
    }
  }
  EXPECT_EQ(RaiseIfMemoryRunsOut(ErrOutOfStringSpace, Step, [] { return 5; }), 5);
  // Any other failure of the step travels on as it was raised.
  try {
    RaiseIfMemoryRunsOut(ErrOutOfStringSpace, Step, [] { RaiseError(62, {0x1400, 0x0040}); });
    ADD_FAILURE();
  } catch (const RunFailure& failure) {
    EXPECT_EQ(failure.Number, 62);
    EXPECT_EQ(LocationText(failure.Where), "1400:0040");
  }
}

TEST(LocationText, FourUpperCaseHexDigitsEachSide) {
  EXPECT_EQ(LocationText({0x12AB, 0x00F}), "12AB:000F");
}
