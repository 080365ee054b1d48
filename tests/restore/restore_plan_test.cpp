// Reading a plan: what a whole plan gives, and the values at the edges of their ranges.
#include "restore/restore.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Gives the opening of the document: the settings object and the comma after it, with the outer
// object left open for Document to close. The value of taken goes in as raw JSON, so a caller
// passes its own quotes, or null. Text in extra lands inside the settings object and has to bring
// its leading comma.
std::string Settings(const std::string& taken = "\"2026-03-14T04:15:02\"",
                     const std::string& extra = "") {
  return R"({"settings":{"user_file_path_latin1":"/srv/tribbs/TRIBBS/MWORK/USERS.DAT",)"
         R"("today":"2026-03-14","record_count":40,"lock":true,"delete":false,"taken":)" +
         taken + extra + "},\n";
}

// Record and offset are JSON text rather than integers, so a row can carry a quoted number or one
// too large for 64 bits. The default verdict agrees with the default settings: lock is on, so
// new_lock is 1, and delete is off, so new_delete is 0.
std::string Row(const std::string& record, const std::string& offset,
                const std::string& rest = R"("verdict":"expired","new_lock":1,"new_delete":0)",
                const std::string& words = R"("lock":0,"delete":0)") {
  return R"({"record":)" + record + R"(,"offset":)" + offset +
         R"(,"level":10,"expiry_latin1":"01/01/26",)" + words + "," + rest + "}";
}

std::string Document(const std::string& rows, const std::string& settings = Settings()) {
  return settings + "\"rows\":[" + rows + "],\n\"totals\":{}}\n";
}

}  // namespace

TEST(ReadPlan, AWholePlanInRecordOrder) {
  Plan plan;
  std::string refusal;
  // The rows stand as 3, 1, 2, 4, so the ascending order checked below has to come from ReadPlan.
  std::string rows = Row("3", "512") + "," + Row("1", "0") + "," +
                     Row("2", "256", R"("verdict":"current","new_lock":null,"new_delete":null)") +
                     "," + Row("4", "768", R"("verdict":"stops","new_lock":null,"new_delete":null)");
  ASSERT_TRUE(ReadPlan(Document(rows, Settings("null", R"(,"user_file_dos_latin1":"C:\\\u00a5")")),
                       plan, refusal))
      << refusal;
  EXPECT_EQ(plan.UserFilePath, "/srv/tribbs/TRIBBS/MWORK/USERS.DAT");
  EXPECT_EQ(plan.UserFileDosPath, "C:\\\xA5");
  EXPECT_EQ(plan.Taken, "");
  EXPECT_EQ(plan.Today, "2026-03-14");
  ASSERT_EQ(plan.Rows.size(), 4u);
  const std::int64_t order[] = {1, 2, 3, 4};
  const bool written[] = {true, false, true, false};
  for (std::size_t at = 0; at < plan.Rows.size(); ++at) {
    EXPECT_EQ(plan.Rows[at].RecordNumber, order[at]);
    // Records are 256 bytes and numbered from 1, so record 3 starts at 512.
    EXPECT_EQ(plan.Rows[at].RecordBase, (order[at] - 1) * 256);
    EXPECT_EQ(plan.Rows[at].Written, written[at]);
  }
  // Index keeps the row's place in the document, counted from 1: record 1 sorts first but was
  // written second.
  EXPECT_EQ(plan.Rows[0].Index, 2);
  EXPECT_EQ(plan.Rows[0].ExpiryText, "01/01/26");
  EXPECT_EQ(plan.Rows[0].NewLockWord, 1);
  EXPECT_EQ(plan.Rows[0].NewDeleteWord, 0);
}

struct PlanCase {
  std::string Rows;
  // Settings text as Settings() builds it; empty takes the defaults.
  std::string Settings;
  std::string Refusal;  // empty: read
};

class ReadPlanEdges : public testing::TestWithParam<PlanCase> {};

TEST_P(ReadPlanEdges, ReadOrRefused) {
  const PlanCase& c = GetParam();
  Plan plan;
  std::string refusal;
  bool read = ReadPlan(Document(c.Rows, c.Settings.empty() ? Settings() : c.Settings), plan,
                       refusal);
  EXPECT_EQ(read, c.Refusal.empty()) << refusal;
  // This also holds for a plan that is read: refusal must then still be empty.
  EXPECT_EQ(refusal, c.Refusal);
}

// Limits come in pairs where they can: a lock word of -32768 is read and -32769 refused. Record
// 36028797018963968 is 2^55, and 2^55 * 256 is 2^63, one more than a signed 64-bit offset holds;
// the largest record allowed is one less. The JSON value true does not pass for the word 1, nor
// the string "1" for a number. The added record_count of -1 follows the 40 that Settings already
// wrote, so a repeated key does not hide the bad value.
INSTANTIATE_TEST_SUITE_P(
    Values, ReadPlanEdges,
    testing::Values(
        PlanCase{"", "", ""},
        PlanCase{Row("40", "9984", R"("verdict":"expired","new_lock":1,"new_delete":0)",
                     R"("lock":-32768,"delete":32767)"),
                 "", ""},
        PlanCase{Row("1", "0", R"("verdict":"expired","new_lock":1,"new_delete":0)",
                     R"("lock":-32769,"delete":0)"),
                 "", "row 1: \"lock\" is not a whole number from -32768 to 32767"},
        PlanCase{Row("1", "0", R"("verdict":"expired","new_lock":1,"new_delete":0)",
                     R"("lock":0,"delete":32768)"),
                 "", "row 1: \"delete\" is not a whole number from -32768 to 32767"},
        PlanCase{Row("1", "0", R"("verdict":"expired","new_lock":1,"new_delete":null)"), "",
                 "row 1: \"new_delete\" is not 0, the word the night writes with its mode off"},
        PlanCase{Row("1", "0", R"("verdict":"expired","new_lock":true,"new_delete":0)"), "",
                 "row 1: \"new_lock\" is not 1, the word the night writes with its mode on"},
        PlanCase{Row("1", "0", R"("verdict":"exempt","new_lock":1,"new_delete":null)"), "",
                 "row 1: \"new_lock\" is not null, as for a record the night does not write"},
        PlanCase{Row("1", "18446744073709551615"), "",
                 "row 1: \"offset\" is not a whole number from 0 to 9223372036854775807"},
        PlanCase{Row("36028797018963968", "0"), "",
                 "row 1: \"record\" is not a whole number from 1 to 36028797018963967"},
        PlanCase{Row("\"1\"", "0"), "",
                 "row 1: \"record\" is not a whole number from 1 to 36028797018963967"},
        PlanCase{"1", "", "row 1 is not an object"},
        PlanCase{"", Settings("\"2026-03-14 04:15:02\""),
                 "settings: \"taken\" is neither null nor a moment YYYY-MM-DDThh:mm:ss"},
        PlanCase{"",
                 R"({"settings":{"user_file_path_latin1":"TRIBBS\\MWORK\\USERS.DAT"},)" "\n",
                 "settings: \"user_file_path_latin1\" is not an absolute host path"},
        PlanCase{"", Settings("null", R"(,"user_file_dos_latin1":7)"),
                 "settings: \"user_file_dos_latin1\" is not a string"},
        PlanCase{"", Settings("null", R"(,"record_count":-1)"),
                 "settings: \"record_count\" is not a whole number from 0 to 36028797018963967"}));
