// The dry run's verdicts, flags and the text of its rows, table and CSV alike.
#include "sweep/report.h"

#include <gtest/gtest.h>

#include "services/errors.h"
#include "sweep/calendar.h"

namespace {

// The mode words switch on "X", so these settings lock and do not delete. Level 10 is the highest
// level still examined, and zero grace days put the dividing line at the judged day itself.
SweepConfig LockOnlyConfig() {
  SweepConfig config;
  config.BbsDirectory = "C:\\TRIBBS\\";
  config.MaxSweepLevel = 10;
  config.GraceDays = 0;
  config.DeleteMode = "NO";
  config.LockMode = "X";
  return config;
}

// Record 3 has base (3 - 1) * 256 = 512. The lock word starts at 0 and the delete word at 1, so a
// test can tell a word that was written from one left as it was.
ReportRow Judge(const Text& expiry, std::int16_t level = 10) {
  return JudgeUser(3, expiry, level, 0, 1, LockOnlyConfig(), DayNumberOfDate("03-14-2026", 0));
}

// Rows for the formatting tests are filled in by hand, so a change in how JudgeUser decides cannot
// disturb the expected text. The delete words are not set here and print as 0.
ReportRow ExpiredRow(std::int64_t number, const Text& expiry) {
  ReportRow row;
  row.RecordNumber = number;
  row.RecordBase = (number - 1) * 256;
  row.Level = 10;
  row.ExpiryText = expiry;
  row.Outcome = Verdict::Expired;
  row.NewLockWord = 1;
  return row;
}

}  // namespace

// A backslash is doubled so that a real one can't be mistaken for the start of an escape. Quotes
// stay as they are, because quoting is left to the table and CSV code.
TEST(VisibleText, ControlBytesAndBackslashesReadBack) {
  struct Case {
    Text Bytes;
    Text Visible;
  };
  // The NUL case gives its length of 8, since a plain literal would end at the first zero byte.
  const Case cases[] = {
      {"12/31/95", "12/31/95"},
      {"1/5/96  ", "1/5/96  "},
      {Text("1/5/96\0\0", 8), "1/5/96\\x00\\x00"},
      {"\t\r\n\x1A", "\\x09\\x0D\\x0A\\x1A"},
      {"\x7F\xA5\xFF", "\\x7F\\xA5\\xFF"},
      {"a\\b\"c", "a\\\\b\"c"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(VisibleText(c.Bytes), c.Visible) << c.Visible;
  // With false as second argument the backslashes stay single, but the control byte is still
  // written as \x01.
  EXPECT_EQ(EscapedText("C:\\TRIBBS\\\x01", false), "C:\\TRIBBS\\\\x01");
}

// The February dates pin the century rule: 2000 divides by 400 and has a 29th, 1900 does not. Year
// 0001 is the lowest accepted, and even one trailing blank makes the text fail.
TEST(IsCalendarDate, OnlyRealDatesInTheFixedForm) {
  for (const char* good : {"03-14-2026", "02-29-2024", "02-29-2000", "12-31-1999", "01-01-0001"}) {
    EXPECT_TRUE(IsCalendarDate(good)) << good;
  }
  for (const char* bad : {"02-29-2026", "02-29-1900", "13-01-2026", "00-10-2026", "04-31-2026",
                          "3-14-2026", "03/14/2026", "03-14-26", "03-14-2026 ", "0a-14-2026",
                          "01-01-0000", ""}) {
    EXPECT_FALSE(IsCalendarDate(bad)) << bad;
  }
}

TEST(JudgeUser, VerdictWordsAndFlagsAsTheSweepSeesThem) {
  struct Case {
    Text Expiry;
    std::int16_t Level;
    Verdict Outcome;
    bool Blank, Unreadable, Nineties;
  };
  // The level is tested first, so level 11 is exempt even with the text that would otherwise stop
  // the sweep. An unreadable date still gets a verdict, Expired or Current, and the flag only
  // reports it. "12/31/95" is Current in 2026 because its year is not taken as 1995, which is what
  // the nineties flag points out.
  const Case cases[] = {
      {"01/01/26", 10, Verdict::Expired, false, false, false},
      {"03/14/26", 10, Verdict::Current, false, false, false},  // today itself has not run out
      {"03/13/26", -1, Verdict::Expired, false, false, false},
      {"12/31/26", 10, Verdict::Current, false, false, false},
      {"01/01/26", 11, Verdict::Exempt, false, false, false},
      {"        ", 11, Verdict::Exempt, false, false, false},  // never examined, never flagged
      {"        ", 10, Verdict::Expired, true, false, false},
      {Text(8, '\0'), 10, Verdict::Expired, true, false, false},
      {"", 10, Verdict::Expired, true, false, false},
      {"1/5/26  ", 10, Verdict::Expired, false, false, false},
      {"  1/5/26", 10, Verdict::Expired, false, false, false},
      {"1-5-26  ", 10, Verdict::Expired, false, true, false},  // the day reads as -9
      {Text("1/5/26\0\0", 8), 10, Verdict::Expired, false, true, false},
      {"ab/cd/ef", 10, Verdict::Expired, false, true, false},
      {"13/01/25", 10, Verdict::Expired, false, true, false},
      {"12/31/95", 10, Verdict::Current, false, false, true},
      {"1-5-96  ", 10, Verdict::Current, false, true, true},
      {"%1/01/26", 10, Verdict::Stops, false, false, false},
      {"%1/01/26", 11, Verdict::Exempt, false, false, false},
  };
  for (const Case& c : cases) {
    ReportRow row = Judge(c.Expiry, c.Level);
    // The expiry goes through VisibleText so that a failing case with zero bytes still prints in
    // full.
    SCOPED_TRACE(VisibleText(c.Expiry) + " level " + std::to_string(c.Level));
    EXPECT_EQ(row.Outcome, c.Outcome);
    EXPECT_EQ(row.BlankExpiry, c.Blank);
    EXPECT_EQ(row.UnreadableExpiry, c.Unreadable);
    EXPECT_EQ(row.NinetiesExpiry, c.Nineties);
  }
}

TEST(JudgeUser, WordsWrittenFollowTheModes) {
  ReportRow row = Judge("01/01/26");
  EXPECT_EQ(row.RecordBase, 512);
  EXPECT_EQ(row.DeleteWord, 1);
  EXPECT_EQ(row.NewLockWord, 1);
  EXPECT_EQ(row.NewDeleteWord, 0);  // delete mode off writes 0 over the 1
  // The modes are now swapped, and the lower-case "x" shows that the letter's case counts: locking
  // is off and its word becomes 0, while deletion is on and its word becomes 1.
  SweepConfig config = LockOnlyConfig();
  config.LockMode = "x";
  config.DeleteMode = "X";
  row = JudgeUser(1, "01/01/26", 0, 0, 0, config, DayNumberOfDate("03-14-2026", 0));
  EXPECT_EQ(row.NewLockWord, 0);
  EXPECT_EQ(row.NewDeleteWord, 1);
}

TEST(FormatTable, ColumnsAlignedAndTrailingBlanksDropped) {
  ReportRow blank = ExpiredRow(12, "        ");
  blank.BlankExpiry = true;
  ReportRow stops;
  stops.RecordNumber = 1234;
  stops.RecordBase = 1233 * 256;
  // The lowest 16-bit value is six characters wide, one more than the heading "Level", so it
  // forces that column to grow.
  stops.Level = -32768;
  stops.ExpiryText = "%1/01/26";
  stops.Outcome = Verdict::Stops;
  // The zero byte shows as four characters, which makes this the widest expiry in the table.
  ReportRow nineties = ExpiredRow(7, Text("1-5-96\0", 7));
  nineties.Outcome = Verdict::Current;
  nineties.UnreadableExpiry = true;
  nineties.NinetiesExpiry = true;
  // Column widths come from the widest entry, heading included; numbers are set to the right and
  // texts to the left. Rows that are not expired leave both new words blank, and a row without
  // flags ends straight after its last number.
  EXPECT_EQ(FormatTable({ExpiredRow(1, "01/01/26"), blank, stops, nineties}),
            "Record  Offset   Level  Expiry        Lock  Delete  Verdict  New lock  New delete"
            "  Flags\n"
            "     1       0      10  \"01/01/26\"       0       0  expired         1           0\n"
            "    12    2816      10  \"        \"       0       0  expired         1           0"
            "  blank\n"
            "  1234  315648  -32768  \"%1/01/26\"       0       0  stops"
            "                          Type mismatch\n"
            "     7    1536      10  \"1-5-96\\x00\"     0       0  current"
            "                        unreadable, 1990s\n");
  // With no rows the headings alone set the widths, so Level is back to five characters.
  EXPECT_EQ(FormatTable({}),
            "Record  Offset  Level  Expiry  Lock  Delete  Verdict  New lock  New delete  Flags\n");
}

TEST(FormatCsv, HeaderThenOneLinePerRowQuotedWhereNeeded) {
  // One expiry holds a comma, a quote and a control byte: the first two make the field quoted, the
  // inner quote is doubled, and the control byte is escaped as in the table.
  ReportRow odd = ExpiredRow(2, "a,b\"c\x01  ");
  odd.UnreadableExpiry = true;
  odd.NinetiesExpiry = true;
  ReportRow current = ExpiredRow(3, "12/31/26");
  current.Outcome = Verdict::Current;
  // The flags field is quoted too, because two flags are joined with a comma. The current row
  // keeps its empty fields, so the column count stays the same.
  EXPECT_EQ(FormatCsv({ExpiredRow(1, "01/01/26"), odd, current}),
            "record,offset,level,expiry,lock,delete,verdict,new_lock,new_delete,flags\n"
            "1,0,10,01/01/26,0,0,expired,1,0,\n"
            "2,256,10,\"a,b\"\"c\\x01  \",0,0,expired,1,0,\"unreadable, 1990s\"\n"
            "3,512,10,12/31/26,0,0,current,,,\n");
}

TEST(FormatTotals, TheRunLogCountsOrWhereTheSweepStops) {
  ReportTotals totals;
  totals.RecordCount = 250;
  totals.CheckedCount = 250;
  totals.LockedCount = 42;
  EXPECT_EQ(FormatTotals(totals),
            "Run log totals: deleted 0, locked out 42; records checked 250 of 250\n");
  // The same totals now describe a sweep that stops. The checked count of 17 serves both as the
  // stopping record and as the number checked, and the flagged part appears now that its count is
  // above zero.
  totals.FlaggedUnlisted = 3;
  totals.CheckedCount = 17;
  totals.Stops = true;
  EXPECT_EQ(FormatTotals(totals),
            "The sweep stops at record 17 with \"Type mismatch\" (exit status 13) and writes no"
            " run log entry; before it: deleted 0, locked out 42; records checked 17 of 250;"
            " flagged but not marked 3 (see --all)\n");
}

TEST(FormatHeading, NamesTheFileTheDayAndTheSettings) {
  EXPECT_EQ(FormatHeading(LockOnlyConfig(), "03-14-2026", 250),
            "C:\\TRIBBS\\MWORK\\USERS.DAT as of 03-14-2026: 250 records; levels up to 10,"
            " grace days 0; lock on, delete off\n");
  // A fractional grace prints as -1.5 while a whole one prints without a decimal point, and a
  // count of 1 takes the singular "record".
  SweepConfig config = LockOnlyConfig();
  config.GraceDays = -1.5f;
  config.LockMode = "x";
  EXPECT_EQ(FormatHeading(config, "12-31-1999", 1),
            "C:\\TRIBBS\\MWORK\\USERS.DAT as of 12-31-1999: 1 record; levels up to 10,"
            " grace days -1.5; lock off, delete off\n");
}
