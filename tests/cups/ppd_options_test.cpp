//
// The shared table of PPD options: choice names and the numbers they carry.
//
#include <gtest/gtest.h>

#include "kvfiletool.h"
#include "ppd_options.h"

namespace {

TEST(PpdOptions, NumberChoicesRoundTripAndCustomValues)
{
  for (const int value : {-20, -1, 0, 1, 20, 32767, -32768})
    EXPECT_EQ(NumberFromChoice(NumberChoice(value)), value) << value;
  EXPECT_EQ(NumberChoice(-5), "Minus5");
  EXPECT_EQ(NumberFromChoice("Custom.-7"), -7);
  EXPECT_EQ(NumberFromChoice("Custom.12"), 12);
  for (const char *bad : {"", "-5", "Minus", "Minus-3", "5x", "Custom.", "Custom.x", "+3"})
    EXPECT_EQ(NumberFromChoice(bad), std::nullopt) << bad;
}

TEST(PpdOptions, ColorModelUsesTheStandardChoices)
{
  const PpdOptionMap *color = FindPpdOption("ColorModel");
  ASSERT_NE(color, nullptr);
  EXPECT_EQ(color->row, ROW_MONO_COLOR);
  EXPECT_EQ(ValueKeyForChoice(*color, "Gray"), "Mono");
  EXPECT_EQ(ValueKeyForChoice(*color, "RGB"), "FullColor");
  EXPECT_EQ(ValueKeyForChoice(*color, "CMYK"), std::nullopt);
  EXPECT_EQ(ChoiceForValueKey(*color, "Mono"), "Gray");
  const PpdOptionMap *media = FindPpdOption("MediaType");
  ASSERT_NE(media, nullptr);
  EXPECT_EQ(ValueKeyForChoice(*media, "Thick"), "Thick");
  EXPECT_EQ(FindPpdOption("Copies"), nullptr);
}

// Collate's standard choices, which CUPS marks for multiple-document-handling.
TEST(PpdOptions, CollateUsesTheStandardChoices)
{
  const PpdOptionMap *collate = FindPpdOption("Collate");
  ASSERT_NE(collate, nullptr);
  EXPECT_EQ(ValueKeyForChoice(*collate, "True"), "ON");
  EXPECT_EQ(ValueKeyForChoice(*collate, "False"), "OFF");
  EXPECT_EQ(ChoiceForValueKey(*collate, "ON"), "True");
}

// Every value of a list row has its PPD choice and words, each choice once;
// the rows that reach no printer have no option.
TEST(PpdOptions, EveryListValueHasItsChoiceAndWords)
{
  RestoreCompiledInSettings();
  for (const PpdOptionMap &option : PpdOptions()) {
    SCOPED_TRACE(option.keyword);
    if (!IsRcListRow(option.row)) {
      EXPECT_TRUE(option.choices.empty());
      continue;
    }
    const Param &row = g_rcInfo.pParams[option.row];
    EXPECT_EQ(option.choices.size(), static_cast<std::size_t>(row.nCount));
    for (int i = 0; i < row.nCount; ++i) {
      const PpdChoiceMap *entry = FindChoiceOfValueKey(option, row.ppszValueKey[i]);
      ASSERT_NE(entry, nullptr) << row.ppszValueKey[i];
      EXPECT_FALSE(entry->text.empty());
      EXPECT_EQ(ValueKeyForChoice(option, entry->choice), row.ppszValueKey[i]);
    }
  }
  for (const char *unreached : {"KVReverse", "Saturation"})
    EXPECT_EQ(FindPpdOption(unreached), nullptr) << unreached;
  const PpdOptionMap *pageSize = FindPpdOption("PageSize");
  ASSERT_NE(pageSize, nullptr);
  EXPECT_EQ(ChoiceForValueKey(*pageSize, "JISB5"), "B5");
  EXPECT_EQ(ValueKeyForChoice(*pageSize, "JISB5"), std::nullopt);  // a key is no PPD name
}

TEST(PpdOptions, OutputBinChoicesGiveTheFiltersTrayValue)
{
  struct BinCase {
    const char *choice;
    const char *outputTray;  // null: no such choice
  };
  // The filter's own lookup: choices in any case, as CUPS takes them.
  const BinCase cases[] = {{"PrinterDefault", ""}, {"Auto", "ON"}, {"Upper", "OFF"}, {"upper", "OFF"},
                           {"Lower", nullptr}};
  for (const BinCase &c : cases) {
    const OutputBinChoice *bin = FindOutputBinChoice(c.choice);
    if (c.outputTray == nullptr) {
      EXPECT_EQ(bin, nullptr) << c.choice;
      continue;
    }
    ASSERT_NE(bin, nullptr) << c.choice;
    EXPECT_EQ(bin->outputTray, c.outputTray);
  }
  EXPECT_EQ(OutputBinChoices().size(), 3u);
}

}  // namespace
