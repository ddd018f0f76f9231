//
// The capability file reader: which values and ranges a file offers.
//
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

#include "capability_file.h"
#include "kvfiletool.h"
#include "model_readers.h"
#include "test_support.h"

namespace {

// What a row offers, as one text: the offered value keys of a list row
// ("A4,Letter"), or the range of a numerical row ("-20..20").
std::string Offered(const Param &param)
{
  // A row without value keys is a numerical one, so its range is shown: nMin 1 and nMax 999 give
  // "1..999".
  if (param.nCount == 0)
    return std::to_string(param.nMin) + ".." + std::to_string(param.nMax);
  std::string keys;
  for (int i = 0; i < param.nCount; ++i) {
    // Keys come out in the order of the row's own table, not of the file, so the expected texts
    // must keep table order too.
    if (param.nAvailable[i] != 1)
      continue;
    if (!keys.empty())
      keys += ',';
    keys += param.ppszValueKey[i];
  }
  return keys;
}

// Keyed by row number, so that one comparison covers the whole table and a failure shows which row
// differs.
std::map<int, std::string> OfferedRows(const RcInfo &info)
{
  std::map<int, std::string> rows;
  for (int row = 0; row < KV_ROW_COUNT; ++row)
    rows[row] = Offered(info.pParams[row]);
  return rows;
}

// Works on the global g_rcInfo, which LoadFuncFile changes in place. The compiled-in rows are
// therefore put back before and after each test, or one test's offers would show up in the next.
class CapabilityFile : public testing::Test {
 protected:
  void SetUp() override { RestoreCompiledInSettings(); }
  void TearDown() override { RestoreCompiledInSettings(); }

  // The library's quiet reader, started from the same rows in a record of
  // its own, must offer the same.
  int Load(std::string_view contents)
  {
    kvtest::WriteFile(path_, contents);
    Param rows[KV_ROW_COUNT];
    // The rows are copied before LoadFuncFile runs, so both readers start from the same state,
    // including flags that a test has changed beforehand.
    std::copy_n(g_rcInfo.pParams, KV_ROW_COUNT, rows);
    RcInfo quiet = g_rcInfo;
    // Copying the record copies only the pointer to the rows. Without this line the quiet reader
    // would write into the global rows, and the comparison below would set them against
    // themselves.
    quiet.pParams = rows;
    const ReadStatus status = ReadCapabilityFile(path_.c_str(), quiet);
    const int result = LoadFuncFile(path_.c_str(), &g_rcInfo);
    // EXPECT rather than ASSERT: the function returns a value, and the caller still gets the
    // result to check.
    EXPECT_EQ(status.code, result);
    EXPECT_EQ(OfferedRows(quiet), OfferedRows(g_rcInfo));
    return result;
  }

  // Must stay declared before path_, which is built from it; members are initialised in the order
  // of declaration.
  kvtest::TempDir dir_;
  std::string path_ = dir_ / "kvXfunc";
};

struct FuncCase {
  const char *name;
  std::string contents;
  std::map<int, std::string> changed;  // rows that differ from the compiled-in table
};

// Defined ahead of the table below, whose texts are built from it when the program starts.
const std::string kSection = "[SelectionItem]\n";

// Some results worked out: "12abc~+7x" reads as 12 and 7, which are put in order as 7..12;
// "70000~65541" exceeds 32767 on both sides, so both bounds become 32767, where cutting to 16 bits
// would give 4464 and 5. List rows are expected to hold just the values the file names, which
// relies on these rows offering nothing in the compiled-in table. An empty last field means that
// the entries must leave the whole table as it was.
const FuncCase kFuncCases[] = {
    // Section rules.
    {"empty file", "", {}},
    {"no section", "PageSize={A4}\nCopies={\"1~9\"}\n", {}},
    {"entries inside the section", kSection + "PageSize={A4,Letter}\nCopies={\"1~999\"}\n",
     {{ROW_PAGE_SIZE, "A4,Letter"}, {ROW_COPIES, "1..999"}}},
    {"entries before the section or after another header are ignored",
     "KVGray={ON}\n" + kSection + "Collate={ON}\n[Other]\nKVReverse={ON}\n" + kSection +
         "TonerSaveMode={ON}\n",
     {{ROW_COLLATE, "ON"}, {ROW_TONER_SAVE, "ON"}}},
    {"header must be exact after blank removal",
     "[SelectionItem]x\nKVGray={ON}\n[SelectionItem]#note\nCollate={ON}\n[selectionitem]\n"
     "KVReverse={ON}\n",
     {}},
    {"blanks are removed first, comments may be indented",
     " [ Selection\tItem ] \n  # PageSize={Legal}\nPage Size = { A4 , Letter }\n",
     {{ROW_PAGE_SIZE, "A4,Letter"}}},
    {"CR LF file offers nothing", "[SelectionItem]\r\nPageSize={A4,Letter}\r\nCopies={\"1~9\"}\r\n", {}},
    {"a carriage return after the closing brace is not read",
     kSection + "PageSize={A4,Letter}\r\nCopies={\"1~9\"}\r\n",
     {{ROW_PAGE_SIZE, "A4,Letter"}, {ROW_COPIES, "1..9"}}},

    // List values and tokens.
    {"a later entry adds to an earlier one", kSection + "PageSize={A4,Letter}\nPageSize={Legal}\n",
     {{ROW_PAGE_SIZE, "A4,Letter,Legal"}}},
    {"missing closing brace drops the last token", kSection + "PageSize={A4,Letter\n",
     {{ROW_PAGE_SIZE, "A4"}}},
    {"value keys are case-sensitive", kSection + "PageSize={a4,LETTER}\n", {}},
    {"empty and unknown tokens are skipped, neighbours still count",
     kSection + "MediaType={,Plain,,Bogus,Thin}\n", {{ROW_MEDIA_TYPE, "Plain,Thin"}}},
    {"text after the closing brace is not read unless it holds a comma",
     kSection + "InputSlot={Tray1}Tray2\nKVDuplex={None}x,DuplexTumble}\n",
     {{ROW_INPUT_SLOT, "Tray1"}, {ROW_DUPLEX, "DuplexTumble"}}},
    {"list without an opening brace or with nothing in it",
     kSection + "KVGray=ON\nCollate={}\nKVReverse=\n", {}},

    // Ranges.
    {"bounds in either order", kSection + "Brightness={\"20~-20\"}\nContrast={\"-5~5\"}\n",
     {{ROW_BRIGHTNESS, "-20..20"}, {ROW_CONTRAST, "-5..5"}}},
    {"empty bounds read as 0", kSection + "RedKey={\"~5\"}\nGreenKey={\"-7~\"}\nBlueKey={\"~\"}\n",
     {{ROW_RED_KEY, "0..5"}, {ROW_GREEN_KEY, "-7..0"}}},
    {"closing brace may be missing, text after the quote is not read",
     kSection + "Copies={\"2~8\"\nSaturation={\"1~3\"}junk\n",
     {{ROW_COPIES, "2..8"}, {ROW_SATURATION, "1..3"}}},
    {"a later range replaces both bounds", kSection + "Copies={\"1~999\"}\nCopies={\"3~4\"}\n",
     {{ROW_COPIES, "3..4"}}},
    {"bounds stop at the first non-digit", kSection + "Copies={\"12abc~+7x\"}\n",
     {{ROW_COPIES, "7..12"}}},
    {"bounds beyond 16 bits are clamped",
     kSection + "Copies={\"-40000~99999999999\"}\nBrightness={\"70000~65541\"}\n",
     {{ROW_COPIES, "-32768..32767"}, {ROW_BRIGHTNESS, "32767..32767"}}},
    {"range without quotes, tilde or brace is ignored",
     kSection + "Brightness={-20~20}\nContrast={\"5-9\"}\nRedKey=\"1~2\"\nGreenKey={\"1~2\n", {}},

    // Keys and kinds.
    {"unknown keys, keys in another case and lines without = are ignored",
     kSection + "pagesize={A4}\nPageSize\n={A4}\nPaper={A4}\n", {}},
    {"a range for a list row and a list for a numerical row match nothing",
     kSection + "PageSize={\"1~5\"}\nCopies={A4,Letter}\n", {}},
    {"rows 20 and 21 keep their compiled-in values",
     kSection + "KVSkipBlank={\"1~5\"}\nKVSkipBlank={}\nLanguage={us}\nLanguage={\"1~5\"}\n", {}},
};

TEST_F(CapabilityFile, OffersWhatTheFileLists)
{
  // Taken once, right after SetUp, as the base from which each case's expected table is made.
  const std::map<int, std::string> compiledIn = OfferedRows(g_rcInfo);
  for (const FuncCase &c : kFuncCases) {
    SCOPED_TRACE(c.name);
    // List entries add to the flags already set, so without this the offers of one case would leak
    // into the next.
    RestoreCompiledInSettings();
    testing::internal::CaptureStderr();
    EXPECT_EQ(Load(c.contents), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "malformed lines are skipped silently";
    std::map<int, std::string> expected = compiledIn;
    // Only the listed rows are replaced. The others keep their compiled-in text, so a stray change
    // to an unrelated row fails the case as well.
    for (const auto &[row, offered] : c.changed)
      expected[row] = offered;
    EXPECT_EQ(OfferedRows(g_rcInfo), expected);
  }
}

// The reader only ever sets flags, so rows 20 and 21 are shown untouched by
// clearing their flags first.
TEST_F(CapabilityFile, NeverTouchesSkipBlankOrLanguage)
{
  // The loop variable is a reference, so the flags in the global table are cleared. Load copies
  // these rows for the quiet reader, so both readers are tested on cleared flags.
  for (int row : {ROW_SKIP_BLANK, ROW_LANGUAGE}) {
    for (int16_t &flag : g_rcInfo.pParams[row].nAvailable)
      flag = 0;
  }
  ASSERT_EQ(Load(kSection + "KVSkipBlank={OFF,ON}\nLanguage={us,canada,other}\n"), 0);
  // The empty text also shows that the row still is a list row: with a count of 0, Offered would
  // give a range instead.
  EXPECT_EQ(Offered(g_rcInfo.pParams[ROW_SKIP_BLANK]), "");
  EXPECT_EQ(Offered(g_rcInfo.pParams[ROW_LANGUAGE]), "");
}

// A line is read in pieces of 1023 characters; each piece is a line of its own.
TEST_F(CapabilityFile, LongLineRestIsALineOfItsOwn)
{
  // "#" and 1022 letters fill one piece of 1023 exactly, so "PageSize={Letter}" starts the next
  // piece and is read, although it stands on the comment's line.
  const std::string comment = "#" + std::string(1022, 'x');
  // The first piece of the second line takes "PageSize={A4" (12 characters) and 1011 commas, so A4
  // is a finished token. The other 989 commas and "Legal}" form the second piece, which has no key
  // and offers nothing.
  ASSERT_EQ(Load(kSection + comment + "PageSize={Letter}\n" + "PageSize={A4" +
                 std::string(2000, ',') + "Legal}\n"),
            0);
  // The second long line: "A4" is offered from the first piece, "Legal}" is
  // the start of a piece without "=".
  EXPECT_EQ(Offered(g_rcInfo.pParams[ROW_PAGE_SIZE]), "A4,Letter");
}

TEST_F(CapabilityFile, SampleModelFile)
{
  // Read in place with LoadFuncFile alone, so this test does not compare the quiet reader.
  const std::string path = kvtest::SampleModelDir() + "/inf/kvSamplefunc";
  ASSERT_EQ(LoadFuncFile(path.c_str(), &g_rcInfo), 0);
  EXPECT_EQ(Offered(g_rcInfo.pParams[ROW_INPUT_SLOT]), "AutoSelect,Tray1,Tray2,MPTray,Manual");
  EXPECT_EQ(Offered(g_rcInfo.pParams[ROW_COPIES]), "1..999");
  EXPECT_EQ(Offered(g_rcInfo.pParams[ROW_BRIGHTNESS]), "-20..20");
  EXPECT_EQ(Offered(g_rcInfo.pParams[ROW_DUPLEX]), "None,DuplexTumble,DuplexNoTumble");
}

TEST_F(CapabilityFile, MissingFileIsReported)
{
  const std::map<int, std::string> compiledIn = OfferedRows(g_rcInfo);
  // A name inside the test's own empty folder, so the file cannot exist by chance.
  const std::string missing = dir_ / "absent";
  testing::internal::CaptureStderr();
  EXPECT_EQ(LoadFuncFile(missing.c_str(), &g_rcInfo), ERR_OPEN_FILE);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: " + missing + " :cannot open file !!\n");
  // A failed open must leave the rows as they were, not cleared or half filled.
  EXPECT_EQ(OfferedRows(g_rcInfo), compiledIn);
}

}  // namespace
