//
// The rc file reader and writer, and the line helpers under them.
//
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "kvfiletool.h"
#include "model_readers.h"
#include "test_support.h"

namespace {

// Checks the rc file code from the bottom up: first the helpers that strip blanks, split a key
// line and read one line, then whole files through the RcFile fixture. The fixture writes text to
// a temporary file, reads it once into a private copy and once into the shared g_rcInfo, and
// compares the two results. Because g_rcInfo outlives each test, it is restored before and after
// every one, and a test that loads several independent texts has to restore it in between.
std::string Clean(std::string line)
{
  // RemoveBlanks shortens the text in place and leaves size() as it was, so the result is rebuilt
  // from the C string, which ends at the new terminator.
  RemoveBlanks(line.data());
  return line.c_str();
}

TEST(LineHelpers, RemoveBlanksDeletesSpacesAndTabsAnywhere)
{
  // The carriage return is not a blank and survives, which decides how files with CR LF line ends
  // are read further down.
  EXPECT_EQ(Clean(" Media\tType = Thick Paper \r"), "MediaType=ThickPaper\r");
  EXPECT_EQ(Clean("\t \t"), "");
  EXPECT_EQ(Clean(std::string(1024, ' ') + "x"), "x");
}

TEST(LineHelpers, SplitParamLineFindsTheKeyAndKeepsTheWholeValue)
{
  char value[KV_VALUE_BUFFER_SIZE];
  // The split is at the first "=", so a second one belongs to the value. Of the negative results,
  // -1 means an unknown key and -2 a line without "=".
  EXPECT_EQ(SplitParamLine("Copies==3", value), ROW_COPIES);
  EXPECT_STREQ(value, "=3");
  EXPECT_EQ(SplitParamLine("Language=", value), ROW_LANGUAGE);
  EXPECT_STREQ(value, "");
  EXPECT_EQ(SplitParamLine("mediatype=Thick", value), -1);
  EXPECT_EQ(SplitParamLine("MediaType", value), -2);
  // 2000 characters go in and 1024 come out, so the buffer needs at least 1025 bytes to hold the
  // terminator as well.
  const std::string longValue = "PageSize=" + std::string(2000, 'v');
  EXPECT_EQ(SplitParamLine(longValue.c_str(), value), ROW_PAGE_SIZE);
  EXPECT_EQ(std::strlen(value), 1024u) << "the value is cut to its buffer";
}

TEST(LineHelpers, ReadTextLineSplitsLongLinesAt1023Characters)
{
  kvtest::TempDir dir;
  const std::string path = dir / "lines";
  // The 1500 characters come back as 1023 and then 477, so a long line reaches the caller as two
  // lines. The count of 477 also shows that the newline is dropped, and "last" that a final line
  // needs none.
  kvtest::WriteFile(path, std::string(1500, 'a') + "\nlast");
  std::unique_ptr<std::FILE, int (*)(std::FILE *)> file(std::fopen(path.c_str(), "r"), std::fclose);
  char line[KV_LINE_BUFFER_SIZE];
  ASSERT_NE(ReadTextLine(line, sizeof line, file.get()), nullptr);
  EXPECT_EQ(std::strlen(line), 1023u);
  ASSERT_NE(ReadTextLine(line, sizeof line, file.get()), nullptr);
  EXPECT_EQ(std::strlen(line), 477u);
  ASSERT_NE(ReadTextLine(line, sizeof line, file.get()), nullptr);
  EXPECT_STREQ(line, "last");
  EXPECT_EQ(ReadTextLine(line, sizeof line, file.get()), nullptr);
}

class RcFile : public testing::Test {
 protected:
  void SetUp() override { RestoreCompiledInSettings(); }
  void TearDown() override { RestoreCompiledInSettings(); }

  // Loads `contents` from a file; returns the result and what was printed.
  // The library's quiet reader, started from the same settings in a record
  // of its own, must end the same way and print nothing.
  int Load(std::string_view contents, std::string *printed = nullptr)
  {
    kvtest::WriteFile(path_, contents);
    // Copying RcInfo copies only the pointer to its rows. Without rows of its own, the quiet
    // reader would change g_rcInfo before LoadRcFile starts, and the comparison would prove
    // nothing.
    Param rows[KV_ROW_COUNT];
    std::copy_n(g_rcInfo.pParams, KV_ROW_COUNT, rows);
    RcInfo quiet = g_rcInfo;
    quiet.pParams = rows;
    testing::internal::CaptureStderr();
    const ReadStatus status = ReadRcFile(path_.c_str(), quiet);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    testing::internal::CaptureStderr();
    const int result = LoadRcFile(path_.c_str(), &g_rcInfo);
    const std::string err = testing::internal::GetCapturedStderr();
    // Both readers must agree on failing files too, because rows applied before the failure are
    // compared as well.
    EXPECT_EQ(status.code, result);
    EXPECT_STREQ(quiet.szPrinterName, g_rcInfo.szPrinterName);
    for (int row = 0; row < KV_ROW_COUNT; ++row) {
      EXPECT_EQ(rows[row].nIndex, Index(row)) << rows[row].pszKey;
      EXPECT_EQ(rows[row].nValue, Value(row)) << rows[row].pszKey;
    }
    if (printed != nullptr)
      *printed = err;
    return result;
  }
  std::string Written()
  {
    const std::string out = dir_ / "written";
    std::FILE *file = std::fopen(out.c_str(), "w");
    EXPECT_EQ(WriteRcFile(file, &g_rcInfo), 0);
    // Closing flushes the buffered text; reading the file back earlier could give a shortened
    // result.
    std::fclose(file);
    return kvtest::ReadFile(out);
  }
  int16_t Index(int row) const { return g_rcInfo.pParams[row].nIndex; }
  int16_t Value(int row) const { return g_rcInfo.pParams[row].nValue; }

  kvtest::TempDir dir_;
  std::string path_ = dir_ / "kvXrc";
};

// One line per row in row order, with list rows written as value keys and numerical rows as
// decimal numbers. The %s takes the printer name.
const char kCanonical[] =
    "[%s]\nMediaType=Plain\nPageSize=A4\nInputSlot=AutoSelect\nKVResolution=Fine\nCopies=1\n"
    "Collate=OFF\nKVReverse=OFF\nKVMonoColor=Auto\nKVColorMatching=Auto\nKVGray=OFF\n"
    "KVEnhanceBlkPrt=OFF\nTonerSaveMode=OFF\nKVImproveOutput=OFF\nBrightness=0\nContrast=0\n"
    "RedKey=0\nGreenKey=0\nBlueKey=0\nSaturation=0\nKVDuplex=None\nKVSkipBlank=OFF\nLanguage=us\n";

TEST_F(RcFile, SectionLineRules)
{
  // 31 characters is the longest name accepted; one more gives result 5 and leaves the name empty.
  const std::string name31(31, 'n');
  const struct {
    const char *name;
    std::string contents;
    int result;
    const char *printerName;
  } cases[] = {
      {"empty file", "", 0, ""},
      {"comments and blanks only", "# c\n\n   \n\t#x\n", 0, ""},
      {"blanks vanish from the name", "  [ Sam ple ]  trailing\n", 0, "Sample"},
      {"no closing bracket", "[Open\n", 0, "Open"},
      {"31 characters", "[" + name31 + "]\n", 0, name31.c_str()},
      {"32 characters", "[" + name31 + "x]\n", 5, ""},
      {"bracket alone", "[\n", 5, ""},
      {"empty brackets", "[]\n", 5, ""},
      {"key line first", "MediaType=Thick\n[X]\n", 5, ""},
      {"carriage return before the section", "\r\n[X]\n", 5, ""},
      {"byte-order mark", "\xEF\xBB\xBF[X]\n", 5, ""},
      {"second section", "[First]\nMediaType=Thick\n[Second]\nCopies=3\n", 5, "First"},
  };
  // The checks after the loop look at what the last case left behind, so the "second section" case
  // has to stay last.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Loading starts from the current settings, so without this the name from one case would still
    // be there in the next, for example in those that expect an empty one.
    RestoreCompiledInSettings();
    std::string printed;
    EXPECT_EQ(Load(c.contents, &printed), c.result);
    EXPECT_STREQ(g_rcInfo.szPrinterName, c.printerName);
    EXPECT_EQ(printed, c.result == 5 ? "Error: invalid printer name at rc-file !!\n" : "");
  }
  // Lines before the failing second section stay applied, later ones are not read.
  EXPECT_EQ(Index(ROW_MEDIA_TYPE), 2);
  EXPECT_EQ(Value(ROW_COPIES), 1);
}

TEST_F(RcFile, KeyLinesAreMatchedExactlyAndLaterLinesWin)
{
  // Unknown keys, unknown values and lines without "=" are skipped without failing the load.
  // "Tray2#comment" matches no value key, so InputSlot keeps index 0, and Copies=65541 keeps its
  // low 16 bits: 65541 - 65536 = 5.
  ASSERT_EQ(Load("[X]\n"
                 "Media Type = Thick\n"       // blanks inside the key removed
                 "KVGray=on\n"                // value keys are case-sensitive
                 "mediatype=Glossy\n"         // so are keys
                 "InputSlot=Tray2#comment\n"  // "#" later in a line is part of the value
                 "Language=canada\n"          // Language is an ordinary list row here
                 "KVDuplex=DuplexTumble\nKVDuplex=DuplexNoTumble\n"
                 "Unknown=1\nno equals sign\n"
                 "Copies=65541\nBrightness=-5\nContrast=abc\nRedKey==7\nSaturation=12x\n"),
            0);
  EXPECT_EQ(Index(ROW_MEDIA_TYPE), 2);
  EXPECT_EQ(Index(ROW_GRAY), 0);
  EXPECT_EQ(Index(ROW_INPUT_SLOT), 0);
  EXPECT_EQ(Index(ROW_LANGUAGE), 1);
  EXPECT_EQ(Index(ROW_DUPLEX), 2);
  EXPECT_EQ(Value(ROW_COPIES), 5);
  EXPECT_EQ(Value(ROW_BRIGHTNESS), -5);
  EXPECT_EQ(Value(ROW_CONTRAST), 0);
  EXPECT_EQ(Value(ROW_RED_KEY), 0);
  EXPECT_EQ(Value(ROW_SATURATION), 12);
}

TEST_F(RcFile, CarriageReturnLineEndsKeepNumbersAndLoseListValues)
{
  // The value read is "Thick\r", which equals no value key, so the selection stays at 0. Number
  // conversion stops at the first non-digit, so "3\r" still gives 3.
  ASSERT_EQ(Load("[X]\r\nMediaType=Thick\r\nCopies=3\r\n"), 0);
  EXPECT_STREQ(g_rcInfo.szPrinterName, "X");
  EXPECT_EQ(Index(ROW_MEDIA_TYPE), 0);
  EXPECT_EQ(Value(ROW_COPIES), 3);
}

TEST_F(RcFile, ValuesTheModelDoesNotOfferAreStillTaken)
{
  ASSERT_EQ(Load("[X]\nPageSize=Legal\n"), 0);  // no flag is set: no availability check
  EXPECT_EQ(Index(ROW_PAGE_SIZE), 2);
}

TEST_F(RcFile, MissingFileIsReportedWithItsPath)
{
  std::string printed;
  // LoadRcFile is called directly here because Load would first create the file.
  path_ = dir_ / "absent";
  testing::internal::CaptureStderr();
  EXPECT_EQ(LoadRcFile(path_.c_str(), &g_rcInfo), ERR_OPEN_FILE);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: " + path_ + " :cannot open file !!\n");
}

TEST_F(RcFile, WriterGivesTheCanonicalLinesAndReadsBackTheSame)
{
  std::strcpy(g_rcInfo.szPrinterName, "Sample");
  // "%s" gives way to the name, so the 16 extra bytes leave room for names of up to 18 characters.
  char expected[sizeof kCanonical + 16];
  std::snprintf(expected, sizeof expected, kCanonical, "Sample");
  const std::string canonical = Written();
  EXPECT_EQ(canonical, expected);

  // Loading the canonical file changes nothing.
  ASSERT_EQ(Load(canonical), 0);
  EXPECT_EQ(Written(), canonical);

  // load(write(x)) gives back x for settings away from the defaults.
  for (int row = 0; row < KV_ROW_COUNT; ++row) {
    // Each list row gets its last value and each numerical row a number of its own, such as -4000
    // for row 4 and -18000 for row 18. All fit in 16 bits, and a mix-up between rows would show.
    Param &param = g_rcInfo.pParams[row];
    if (param.nCount > 0)
      param.nIndex = static_cast<int16_t>(param.nCount - 1);
    else
      param.nValue = static_cast<int16_t>(-row * 1000);
  }
  std::strcpy(g_rcInfo.szPrinterName, "Other");
  const std::string changed = Written();
  // Back to the defaults, so that the changed values can only come from the file.
  RestoreCompiledInSettings();
  ASSERT_EQ(Load(changed), 0);
  EXPECT_STREQ(g_rcInfo.szPrinterName, "Other");
  for (int row = 0; row < KV_ROW_COUNT; ++row) {
    const Param &param = g_rcInfo.pParams[row];
    if (param.nCount > 0)
      EXPECT_EQ(param.nIndex, param.nCount - 1) << param.pszKey;
    else
      EXPECT_EQ(param.nValue, -row * 1000) << param.pszKey;
  }
  EXPECT_EQ(Written(), changed);
}

}  // namespace
