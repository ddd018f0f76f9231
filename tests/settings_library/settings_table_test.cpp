//
// The compiled-in settings table and the operations on its rows.
//
#include <gtest/gtest.h>

#include <cstring>

#include "kvfiletool.h"

namespace {

// Checks the compiled-in rows of g_rcInfo and the functions that classify, set and look them up.
// Row returns a reference into that shared table, so tests can alter flags, bounds or selections
// directly to set up a case, and the restore before and after each test keeps such changes from
// reaching the next one. List rows carry a selected index into their value keys, while numerical
// rows carry a number and have index -1.
class SettingsTable : public testing::Test {
 protected:
  void SetUp() override { RestoreCompiledInSettings(); }
  void TearDown() override { RestoreCompiledInSettings(); }
  Param &Row(int row) { return g_rcInfo.pParams[row]; }
};

TEST_F(SettingsTable, RowKindsByRowNumber)
{
  // Kind 0 is a list row, 1 a numerical row and 3 none. Row 21, Language, is alone in having kind
  // 2, and row 20 reports 3 although it has values that SetListParam can select. Row numbers
  // outside the table, negative ones included, also give 3.
  const struct {
    int row;
    int kind;
  } cases[] = {{-1, 3}, {0, 0}, {3, 0}, {4, 1}, {12, 0}, {13, 1}, {18, 1},
               {19, 0}, {20, 3}, {21, 2}, {22, 3}, {1000, 3}};
  for (const auto &c : cases)
    EXPECT_EQ(GetParamType(c.row, &g_rcInfo), c.kind) << "row " << c.row;

  // A record with fewer rows has no kinds beyond its count.
  RcInfo shorter = g_rcInfo;
  // Row 5 has two values in the full table, so only the smaller count can turn its kind into none.
  shorter.nParamCount = 5;
  EXPECT_EQ(GetParamType(4, &shorter), PARAM_TYPE_NUMERICAL);
  EXPECT_EQ(GetParamType(5, &shorter), PARAM_TYPE_NONE);
}

TEST_F(SettingsTable, CompiledInValuesAndCodes)
{
  // Codes that differ from the value's position, and keys that differ only in case.
  EXPECT_EQ(Row(ROW_MEDIA_TYPE).pnInnerValue[4], 6);  // BOND
  EXPECT_EQ(Row(ROW_MEDIA_TYPE).pnInnerValue[5], 5);  // Recycled
  EXPECT_STREQ(Row(ROW_MEDIA_TYPE).ppszValueKey[9], "PostCard");
  EXPECT_STREQ(Row(ROW_PAGE_SIZE).ppszValueKey[16], "Postcard");
  EXPECT_EQ(Row(ROW_PAGE_SIZE).pnInnerValue[14], 261);
  EXPECT_STREQ(Row(ROW_IMPROVE_OUTPUT).ppszDisplayName[0], "off");
  EXPECT_STREQ(Row(ROW_DUPLEX).ppszDisplayName[1], "Shot-edged binding");
  // The result is the code stored for the selected value, not its index: Resolution has index 1
  // and code 2, while MonoColor has index 0 and also code 2.
  EXPECT_EQ(GetPjpInnerValue(ROW_RESOLUTION, &g_rcInfo), 2);  // Fine
  EXPECT_EQ(GetPjpInnerValue(ROW_MONO_COLOR, &g_rcInfo), 2);  // Auto
  EXPECT_EQ(GetPjpInnerValue(ROW_COLOR_MATCHING, &g_rcInfo), 3);

  // A count of 0 marks a numerical row, which has no selection and therefore index -1.
  const int counts[KV_ROW_COUNT] = {12, 25, 8, 2, 0, 2, 2, 3, 4, 2, 2, 2, 3, 0, 0, 0, 0, 0, 0, 3, 2, 3};
  for (int row = 0; row < KV_ROW_COUNT; ++row) {
    SCOPED_TRACE(Row(row).pszKey);
    EXPECT_EQ(Row(row).nCount, counts[row]);
    EXPECT_EQ(Row(row).nIndex, counts[row] == 0 ? -1 : (row == ROW_RESOLUTION ? 1 : 0));
    // Only the values of SkipBlank and Language start out available; for other list rows a checked
    // set is refused until a flag is set.
    const int16_t flag = row == ROW_SKIP_BLANK || row == ROW_LANGUAGE ? 1 : 0;
    for (int i = 0; i < Row(row).nCount; ++i)
      EXPECT_EQ(Row(row).nAvailable[i], flag);
  }
  EXPECT_EQ(Row(ROW_COPIES).nValue, 1);
}

TEST_F(SettingsTable, SetListParamChecksAvailabilityOnlyWhenAsked)
{
  EXPECT_EQ(SetListParam(ROW_MEDIA_TYPE, "Thick", &g_rcInfo, 0), 0);
  EXPECT_EQ(Row(ROW_MEDIA_TYPE).nIndex, 2);

  // The key is looked up before availability is checked, so an unknown key gives -1 even when the
  // check is on.
  EXPECT_EQ(SetListParam(ROW_MEDIA_TYPE, "Bogus", &g_rcInfo, 1), -1);
  EXPECT_EQ(SetListParam(ROW_MEDIA_TYPE, "thick", &g_rcInfo, 0), -1);
  EXPECT_EQ(Row(ROW_MEDIA_TYPE).nIndex, 2) << "an unknown key keeps the selection";

  // A refusal clears the earlier selection, and GetPjpInnerValue ends the program on a row in that
  // state.
  EXPECT_EQ(SetListParam(ROW_MEDIA_TYPE, "Plain", &g_rcInfo, 1), -2);
  EXPECT_EQ(Row(ROW_MEDIA_TYPE).nIndex, -1) << "a refused value leaves no selection";

  Row(ROW_MEDIA_TYPE).nAvailable[0] = 1;
  EXPECT_EQ(SetListParam(ROW_MEDIA_TYPE, "Plain", &g_rcInfo, 1), 0);
  EXPECT_EQ(Row(ROW_MEDIA_TYPE).nIndex, 0);

  EXPECT_EQ(SetListParam(ROW_SKIP_BLANK, "ON", &g_rcInfo, 1), 0);
  EXPECT_EQ(SetListParam(ROW_COPIES, "1", &g_rcInfo, 0), -1) << "numerical rows have no value keys";
}

TEST_F(SettingsTable, SetNumericalParamConvertsAndKeepsLow16Bits)
{
  // Text is converted up to the first character that does not fit, then cut to 16 bits: 32768
  // wraps to -32768. Numbers beyond 32 bits are first held at the limits, so 99999999999 becomes
  // 2147483647, whose low 16 bits are all ones, giving -1, and the negative one ends in 16 zero
  // bits, giving 0.
  const struct {
    const char *text;
    int16_t stored;
  } cases[] = {{"abc", 0},   {"65541", 5}, {"-5", -5},          {"=3", 0},     {"  12abc", 12},
               {"+7", 7},    {"32768", -32768}, {"99999999999", -1}, {"-99999999999", 0}};
  for (const auto &c : cases) {
    EXPECT_EQ(SetNumericalParam(ROW_COPIES, c.text, &g_rcInfo, 0), 0) << c.text;
    EXPECT_EQ(Row(ROW_COPIES).nValue, c.stored) << c.text;
  }

  // With the check, the full 32-bit number is compared with the bounds.
  Row(ROW_COPIES).nValue = 9;
  // Both bounds are still 0 here, so 0 is the single number that passes.
  EXPECT_EQ(SetNumericalParam(ROW_COPIES, "0", &g_rcInfo, 1), 0) << "never-ranged rows accept 0";
  EXPECT_EQ(SetNumericalParam(ROW_COPIES, "1", &g_rcInfo, 1), -3);
  Row(ROW_COPIES).nMin = 0;
  Row(ROW_COPIES).nMax = 100;
  // Cut to 16 bits this would be 5 and within 0 to 100; it is refused because the comparison comes
  // before the cut.
  EXPECT_EQ(SetNumericalParam(ROW_COPIES, "65541", &g_rcInfo, 1), -3);
  EXPECT_EQ(Row(ROW_COPIES).nValue, 0) << "a refused number leaves the value unchanged";
  EXPECT_EQ(SetNumericalParam(ROW_COPIES, "100", &g_rcInfo, 1), 0);
  EXPECT_EQ(Row(ROW_COPIES).nValue, 100);
}

TEST_F(SettingsTable, LookupsAreExactAndCaseSensitive)
{
  EXPECT_EQ(GetParamIndexBySwitch("-md"), 0);
  EXPECT_EQ(GetParamIndexBySwitch("-MD"), -1);
  EXPECT_EQ(GetParamIndexBySwitch("-sb"), 20);
  EXPECT_EQ(GetParamIndexBySwitch(""), -1);
  // Language cannot be reached by a switch. Rows without a switch hold a null pointer and are left
  // out.
  for (int row = 0; row < KV_ROW_COUNT; ++row) {
    if (Row(row).pszSwitch != nullptr) {
      EXPECT_NE(GetParamIndexBySwitch(Row(row).pszSwitch), ROW_LANGUAGE);
    }
  }

  SetListParam(ROW_PAGE_SIZE, "Letter", &g_rcInfo, 0);
  EXPECT_STREQ(GetParamValueByName("PageSize", &g_rcInfo), "Letter");
  EXPECT_EQ(GetParamValueByName("pagesize", &g_rcInfo), nullptr);
  EXPECT_STREQ(GetParamValueByName("KVSkipBlank", &g_rcInfo), "OFF");
}

TEST_F(SettingsTable, PreconditionsEndTheProgramNamingTheLibrary)
{
  // A death test runs its statement in a child process, so this process and its table carry on.
  // The pattern is matched against what the child prints to stderr.
  EXPECT_DEATH(GetParamType(0, nullptr), "src_header/kvfiletool.*GetParamType");
  Row(ROW_MEDIA_TYPE).nIndex = -1;
  EXPECT_DEATH(GetPjpInnerValue(ROW_MEDIA_TYPE, &g_rcInfo), "src_header/kvfiletool.*GetPjpInnerValue");
}

}  // namespace
