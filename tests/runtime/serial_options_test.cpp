// The options of a serial port named as a file: each piece read, left empty or out, and the
// texts that are a bad file name, raised at the caller's step.
#include "runtime/serial_options.h"

#include <gtest/gtest.h>

#include <string>

#include "runtime/errors.h"
#include "tests/support.h"

namespace {

constexpr Location Here{0x1700, 0x0018};

struct OptionsRow {
  std::string Text;
  SerialOptions Options;
};

TEST(ReadSerialOptions, EachPieceOrThePortsOwnSetting) {
  const OptionsRow rows[] = {
      {"", {}},
      {"9600,N,8,1", {9600, 'N', 8, 1}},
      {"115200,e,7,2", {115200, 'E', 7, 2}},
      {"300,m,5", {300, 'M', 5, 0}},
      {",s", {0, 'S', 0, 0}},
      {",,6", {0, 0, 6, 0}},
      {",,,2", {0, 0, 0, 2}},
      {",o,,", {0, 'O', 0, 0}},
      // Up to seven digits, leading zeros among them; whether the port takes it is the host's.
      {"0009600", {9600, 0, 0, 0}},
      {"9601", {9601, 0, 0, 0}},
  };
  for (const OptionsRow& row : rows) {
    SCOPED_TRACE(row.Text);
    SerialOptions options = ReadSerialOptions(row.Text, Here);
    EXPECT_EQ(options.Speed, row.Options.Speed);
    EXPECT_EQ(options.Parity, row.Options.Parity);
    EXPECT_EQ(options.DataBits, row.Options.DataBits);
    EXPECT_EQ(options.StopBits, row.Options.StopBits);
  }
}

TEST(ReadSerialOptions, BadFileNames) {
  for (const char* text : {"9600,X", "9600,N,9,1", "9600,N,4", "9600,N,8,3", "9600,N,8,1,RS",
                           ",,,,", "fast", "12345678", "+9600", "9600 ", "9600,NN",
                           "9600,N,8,12"}) {
    SCOPED_TRACE(text);
    try {
      ReadSerialOptions(text, Here);
      ADD_FAILURE() << "read";
    } catch (const RunFailure& failure) {
      EXPECT_EQ(failure.Number, ErrBadFileName);
      EXPECT_EQ(LocationText(failure.Where), "1700:0018");
    }
  }
}

}  // namespace
