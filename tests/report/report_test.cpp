// The dry run's verdicts, flags and the text of its rows, table, CSV and JSON alike.
#include "report/report_format.h"
#include "report/report_json.h"
#include "report/report_judge.h"
#include "report/report_lint.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>
#include <vector>

#include "host/host_calls.h"
#include "report/report.h"
#include "report/report_check.h"
#include "runtime/errors.h"
#include "sweep/calendar.h"
#include "sweep/user_file.h"
#include "tests/allocation_count.h"
#include "tests/support.h"

namespace {

// The baseline that the judging, heading and JSON tests start from; those that need another
// setting change their own copy. The directory ends in a backslash because the expected headings
// show MWORK joined straight onto it. With grace days at 0, an expiry date is compared with the
// day itself, and with level 10 as the top, level 11 is the first one exempt.
SweepConfig LockOnlyConfig() {
  SweepConfig config;
  config.BbsDirectory = "C:\\TRIBBS\\";
  config.MaxSweepLevel = 10;
  config.GraceDays = 0;
  config.DeleteMode = false;
  config.LockMode = true;
  return config;
}

// Record 3 with lock word 0 and delete word 1, judged on a fixed day so that the verdicts don't
// depend on the clock. The delete word starts at 1 so that a test can see delete mode off write 0
// over it. Record 3 also gives a nonzero offset, (3 - 1) * 256 = 512.
ReportRow Judge(const Text& expiry, std::int16_t level = 10) {
  return JudgeUser(3, expiry, level, 0, 1, LockOnlyConfig(), DayNumberOfDate("03-14-2026", 0));
}

// Builds a row by hand, without JudgeUser, so the formatting tests can combine flags and words
// that judging might never give together. No flag is set here: a test that wants one in the text
// must set it itself. The offset follows from the number, so record 991 stands at 990 * 256 =
// 253440.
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

// Bytes as the listing's expiry column shows them: a backslash doubled too.
Text VisibleText(const Text& bytes) { return EscapedText(bytes, true); }

// One row of each form, as the listing appends it.
Text TableRow(const ReportRow& row, std::int64_t recordCount) {
  Text line;
  AppendTableRow(line, row, recordCount);
  return line;
}

Text CsvRow(const ReportRow& row) {
  Text line;
  AppendCsvRow(line, row);
  return line;
}

// The separator comes before the object: a bare newline for the first row, a comma and a newline
// for later ones. A document built from these must therefore pass true for its first row alone, or
// it won't parse.
Text JsonRow(const ReportRow& row, bool firstRow) {
  Text line;
  AppendJsonRow(line, row, firstRow);
  return line;
}

// The bytes of a string of code points U+0000 to U+00FF, as encoding it as Latin-1 gives them.
Text Latin1Bytes(const std::string& utf8) {
  Text bytes;
  for (std::size_t at = 0; at < utf8.size(); ++at) {
    // Plain char may be signed, and then a byte such as 0xC3 would be negative and pass for ASCII
    // in the comparison with 0x80.
    auto lead = static_cast<unsigned char>(utf8[at]);
    // A lead byte of 0x80 or more is taken together with the byte after it, and the increment
    // inside the expression steps over that one. U+00A5 is C2 A5 in UTF-8: the low two bits of C2
    // give 0x80, the low six of A5 give 0x25, and together they are 0xA5 again. Input must hold no
    // code point above U+00FF, since longer sequences would be decoded wrongly.
    bytes += lead < 0x80 ? utf8[at]
                         : static_cast<char>(((lead & 0x03) << 6) | (utf8[++at] & 0x3F));
  }
  return bytes;
}

}  // namespace

TEST(VisibleText, ControlBytesAndBackslashesReadBack) {
  struct Case {
    Text Bytes;
    Text Visible;
  };
  // Texts with zero bytes are given with their length, because a plain literal would end at the
  // first zero. A backslash has to be doubled here, or the four characters \x00 typed into a file
  // would look the same as one escaped zero byte. Double quotes are left alone.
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
  // With false the backslashes of a path stay single while control bytes are still escaped. Such
  // text reads better as a path but can't be turned back into bytes with certainty: here a
  // separator is followed directly by an escape.
  EXPECT_EQ(EscapedText("C:\\TRIBBS\\\x01", false), "C:\\TRIBBS\\\\x01");
}

TEST(CalendarDateText, RealDatesInTheFixedOrTheIsoForm) {
  struct Case {
    Text Given;
    Text Date;
  };
  // Either form comes out as month-day-year, so 2026-04-14 gives 04-14-2026. The leap days cover
  // an ordinary leap year, 2024, and a century divisible by 400, which is one too.
  const Case good[] = {
      {"03-14-2026", "03-14-2026"}, {"02-29-2024", "02-29-2024"}, {"02-29-2000", "02-29-2000"},
      {"12-31-1999", "12-31-1999"}, {"01-01-0001", "01-01-0001"}, {"2026-04-14", "04-14-2026"},
      {"2024-02-29", "02-29-2024"}, {"0001-01-01", "01-01-0001"}, {"9999-12-31", "12-31-9999"},
  };
  for (const Case& c : good) EXPECT_EQ(CalendarDateText(c.Given), c.Date) << c.Given;
  // An empty result is the refusal. 1900 is divisible by 100 but not by 400, so it has no February
  // 29, and year 0000 is refused although 0001 is accepted. The rest miss a leading zero, use
  // another separator, or carry something extra before or after the date.
  for (const char* bad : {"02-29-2026", "02-29-1900", "13-01-2026", "00-10-2026", "04-31-2026",
                          "3-14-2026", "03/14/2026", "03-14-26", "03-14-2026 ", "0a-14-2026",
                          "01-01-0000", "", "2026-02-29", "1900-02-29", "2026-13-01",
                          "2026-00-10", "2026-04-31", "0000-01-01", "2026-4-14", "2026/04/14",
                          "20260414", "2026-04-14T00", "+2026-04-14", "2026-04-1a",
                          "14-04-2026x"}) {
    EXPECT_EQ(CalendarDateText(bad), "") << bad;
  }
}

TEST(JudgeUser, VerdictWordsAndFlagsAsTheSweepSeesThem) {
  struct Case {
    Text Expiry;
    std::int16_t Level;
    Verdict Outcome;
    bool Blank, Unreadable, Nineties;
  };
  // The level decides first: at 11 even a blank expiry or one that would stop the sweep is just
  // Exempt, with no flag. A date is Expired only when it lies before the day, so 03/13/26 has run
  // out and 03/14/26 has not. Unreadable text still gets a verdict, mostly Expired here, but
  // 1-5-96 comes out Current and carries two flags. The years 90 to 99 are Current as well,
  // against a day in 2026, and the flag is what sets them apart.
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
      {"12/31/89", 10, Verdict::Current, false, false, false},  // the 1990s start at 90
      {"01/01/90", 10, Verdict::Current, false, false, true},
      {"12/31/95", 10, Verdict::Current, false, false, true},
      {"12/31/99", 10, Verdict::Current, false, false, true},
      {"1-5-96  ", 10, Verdict::Current, false, true, true},
      {"%1/01/26", 10, Verdict::Stops, false, false, false},
      {"%1/01/26", 11, Verdict::Exempt, false, false, false},
  };
  for (const Case& c : cases) {
    ReportRow row = Judge(c.Expiry, c.Level);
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
  // The opposite modes, from words that are both 0: an expired record now gets 0 in the lock word
  // and 1 in the delete word. Each new word follows its own mode, whatever the record held before.
  SweepConfig config = LockOnlyConfig();
  config.LockMode = false;
  config.DeleteMode = true;
  row = JudgeUser(1, "01/01/26", 0, 0, 0, config, DayNumberOfDate("03-14-2026", 0));
  EXPECT_EQ(row.NewLockWord, 0);
  EXPECT_EQ(row.NewDeleteWord, 1);
}

// The titles and the rows get the same record count, as both are laid out from it. Passing
// different counts could put the columns out of line with their titles.
Text TableOf(const std::vector<ReportRow>& rows, std::int64_t recordCount) {
  Text table = FormatTableTitles(recordCount);
  for (const ReportRow& row : rows) table += TableRow(row, recordCount);
  return table;
}

TEST(FormatTable, FixedColumnsWithinEightyColumns) {
  ReportRow blank = ExpiredRow(12, "        ");
  blank.BlankExpiry = true;
  // The words and the level take the ends of the 16-bit range, since -32768 is the widest text
  // these columns must hold. For a record that stops the sweep, the flags column shows the error's
  // text instead of flags.
  ReportRow stops;
  stops.RecordNumber = 1234;
  stops.RecordBase = 1233 * 256;
  stops.Level = -32768;
  stops.ExpiryText = "%1/01/26";
  stops.LockWord = -32768;
  stops.DeleteWord = 32767;
  stops.Outcome = Verdict::Stops;
  ReportRow nineties = ExpiredRow(7, Text("1-5-96\0\0", 8));
  nineties.Outcome = Verdict::Current;
  nineties.UnreadableExpiry = true;
  nineties.NinetiesExpiry = true;
  // Every byte escaped, so the text is cut after the last whole escape that leaves room for
  // the mark.
  ReportRow escaped = ExpiredRow(9999999, "\x01\x02\x03\x04\x05\x06\x07\x08");
  // Eight escaped bytes would need 32 characters. The row keeps the opening quote, three escapes
  // and the three dots, 1 + 12 + 3 = 16 characters, and drops the closing quote; a fourth escape
  // would make it 20. The row above, with six plain characters and two escapes in quotes, also
  // comes to 16 and is shown whole.
  escaped.UnreadableExpiry = true;
  EXPECT_EQ(TableOf({ExpiredRow(1, "01/01/26"), blank, stops, nineties, escaped}, 9999999),
            " Record   Level  Expiry                 Lock  Delete  Verdict  Flags\n"
            "      1      10  \"01/01/26\"                0       0  expired\n"
            "     12      10  \"        \"                0       0  expired  blank\n"
            "   1234  -32768  \"%1/01/26\"           -32768   32767  stops    Type mismatch\n"
            "      7      10  \"1-5-96\\x00\\x00\"          0       0  current  unreadable, 1990s\n"
            "9999999      10  \"\\x01\\x02\\x03...          0       0  expired  unreadable\n");
  EXPECT_EQ(TableOf({}, 0),
            " Record   Level  Expiry                 Lock  Delete  Verdict  Flags\n");
}

TEST(FormatTable, EveryLineFitsWhateverTheRecordCount) {
  ReportRow row = ExpiredRow(1, "\x80\x81\x82\x83\x84\x85\x86\x87");
  row.Level = -32768;
  row.LockWord = -32768;
  row.DeleteWord = -32768;
  row.UnreadableExpiry = true;
  row.NinetiesExpiry = true;
  // The record number is set to the count itself, so it is as wide as that count allows, from one
  // digit to seventeen. The flags and the words are at their widest too, which leaves the expiry
  // text as the part that can give way.
  for (std::int64_t count : {std::int64_t{1}, std::int64_t{10'000'000},
                             std::int64_t{36'028'797'018'963'967}}) {
    row.RecordNumber = count;
    Text line = TableRow(row, count);
    // The extra 1 is the newline. These rows fill the width exactly for each count, their last 18
    // characters being both flags uncut and the newline, and the expiry still shows at least its
    // first escaped byte.
    EXPECT_EQ(line.size(), ListingWidth + 1) << line;
    EXPECT_EQ(line.substr(line.size() - 18), "unreadable, 1990s\n");
    EXPECT_NE(line.find("\"\\x80"), Text::npos) << line;
    EXPECT_LE(FormatTableTitles(count).size(), ListingWidth + 1);
  }
}

TEST(FormatCsv, HeaderThenOneLinePerRowQuotedWhereNeeded) {
  ReportRow odd = ExpiredRow(2, "a,b\"c\x01  ");
  odd.UnreadableExpiry = true;
  odd.NinetiesExpiry = true;
  ReportRow current = ExpiredRow(3, "12/31/26");
  current.Outcome = Verdict::Current;
  // The expiry is escaped first and then quoted for its comma, with the inner double quote
  // doubled; its trailing blanks are kept. The flags field needs quotes as well once two flags are
  // joined by a comma. A Current row leaves the new words empty rather than 0, because the sweep
  // writes nothing to that record.
  EXPECT_EQ(Text(CsvHeader) + CsvRow(ExpiredRow(1, "01/01/26")) + CsvRow(odd) +
                CsvRow(current),
            "record,offset,level,expiry,lock,delete,verdict,new_lock,new_delete,flags\n"
            "1,0,10,01/01/26,0,0,expired,1,0,\n"
            "2,256,10,\"a,b\"\"c\\x01  \",0,0,expired,1,0,\"unreadable, 1990s\"\n"
            "3,512,10,12/31/26,0,0,current,,,\n");
}

// A record of all zeros, as a cut of the user file can leave past the cut: its flag follows the
// blank expiry's in the table, the CSV and the JSON alike.
TEST(FormatRows, AZeroRecordIsFlaggedInEveryForm) {
  ReportRow zero = ExpiredRow(991, Text(8, '\0'));
  zero.Level = 0;
  zero.BlankExpiry = true;
  zero.ZeroRecord = true;
  // Only the table shortens the expiry, here to three escapes and the dots; the CSV line below it
  // carries all eight.
  EXPECT_EQ(TableRow(zero, 1000),
            "    991       0  \"\\x00\\x00\\x00...          0       0  expired  blank, zero\n");
  EXPECT_EQ(CsvRow(zero),
            "991,253440,0,\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00,0,0,expired,1,0,\"blank, zero\"\n");
  auto json = nlohmann::ordered_json::parse(JsonRow(zero, true));
  EXPECT_EQ(json["flags"].dump(), R"(["blank","zero"])");
}

TEST(FormatTotals, TheRunLogCountsOrWhereTheSweepStops) {
  ReportTotals totals;
  totals.RecordCount = 250;
  totals.CheckedCount = 250;
  totals.LockedCount = 42;
  totals.ChangedCount = 40;
  EXPECT_EQ(FormatTotals(totals),
            "Run log totals: deleted 0, locked out 42; 40 change tonight\n"
            "Records checked 250 of 250\n");
  // When the sweep stops, the checked count doubles as the number of the record it stops at, 17
  // here, and the totals are worded as what happened before it. The line on flagged records
  // appears only for a count above zero, so the first text has none.
  totals.FlaggedUnlisted = 3;
  totals.CheckedCount = 17;
  totals.Stops = true;
  EXPECT_EQ(FormatTotals(totals),
            "The sweep stops at record 17 with \"Type mismatch\" (exit status 13)\n"
            "No run log entry; before it: deleted 0, locked out 42; 40 change tonight\n"
            "Records checked 17 of 250\n"
            "Flagged but not marked: 3 (see --all)\n");
}

TEST(FormatHeading, NamesTheFileTheDayAndTheSettings) {
  EXPECT_EQ(FormatHeading(LockOnlyConfig(), "03-14-2026", 250),
            "C:\\TRIBBS\\MWORK\\USERS.DAT as of 03-14-2026: 250 records\n"
            "Levels up to 10, grace days 0; lock on, delete off\n");
  SweepConfig config = LockOnlyConfig();
  // A fractional, negative grace is printed in its short form, and a count of 1 takes the singular
  // "record".
  config.GraceDays = -1.5f;
  config.LockMode = false;
  EXPECT_EQ(FormatHeading(config, "12-31-1999", 1),
            "C:\\TRIBBS\\MWORK\\USERS.DAT as of 12-31-1999: 1 record\n"
            "Levels up to 10, grace days -1.5; lock off, delete off\n");
}

TEST(FormatHeading, ALongDirectoryKeepsItsEnd) {
  SweepConfig config = LockOnlyConfig();
  config.BbsDirectory = "C:\\" + Text(40, 'D') + "\\\x01\x02\x03\\BOARD\\";
  Text heading = FormatHeading(config, "03-14-2026", 250);
  Text first = heading.substr(0, heading.find('\n'));
  // The line comes to exactly 80 characters. The part that must stay, from the separator after the
  // D's to the end, takes 65; the three dots leave room for 12 of the 40 D's. The cut is made at
  // the front so that the file name, the day and the count survive.
  EXPECT_EQ(first, "..." + Text(12, 'D') +
                       "\\\\x01\\x02\\x03\\BOARD\\MWORK\\USERS.DAT as of 03-14-2026: 250 records");
  // The longest numbers now squeeze the path further. With a count of seventeen digits the part
  // after the D's is 79 characters, and the dots would make 82, so the cut reaches into the
  // escapes. A whole escape has to go at once, which is why the length is checked as a limit and
  // not as exactly 80.
  config.GraceDays = -1.234567e7f;
  config.MaxSweepLevel = -32768;
  heading = FormatHeading(config, "03-14-2026", 36'028'797'018'963'967);
  first = heading.substr(0, heading.find('\n'));
  EXPECT_LE(first.size(), ListingWidth);  // never an escape cut in half
  EXPECT_EQ(first.substr(0, 3), "...");
  // The 2 stands for the newlines after each of the two lines, so what is left is the length of
  // the settings line alone.
  EXPECT_LE(heading.size() - first.size() - 2, ListingWidth);
}

TEST(FormatJson, OneDocumentWhateverBytesTheTextsHold) {
  Text everyByte;
  for (int value = 0; value < 256; ++value) everyByte += static_cast<char>(value);
  SweepConfig config = LockOnlyConfig();
  config.BbsDirectory = "C:\\\xA5\xFF\\";
  // A single-precision 1.1 widened to double would print as 1.10000002 and more digits; the
  // document is expected to say 1.1.
  config.GraceDays = 1.1f;
  ReportRow odd = ExpiredRow(2, everyByte);
  odd.UnreadableExpiry = true;
  odd.NinetiesExpiry = true;
  ReportRow current = ExpiredRow(3, "12/31/26");
  current.Outcome = Verdict::Current;
  ReportTotals totals;
  totals.RecordCount = 250;
  totals.CheckedCount = 3;
  totals.LockedCount = 2;
  totals.ChangedCount = 2;
  totals.Stops = true;
  ResolvedName userFile;
  userFile.HostPath = "/srv/\xA5\xFF/MWORK/USERS.DAT";
  // The document is put together from its start, its rows and its end, as a listing that never
  // holds it whole would write it. Only the first row is told that it is first.
  Text document = FormatJsonStart(config, userFile, "03-14-2026", "04:15:05", 250, true) +
                  JsonRow(ExpiredRow(1, "01/01/26"), true) + JsonRow(odd, false) +
                  JsonRow(current, false) + FormatJsonEnd(totals);
  // Bytes of 0x80 and up fail one bound or the other, whether char is signed or not. The document
  // is thus plain ASCII and stays valid JSON even though the path and the expiry aren't valid
  // UTF-8.
  EXPECT_TRUE(std::all_of(document.begin(), document.end(),
                          [](char byte) { return byte > 0 && byte < 127; }));
  // The ordered form keeps the keys as they were written, so the comparisons of dumped text below
  // check the order of the keys as well as their values.
  auto json = nlohmann::ordered_json::parse(document);
  // Each text is given twice: once escaped for reading, and once with every byte as the code point
  // of the same number. The escaped path keeps its backslashes single and so can be ambiguous; the
  // second form is the one that gives the exact bytes back, as the next check shows. The day is
  // turned into ISO form and joined with the time.
  EXPECT_EQ(json["settings"].dump(),
            R"({"user_file":"C:\\\\xA5\\xFF\\MWORK\\USERS.DAT",)"
            R"("user_file_latin1":"C:\\¥ÿ\\MWORK\\USERS.DAT","today":"2026-03-14",)"
            R"("record_count":250,"max_level":10,)"
            R"("grace_days":1.1,"lock":true,"delete":false,"all_records":true,)"
            R"("user_file_path":"/srv/\\xA5\\xFF/MWORK/USERS.DAT",)"
            R"("user_file_path_latin1":"/srv/¥ÿ/MWORK/USERS.DAT","taken":"2026-03-14T04:15:05"})");
  EXPECT_EQ(Latin1Bytes(json["settings"]["user_file_path_latin1"]), userFile.HostPath);
  ASSERT_EQ(json["rows"].size(), 3u);
  EXPECT_EQ(json["rows"][0].dump(),
            R"({"record":1,"offset":0,"level":10,"expiry":"01/01/26","expiry_latin1":"01/01/26",)"
            R"("lock":0,"delete":0,"verdict":"expired","new_lock":1,"new_delete":0,"flags":[]})");
  EXPECT_EQ(json["rows"][1]["expiry"], VisibleText(everyByte));
  EXPECT_EQ(Latin1Bytes(json["rows"][1]["expiry_latin1"]), everyByte);
  EXPECT_EQ(json["rows"][1]["flags"].dump(), R"(["unreadable","1990s"])");
  EXPECT_TRUE(json["rows"][2]["new_lock"].is_null() && json["rows"][2]["new_delete"].is_null());
  EXPECT_EQ(json["totals"].dump(),
            R"({"record_count":250,"checked":3,"deleted":0,"locked_out":2,"flagged_unlisted":0,)"
            R"("change_tonight":2,"stop":{"record":3,"error":13,"text":"Type mismatch"}})");
  // With no rows between them, the start and the end must still close into a valid document with
  // an empty array.
  auto empty = nlohmann::json::parse(FormatJsonStart(config, ResolvedName{}, "03-14-2026", "", 0,
                                                    false) + FormatJsonEnd(ReportTotals{}));
  EXPECT_EQ(empty["rows"], nlohmann::json::array());
  // No clock read, as for a day given with --today: the listing names no moment.
  EXPECT_TRUE(empty["settings"]["taken"].is_null());
}

// Rows are written without the library: each must be the very bytes the library writes for the
// object it reads back, whatever bytes the expiry text holds, and read back to those bytes.
TEST(FormatJson, EachRowIsTheLibrarysOwnTextOfWhatItReadsBack) {
  std::vector<ReportRow> rows;
  // Eight bytes at a time, the length of an expiry field, so 32 rows cover the 256 byte values.
  // The counters are int because a byte-sized one would wrap around before reaching 256.
  for (int start = 0; start < 256; start += 8) {
    Text bytes;
    for (int value = start; value < start + 8; ++value) bytes += static_cast<char>(value);
    rows.push_back(ExpiredRow(start / 8 + 1, bytes));
  }
  // Characters with short JSON escapes, and the slash, which needs none; bytes that happen to form
  // valid UTF-8 but must still be treated one by one; an empty text; and one of 300 bytes, far
  // longer than the field in a user record.
  for (const Text& expiry : {Text("\"\\\"\\/,\b\f"), Text("\x7F\x80\xC3\xA9\xE2\x82\xAC\xFF"),
                             Text(8, '\0'), Text("01/01/26"), Text(), Text(300, '\x9B')}) {
    rows.push_back(ExpiredRow(99, expiry));
  }
  // This number is 2^55 - 1, so the offset worked out in ExpiredRow, (number - 1) * 256, is 2^63 -
  // 512 and still fits in a signed 64-bit integer.
  ReportRow stops = ExpiredRow(36'028'797'018'963'967, "%1/01/26");
  stops.Outcome = Verdict::Stops;
  stops.Level = -32768;
  stops.LockWord = -32768;
  stops.DeleteWord = 32767;
  ReportRow flagged = ExpiredRow(7, "1-5-96  ");
  flagged.Outcome = Verdict::Current;
  flagged.UnreadableExpiry = true;
  flagged.NinetiesExpiry = true;
  ReportRow blank = ExpiredRow(8, "        ");
  blank.BlankExpiry = true;
  ReportRow exempt = ExpiredRow(9, "12/31/99");
  exempt.Outcome = Verdict::Exempt;
  ReportRow zero = ExpiredRow(10, Text(8, '\0'));
  zero.BlankExpiry = true;
  zero.ZeroRecord = true;
  rows.insert(rows.end(), {stops, flagged, blank, exempt, zero});
  for (const ReportRow& row : rows) {
    SCOPED_TRACE(VisibleText(row.ExpiryText));
    for (bool firstRow : {true, false}) {
      Text line = JsonRow(row, firstRow);
      Text start = firstRow ? "\n" : ",\n";
      ASSERT_EQ(line.substr(0, start.size()), start);
      Text object = line.substr(start.size());
      auto json = nlohmann::ordered_json::parse(object);
      // The arguments ask for compact text with non-ASCII characters escaped. Since key order is
      // kept, any difference in spacing, order, number form or choice of escape makes the two
      // texts unequal.
      EXPECT_EQ(json.dump(-1, ' ', true), object);
      EXPECT_EQ(json["record"], row.RecordNumber);
      EXPECT_EQ(json["level"], row.Level);
      EXPECT_EQ(json["expiry"], VisibleText(row.ExpiryText));
      EXPECT_EQ(Latin1Bytes(json["expiry_latin1"]), row.ExpiryText);
      EXPECT_EQ(json["verdict"], VerdictWord(row.Outcome));
    }
  }
}

// Every line within the listing's width; broken at a blank short of it, so that a full line can
// only be a long word cut where it ends, and the lines joined back give the text.
TEST(WrappedLines, BlanksBreakShortOfTheWidthAndLongWordsFillIt) {
  const Text word78(78, 'w');
  const Text word200(200, 'p');
  struct Case {
    Text Whole;
    std::vector<std::string> Lines;
  };
  // Continuation lines are indented by two blanks, which leaves 78 characters for text: the word
  // of 200 becomes 78 + 78 + 44. A blank used as a break is dropped, as after 79 a's. After 80 a's
  // the line is already full, so the blank moves to the next line and follows the indent, giving
  // three blanks before the b.
  const Case cases[] = {
      {"", {""}},
      {"short line", {"short line"}},
      {Text(80, 'x'), {Text(80, 'x')}},
      {Text(79, 'a') + " b", {Text(79, 'a'), "  b"}},
      {Text(80, 'a') + " b", {Text(80, 'a'), "   b"}},
      {"a " + word78, {"a " + word78}},
      {"ab " + word78, {"ab", "  " + word78}},
      {"looked for " + word200,
       {"looked for", "  " + word200.substr(0, 78), "  " + word200.substr(78, 78),
        "  " + word200.substr(156)}},
      {"x " + Text(77, 'y') + " z", {"x " + Text(77, 'y'), "  z"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Whole);
    Text wrapped = WrappedLines(c.Whole);
    std::vector<std::string> lines;
    // Each line is taken up to its newline, and the one after the last line ends the loop. The
    // empty text therefore has to come back as a lone newline to count as one empty line.
    for (std::size_t start = 0; start < wrapped.size();) {
      std::size_t end = wrapped.find('\n', start);
      lines.push_back(wrapped.substr(start, end - start));
      start = end + 1;
    }
    EXPECT_EQ(lines, c.Lines);
    Text joined = lines.front();
    for (std::size_t at = 1; at < lines.size(); ++at) {
      // The indent is taken off, and a blank is put back only after a line short of the width.
      // After a full line nothing was dropped, so adding one would split a long word or double a
      // blank.
      joined += (lines[at - 1].size() == ListingWidth ? "" : " ") + lines[at].substr(2);
    }
    EXPECT_EQ(joined, c.Whole);
  }
}

// What the preflight warns of in QALSWEEP.CFG, line and item named, and a clean file without a
// word; the reading itself stays the run's.
TEST(ConfigWarnings, ItemsTheRunReadsButNoSysopMeant) {
  auto config = [](std::vector<std::string> items) {
    Text bytes;
    for (const std::string& item : items) bytes += item + "\r\n";
    return bytes;
  };
  const std::vector<std::string> clean = {"Quellmark", "Sysop", "1", "C:\\TRIBBS", "10",
                                          "30", "NO", "YES", "C:\\TRIBBS\\SWEEP.LOG"};
  // Items are counted from 1, as in the warnings. One item is replaced in an otherwise clean file,
  // so the warnings expected come from that item alone, or from the items it pushes down.
  auto with = [&](std::size_t item, const std::string& value) {
    std::vector<std::string> items = clean;
    items[item - 1] = value;
    return config(items);
  };
  const char* const Lead = "qalsweep-report: warning: QALSWEEP.CFG line ";
  struct Case {
    Text Bytes;
    std::vector<std::string> Warnings;
  };
  const Case cases[] = {
      {config(clean), {}},
      {with(7, "Y"), {}},
      {with(7, ""), {}},
      {with(8, "n"), {}},
      {with(8, "X"), {}},
      {with(9, ""), {}},
      {with(9, "no"), {}},
      {with(6, "-1.5"), {}},
      {with(5, "&H0A"), {}},
      {with(6, "30!"), {}},
      {config(clean) + "\r\n\r\n", {}},
      {config(clean) + "\x1a" "after the end of the data", {}},
      {with(6, "30x"),
       {std::string(Lead) + "6, item 6: text after the number, \"x\", is ignored"}},
      {with(5, "ten"), {std::string(Lead) + "5, item 5: \"ten\" holds no number and reads as 0"}},
      {with(7, "x"),
       {std::string(Lead) + "7, item 7: \"x\" is neither Y, YES, DEL or X, which turn delete "
                            "mode on, nor N, NO or empty; delete mode is off"}},
      {with(8, "\"YES \""),
       {std::string(Lead) + "8, item 8: \"YES \" is neither Y, YES, LOCK or X, which turn lock "
                            "mode on, nor N, NO or empty; lock mode is off"}},
      {with(9, "YES"),
       {std::string(Lead) + "9, item 9: \"YES\" reads as an answer, not as the run log's path: "
                            "the run appends its entry to a file of that name (NO or an empty "
                            "item writes no log)"}},
      {with(9, "0"),
       {std::string(Lead) + "9, item 9: \"0\" reads as a number, not as the run log's path: "
                            "the run appends its entry to a file of that name (NO or an empty "
                            "item writes no log)"}},
      {config(clean) + "extra\r\n",
       {std::string(Lead) + "10, item 10: more than nine items: \"extra\" and what follows is "
                            "not read; a comma outside double quotes ends an item"}},
      // "30 days": the word becomes item 7, and the log path a tenth item.
      {config({"Quellmark", "Sysop", "1", "C:\\TRIBBS", "10", "30 days", "NO", "YES",
               "SWEEP.LOG"}),
       {std::string(Lead) + "6, item 6: text after the number, \"days\", is read as item 7, and "
                            "every later item moves down by one",
        std::string(Lead) + "6, item 7: \"days\" is neither Y, YES, DEL or X, which turn delete "
                            "mode on, nor N, NO or empty; delete mode is off",
        std::string(Lead) + "8, item 9: \"YES\" reads as an answer, not as the run log's path: "
                            "the run appends its entry to a file of that name (NO or an empty "
                            "item writes no log)",
        std::string(Lead) + "9, item 10: more than nine items: \"SWEEP.LOG\" and what follows "
                            "is not read; a comma outside double quotes ends an item"}},
      // An unquoted comma in item 1 moves every item down by one.
      {with(1, "Board, Inc."),
       {std::string(Lead) + "2, item 3: \"Sysop\" holds no number and reads as 0",
        std::string(Lead) + "4, item 5: \"C:\\TRIBBS\" holds no number and reads as 0",
        std::string(Lead) + "6, item 7: \"30\" is neither Y, YES, DEL or X, which turn delete "
                            "mode on, nor N, NO or empty; delete mode is off",
        std::string(Lead) + "8, item 9: \"YES\" reads as an answer, not as the run log's path: "
                            "the run appends its entry to a file of that name (NO or an empty "
                            "item writes no log)",
        std::string(Lead) + "9, item 10: more than nine items: \"C:\\TRIBBS\\SWEEP.LOG\" and "
                            "what follows is not read; a comma outside double quotes ends an "
                            "item"}},
      // A file the run's reading fails on is reported by that failure alone.
      {"a\r\nb\r\n1\r\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(VisibleText(c.Bytes));
    EXPECT_EQ(ConfigWarnings(c.Bytes), c.Warnings);
  }
}

namespace {

// The tool's standard output and standard error as its writes reach them through the table of
// host calls, each kept apart.
class ToolOutput {
 public:
  // The room is made first, so that keeping the bytes asks for no memory of its own.
  ToolOutput() : Saved(HostCalls) {
    Output.clear();
    Errors.clear();
    Output.reserve(Room);
    Errors.reserve(Room);
    // The replacement captures nothing and reaches the two buffers only because they are static.
    // Writes to other descriptors go on to the system, so files are still written as usual, and
    // the full count is returned so that the caller sees a complete write.
    HostCalls.Write = [](int descriptor, const void* from, size_t count) {
      if (descriptor != 1 && descriptor != 2) return SystemHostCalls.Write(descriptor, from, count);
      (descriptor == 1 ? Output : Errors).append(static_cast<const char*>(from), count);
      return static_cast<ssize_t>(count);
    };
  }
  // The whole table saved at construction is put back, also when a failed assertion leaves the
  // test early. Copies are forbidden below, as each would restore the table again at its own end.
  ~ToolOutput() { HostCalls = Saved; }
  ToolOutput(const ToolOutput&) = delete;
  ToolOutput& operator=(const ToolOutput&) = delete;

  inline static std::string Output;
  inline static std::string Errors;

 private:
  // Output beyond this size would make the buffers grow while allocations are being counted, and
  // the failure could then strike the test's own code.
  static constexpr std::size_t Room = 64 * 1024;
  HostCallTable Saved;
};

class ReportFailureTest : public ScratchDirectoryTest {};

}  // namespace

// Memory that runs out on the way to a name, an allocation failing where no step turns it into
// an error number of its own, ends the check and the listing as "Out of memory" through the one
// path every failure takes: the report is followed by the host path looked for, as after any
// failure of the name. Each allocation of a run is failed in turn; those in the steps of
// QALSWEEP.CFG and of the user file name what those steps looked for, and nothing else is named.
TEST_F(ReportFailureTest, AnAllocationThatFailsInANamesStepNamesThePathLookedFor) {
  EnterRoot();
  fs::create_directories(Root / "TRIBBS" / "MWORK");
  // One record of zeros is enough for the check and the listing to have something to read. The
  // settings written next name TRIBBS as a relative directory, level 10, no grace, delete off,
  // lock on and no run log.
  WriteBytes(Root / "TRIBBS" / "MWORK" / "USERS.DAT", std::string(UserRecordSize, '\0'));
  WriteBytes(Root / "QALSWEEP.CFG", "a\r\nb\r\n1\r\nTRIBBS\r\n10\r\n0\r\nNO\r\nYES\r\nNO\r\n");
  const std::string lead = "\nqalsweep-report: looked for ";
  const std::string userFile = lead + "TRIBBS\\MWORK\\USERS.DAT";
  const std::string config = lead + "QALSWEEP.CFG in " + fs::current_path().string() + "\n";
  const std::string report = " in module QALSW100 at address ";
  for (bool check : {true, false}) {
    SCOPED_TRACE(check ? "the check" : "the listing");
    ReportOptions options;
    options.Check = check;
    int userFileNamed = 0;
    int configNamed = 0;
    int status = -1;
    // Each round fails one later allocation than the round before, and the loop ends with the
    // first run that returns 0. Starting status at -1 lets the first round begin.
    for (long nth = 1; status != 0; ++nth) {
      ASSERT_LT(nth, 100'000) << "a run that never ends well";
      // This must come before the failure is armed: its constructor reserves both buffers, and
      // those allocations would otherwise be counted as the run's.
      ToolOutput output;
      FailAllocation(nth);
      try {
        status = check ? RunCheck(options) : RunReport(options);
      } catch (const std::bad_alloc&) {
        // The failure is disarmed before anything else, since building the message allocates too.
        // The same holds after a run that returns normally, before its output is examined.
        FailAllocation(0);
        FAIL() << "allocation " << nth << " escaped";
      }
      FailAllocation(0);
      const std::string& errors = ToolOutput::Errors;
      // Only runs that printed the out-of-memory report are examined. Others, among them the last
      // one, go on to the loop's own test of the status.
      if (errors.find(report) == std::string::npos) continue;
      SCOPED_TRACE(errors);
      EXPECT_TRUE(status == ErrOutOfMemory || status == ErrOutOfStringSpace) << status;
      bool namesUserFile = errors.find(userFile) != std::string::npos;
      bool namesConfig = errors.find(config) != std::string::npos;
      userFileNamed += namesUserFile;
      configNamed += namesConfig;
      // The lead may appear only with one of the two expected names, so a report that names some
      // other path fails here, while one that names none is accepted.
      EXPECT_EQ(errors.find(lead) != std::string::npos, namesUserFile || namesConfig);
    }
    // Without these counts the test would pass even if no failure had ever named the user file or
    // the configuration.
    EXPECT_GT(userFileNamed, 0);
    EXPECT_GT(configNamed, 0);
  }
}

// The numbers of every row, written without the standard library's conversion: each as its
// decimal text, at every change of length and at both ends of 64 bits.
TEST(ReportRowNumbers, EveryNumberIsItsDecimalText) {
  std::vector<std::int64_t> numbers = {std::numeric_limits<std::int64_t>::min(),
                                       std::numeric_limits<std::int64_t>::max(), -32768, 32767};
  for (std::int64_t power = 1;; power *= 10) {
    // The neighbours of each power of ten straddle a change of length, such as 9, 10 and 11, or
    // 99, 100 and 101, and each is tried with both signs. The smallest 64-bit value is listed
    // separately above because it has no positive counterpart.
    for (std::int64_t near : {power - 1, power, power + 1}) {
      numbers.push_back(near);
      numbers.push_back(-near);
    }
    // Tested before the loop multiplies, because signed overflow is undefined. The limit is
    // 922337203685477580, so 10^17 may still be multiplied, and 10^18 is the last power tried.
    if (power > std::numeric_limits<std::int64_t>::max() / 10) break;
  }
  for (std::int64_t number : numbers) {
    char room[NumberRoom];
    // The text is bounded by what PutNumber returns, so the room needs no terminating zero. The
    // call finishes before the string's constructor starts to read the room.
    EXPECT_EQ(std::string(room, PutNumber(room, number)), std::to_string(number));
    EXPECT_EQ(std::string(room, PutLongNumber(room, number)), std::to_string(number));
  }
}
