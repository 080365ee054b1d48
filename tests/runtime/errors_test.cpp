// The error table and the location text.
#include "runtime/errors.h"

#include <gtest/gtest.h>

#include <vector>

// Every number and its text, written out here: the end-to-end tests name a failure by its text
// and take its number from the program's own table, which this keeps honest.
TEST(ErrorText, KnownAndUnknownNumbers) {
  struct Row {
    int Number;
    const char* Text;
  };
  for (const Row& row : std::vector<Row>{
           {5, "Illegal function call"}, {6, "Overflow"}, {7, "Out of memory"},
           {13, "Type mismatch"}, {14, "Out of string space"}, {24, "Device timeout"},
           {25, "Device fault"}, {27, "Out of paper"}, {53, "File not found"},
           {54, "Bad file mode"}, {55, "File already open"}, {57, "Device I/O error"},
           {61, "Disk full"}, {62, "Input past end of file"}, {64, "Bad file name"},
           {67, "Too many files"}, {68, "Device unavailable"}, {70, "Permission denied"},
           {71, "Disk not ready"}, {72, "Disk-media error"}, {75, "Path/File access error"},
           {76, "Path not found"}, {1, "Unprintable error"}, {77, "Unprintable error"},
       }) {
    EXPECT_EQ(ErrorText(row.Number), row.Text) << row.Number;
  }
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
