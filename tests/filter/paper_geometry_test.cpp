//
// Paper geometry: the paperinf reader and the model's paper files.
//
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "kvfiletool.h"
#include "model_readers.h"
#include "paper_geometry.h"
#include "test_support.h"

namespace {

// Feeds small hand-written paper files to the size readers and checks status, sizes and error
// text. PaperInf and Geometry write a case's text under a temporary root, run the quiet library
// reader, then the filter's reader, and compare the two before returning the second one's status.
// The filter's reader stores its sizes in settings_, which the tests inspect afterwards. Both
// readers get the lookup key from the global g_rcInfo.
class PaperGeometry : public testing::Test {
 protected:
  void SetUp() override
  {
    // Tests here change g_rcInfo, so it is restored before and after each one. The printer name is
    // set after the restore and must match the M in inf_, since the model path is built from
    // KV_PRINTERS_DIR and this name.
    RestoreCompiledInSettings();
    std::strcpy(g_rcInfo.szPrinterName, "M");
    setenv("KV_PRINTERS_DIR", root_.path().c_str(), 1);
    std::filesystem::create_directories(inf_);
  }
  void TearDown() override
  {
    RestoreCompiledInSettings();
    unsetenv("KV_PRINTERS_DIR");
  }

  // Each case also asks the library's quiet reader behind the filter's: it
  // must give the same answer and print nothing.
  int PaperInf(std::string_view contents, std::string *printed = nullptr)
  {
    kvtest::WriteFile(paperinf_, contents);
    testing::internal::CaptureStderr();
    const PaperInfRead quiet = ReadPaperInfEntry(paperinf_.c_str(), SelectedPageSizeKey(g_rcInfo));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    testing::internal::CaptureStderr();
    const int result = ReadPaperInf(paperinf_.c_str(), settings_);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(quiet.status.code, result);
    if (result == 0) {
      EXPECT_EQ(quiet.size.pixelWidth, settings_.pixelWidth);
      EXPECT_EQ(quiet.size.pixelHeight, settings_.pixelHeight);
    }
    if (printed != nullptr)
      *printed = err;
    return result;
  }
  int Geometry(std::string_view imaging, std::string_view dimension, std::string *printed = nullptr)
  {
    kvtest::WriteFile(inf_ + "/ImagingArea", imaging);
    kvtest::WriteFile(inf_ + "/PaperDimension", dimension);
    testing::internal::CaptureStderr();
    const PaperSizeRead quiet = ReadPaperSize(g_rcInfo.szPrinterName, SelectedPageSizeKey(g_rcInfo));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    testing::internal::CaptureStderr();
    const int result = ReadPaperGeometry(settings_, g_rcInfo);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(quiet.status.code, result);
    // Compared on failure too, which works because settings_ is zero before each failing case
    // below.
    EXPECT_EQ(quiet.paperWidth, settings_.paperWidth);
    EXPECT_EQ(quiet.paperHeight, settings_.paperHeight);
    if (printed != nullptr)
      *printed = err;
    return result;
  }

  // Must stay above inf_ and paperinf_: members are initialised in declaration order and both
  // paths are built from it.
  kvtest::TempDir root_;
  std::string inf_ = root_ / "M/inf";
  std::string paperinf_ = root_ / "paperinf";
  JobSettings settings_{};
};

TEST_F(PaperGeometry, PaperInfEntries)
{
  // Status 6 is a malformed file, 7 a well-formed one without the key. Four header words are
  // skipped, then name, width and height are split at whitespace, so line breaks carry no meaning.
  // An entry of another size that is cut short also gives 6. Sizes are kept in 16 bits: 65636 is
  // 65536 + 100 and gives 100, while 32768 becomes -32768 and is refused as negative.
  const struct {
    const char *name;
    const char *contents;
    int result;
    int16_t width, height;
  } cases[] = {
      {"usual layout", "PAPERINF x 600 DPI\nLetter: 5100 6600\nA4: 4958 7017\n", 0, 4958, 7017},
      {"all on one line", "h1 h2 h3 h4 Letter: 1 2 A4: 3 4", 0, 3, 4},
      {"tabs and line breaks alike", "h1\th2\nh3 h4\n\nA4:\n10\t\t20", 0, 10, 20},
      {"name with text after the colon", "h h h h A4:plain 5 6", 0, 5, 6},
      {"longer name skipped, first match wins", "h h h h A4Long: 1 1 A4: 7 8 A4: 9 9", 0, 7, 8},
      {"low 16 bits of the width", "h h h h A4: 65636 3", 0, 100, 3},
      {"empty file", "", 6, 0, 0},
      {"three header words", "h1 h2 h3", 6, 0, 0},
      {"header word of 64 characters", "h h h hhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhh A4: 1 1", 6, 0, 0},
      {"matching entry with a word for its width", "h h h h A4: wide 5 A4: 1 1", 6, 0, 0},
      {"entry cut short", "h h h h A5: 1", 6, 0, 0},
      {"negative height", "h h h h A4: 5 -6", 6, 0, 0},
      {"height 2^15 reads as negative", "h h h h A4: 5 32768", 6, 0, 0},
      {"other sizes only", "h h h h A5: 1 2", 7, 0, 0},
      {"other sizes, trailing whitespace", "h h h h A5: 1 2 \n\n", 7, 0, 0},
      {"key in another case", "h h h h a4: 1 2", 7, 0, 0},
      {"header only", "h h h h\n", 7, 0, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Without this a failing row, which expects 0 for both sizes, could see those of the row
    // before.
    settings_ = {};
    std::string printed;
    EXPECT_EQ(PaperInf(c.contents, &printed), c.result);
    EXPECT_EQ(settings_.pixelWidth, c.width);
    EXPECT_EQ(settings_.pixelHeight, c.height);
    const char *expected = c.result == 6   ? "Error: A4 :invalid format found in paperinf !!\n"
                           : c.result == 7 ? "Error: A4: paper info not found in paperinf !!\n"
                                           : "";
    EXPECT_EQ(printed, expected);
  }
  // An entry name longer than its buffer is malformed, not cut.
  EXPECT_EQ(PaperInf("h h h h " + std::string(1025, 'A') + ": 1 1"), 6);
}

TEST_F(PaperGeometry, ModelFileOutcomes)
{
  // A key missing from one file is no error: without a paper size the result is 0 and both sizes
  // stay 0. Only a key absent from both files gives 7. A matching line that cannot be parsed gives
  // 13 for ImagingArea and 14 for PaperDimension, even if a good line for the same key follows.
  const struct {
    const char *name;
    const char *imaging;
    const char *dimension;
    int result;
    int16_t width, height;
  } cases[] = {
      {"both present", "A4:\t12\t12\t583\t830\n", "Letter:\t612\t792\nA4:\t595\t842\n", 0, 595, 842},
      {"blanks and text after the numbers", "A4: 1 2 3 4 x\n", "A4: 595 842 mm\n", 0, 595, 842},
      {"imageable area absent", "Letter:\t1\t2\t3\t4\n", "A4:\t595\t842\n", 0, 595, 842},
      {"paper size absent", "A4:\t1\t2\t3\t4\n", "Letter:\t612\t792\n", 0, 0, 0},
      {"A4Long is not A4", "A4Long:\t1\t2\t3\t4\n", "A4Long:\t1\t2\n", 7, 0, 0},
      {"imageable area with three numbers", "A4:\t1\t2\t3\n", "A4:\t595\t842\n", 13, 0, 0},
      {"paper size with one number", "A4:\t1\t2\t3\t4\n", "A4:\t595\n", 14, 0, 0},
      {"only the first matching line counts", "A4:\t1\t2\t3\t4\n", "A4:\tx\nA4:\t1\t2\n", 14, 0, 0},
      {"name longer than 255 characters", "A4:\t1\t2\t3\t4\n",
       "A4:aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\t1\t2\n",
       14, 0, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    settings_ = {};
    std::string printed;
    EXPECT_EQ(Geometry(c.imaging, c.dimension, &printed), c.result);
    EXPECT_EQ(settings_.paperWidth, c.width);
    EXPECT_EQ(settings_.paperHeight, c.height);
    // Status 13 and 14 come back without a message.
    EXPECT_EQ(printed, c.result == 7 ? "Error: A4: paper info not found in paperinf !!\n" : "");
  }
}

TEST_F(PaperGeometry, TheSelectedPageSizeNamesTheEntries)
{
  // Letter stands after A4 in paperinf and PaperDimension, so a reader still looking for A4 would
  // give 1 and 595 instead of 3 and 612.
  SetListParam(ROW_PAGE_SIZE, "Letter", &g_rcInfo, 0);
  EXPECT_EQ(PaperInf("h h h h A4: 1 2 Letter: 3 4"), 0);
  EXPECT_EQ(settings_.pixelWidth, 3);
  EXPECT_EQ(Geometry("Letter:\t1\t2\t3\t4\n", "A4:\t595\t842\nLetter:\t612\t792\n"), 0);
  EXPECT_EQ(settings_.paperWidth, 612);
}

TEST_F(PaperGeometry, AnEmptyPrinterNameGivesTwoSlashes)
{
  // An empty name leaves two slashes in a row, which the system treats as one: it looks for inf
  // directly under the root, where there is none.
  g_rcInfo.szPrinterName[0] = '\0';
  std::string printed;
  EXPECT_EQ(Geometry("", ""), 1) << "the files were written under M, not under the empty name";
  testing::internal::CaptureStderr();
  ReadPaperGeometry(settings_, g_rcInfo);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Error: " + root_.path() + "//inf/ImagingArea :cannot open file !!\n");
}

}  // namespace
