//
// The quiet readers of a model's files: what they return, that they print
// nothing and leave the process-wide record alone, and two models read on two
// threads at once.
//
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include "kvfiletool.h"
#include "model_readers.h"
#include "test_support.h"

namespace {

// A model's files, written under a model root.
struct ModelText {
  std::string name;
  // The whole text of each file, not a path. WriteModel puts the model's name into the names of
  // the first two files only; the other three are named alike for both models.
  std::string rc, func, paperinf, imaging, dimension;
};

// Creates or overwrites the five files and returns the inf folder that holds them. Writing the
// same model again puts back a file that was removed or damaged in between, which the failure
// cases rely on.
std::string WriteModel(const kvtest::TempDir &root, const ModelText &model)
{
  const std::string inf = root / (model.name + "/inf");
  std::filesystem::create_directories(inf);
  kvtest::WriteFile(inf + "/kv" + model.name + "rc", model.rc);
  kvtest::WriteFile(inf + "/kv" + model.name + "func", model.func);
  kvtest::WriteFile(inf + "/paperinf600", model.paperinf);
  kvtest::WriteFile(inf + "/ImagingArea", model.imaging);
  kvtest::WriteFile(inf + "/PaperDimension", model.dimension);
  return inf;
}

// The process-wide record in a state no reader would leave it in, to show
// that none of them touched it.
class ModelReaders : public testing::Test {
 protected:
  void SetUp() override
  {
    // The restore has to come first, as it would wipe the marks set after it.
    RestoreCompiledInSettings();
    std::strcpy(g_rcInfo.szPrinterName, "Untouched");
    SetListParam(ROW_PAGE_SIZE, "Legal", &g_rcInfo, 0);
    // Neither capability file has this maximum (Alpha's is 9, Beta's 99), so reading either into
    // the process-wide record would show.
    g_rcInfo.pParams[ROW_COPIES].nMax = 7;
    // ReadPaperSize and the two path functions are given a model's name but no folder; they find
    // the model root through this variable.
    setenv("KV_PRINTERS_DIR", root_.path().c_str(), 1);
  }
  void TearDown() override
  {
    EXPECT_STREQ(g_rcInfo.szPrinterName, "Untouched");
    // Legal has index 2. Alpha's rc file selects A4 and Beta's Letter, so an rc file read into
    // this record would move the index.
    EXPECT_EQ(g_rcInfo.pParams[ROW_PAGE_SIZE].nIndex, 2);
    EXPECT_EQ(g_rcInfo.pParams[ROW_COPIES].nMax, 7);
    EXPECT_EQ(g_rcInfo.pParams[ROW_PAGE_SIZE].nAvailable[0], 0);
    // The record and the environment belong to the whole process, so both are put back for the
    // tests that follow.
    RestoreCompiledInSettings();
    unsetenv("KV_PRINTERS_DIR");
  }

  kvtest::TempDir root_;
};

// Legal is in none of Alpha's files, which makes it the size to ask for when a lookup has to fail.
const ModelText kAlpha = {
    "Alpha",
    "[Alpha]\nPageSize=A4\nCopies=2\nKVGray=ON\n",
    "[SelectionItem]\nPageSize={A4}\nCopies={\"1~9\"}\n",
    "PAPERINF Alpha 600 DPI\nA4: 4958 7017\nLetter: 5100 6600\n",
    "A4:\t12\t12\t583\t830\n",
    "A4:\t595\t842\nLetter:\t612\t792\n",
};
// Differs from Alpha in each value AskModel collects except the number of PaperDimension entries,
// so a value that strays from one model to the other is noticed. A4 and Letter have lines in both
// paperinf files, but with other pixel counts: A4 is 4958 wide in Alpha and 2479 here.
const ModelText kBeta = {
    "Beta",
    "[Beta]\nPageSize=Letter\nCopies=5\nKVGray=OFF\n",
    "[SelectionItem]\nPageSize={Letter,Legal}\nCopies={\"1~99\"}\n",
    "PAPERINF Beta 300 DPI\nA4: 2479 3508\nLetter: 2550 3300\n",
    "Letter:\t6\t6\t606\t786\n",
    "Letter:\t612\t792\nA4:\t595\t842\n",
};

TEST_F(ModelReaders, FailuresAreReturnedWithTheirSubjectAndPrintedOnlyOnRequest)
{
  // Written before the table is built, because the expected subjects and messages contain this
  // folder.
  const std::string inf = WriteModel(root_, kAlpha);
  // With "/inf/ImagingArea" (16 characters) behind it the path has 256 characters even before the
  // root is counted. The status must still carry the path uncut.
  const std::string longModel(240, 'L');
  const struct {
    const char *name;
    // Runs after the model has been written afresh and damages what the case needs damaged; empty
    // where a wrong path, name or size is enough.
    std::function<void()> prepare;
    // The settings rows live only inside the call. That is enough, since the returned status is
    // all that is looked at afterwards.
    std::function<ReadStatus()> read;
    int code;
    // No subject and an empty subject are different results: the first prints "Error: invalid
    // printer name ...", the second keeps its place before the colon, as in "Error:  :cannot open
    // file !!".
    std::optional<std::string> subject;
    // Empty for the two cut-short paper lines: ReportReadError prints nothing for their codes but
    // still returns them.
    std::string message;  // what ReportReadError prints
  } cases[] = {
      {"rc file missing", [] {},
       [&] { Param rows[KV_ROW_COUNT]; RcInfo info = CompiledInSettings(rows);
             return ReadRcFile((root_ / "absent").c_str(), info); },
       ERR_OPEN_FILE, root_ / "absent", "Error: " + (root_ / "absent") + " :cannot open file !!\n"},
      {"empty rc path: an empty subject is not a missing one", [] {},
       [] { Param rows[KV_ROW_COUNT]; RcInfo info = CompiledInSettings(rows); return ReadRcFile("", info); },
       ERR_OPEN_FILE, "", "Error:  :cannot open file !!\n"},
      {"rc key line before the section", [&] { kvtest::WriteFile(inf + "/kvAlpharc", "Copies=2\n[Alpha]\n"); },
       [&] { Param rows[KV_ROW_COUNT]; RcInfo info = CompiledInSettings(rows);
             return ReadRcFile((inf + "/kvAlpharc").c_str(), info); },
       ERR_INVALID_PRINTER_NAME, std::nullopt, "Error: invalid printer name at rc-file !!\n"},
      {"capability file missing", [] {},
       [&] { Param rows[KV_ROW_COUNT]; RcInfo info = CompiledInSettings(rows);
             return ReadCapabilityFile((root_ / "nofunc").c_str(), info); },
       ERR_OPEN_FILE, root_ / "nofunc", "Error: " + (root_ / "nofunc") + " :cannot open file !!\n"},
      {"paperinf missing", [] {}, [&] { return ReadPaperInfEntry((root_ / "nopi").c_str(), "A4").status; },
       ERR_OPEN_FILE, root_ / "nopi", "Error: " + (root_ / "nopi") + " :cannot open file !!\n"},
      {"paperinf header cut short", [&] { kvtest::WriteFile(inf + "/paperinf600", "a b c"); },
       [&] { return ReadPaperInfEntry((inf + "/paperinf600").c_str(), "A4").status; },
       ERR_PAPERINF_FORMAT, "A4", "Error: A4 :invalid format found in paperinf !!\n"},
      {"paperinf without the size", [] {},
       [&] { return ReadPaperInfEntry((inf + "/paperinf600").c_str(), "Legal").status; },
       ERR_PAPER_NOT_FOUND, "Legal", "Error: Legal: paper info not found in paperinf !!\n"},
      {"ImagingArea missing", [&] { std::filesystem::remove(inf + "/ImagingArea"); },
       [] { return ReadPaperSize("Alpha", "A4").status; }, ERR_OPEN_FILE, inf + "/ImagingArea",
       "Error: " + inf + "/ImagingArea :cannot open file !!\n"},
      {"model path longer than the filter's path buffer", [] {},
       [&] { return ReadPaperSize(longModel, "A4").status; }, ERR_OPEN_FILE,
       root_ / (longModel + "/inf/ImagingArea"),
       "Error: " + (root_ / (longModel + "/inf/ImagingArea")) + " :cannot open file !!\n"},
      {"neither paper file has the size", [] {}, [] { return ReadPaperSize("Alpha", "Legal").status; },
       ERR_PAPER_NOT_FOUND, "Legal", "Error: Legal: paper info not found in paperinf !!\n"},
      {"ImagingArea line cut short", [&] { kvtest::WriteFile(inf + "/ImagingArea", "A4:\t1\t2\t3\n"); },
       [] { return ReadPaperSize("Alpha", "A4").status; }, ERR_IMAGING_AREA_FORMAT, std::nullopt, ""},
      {"PaperDimension line cut short", [&] { kvtest::WriteFile(inf + "/PaperDimension", "A4:\t595\n"); },
       [] { return ReadPaperSize("Alpha", "A4").status; }, ERR_PAPER_DIMENSION_FORMAT, "A4", ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Undoes the previous case's damage. Without it the removed ImagingArea would still be missing
    // when a later case expects "paper info not found".
    WriteModel(root_, kAlpha);
    c.prepare();
    // The reader and the report are captured separately, so that a message printed too early by
    // the reader is not taken for the report's.
    testing::internal::CaptureStderr();
    const ReadStatus status = c.read();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "the reader printed";
    EXPECT_EQ(status.code, c.code);
    EXPECT_EQ(status.subject, c.subject);
    testing::internal::CaptureStderr();
    EXPECT_EQ(ReportReadError(status), c.code);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
  }
}

// Everything the programs ask of one model's files.
struct ModelAnswers {
  // The members' order matters: the expected answers are listed by position. The zeros and empty
  // strings are what a failed read leaves, and they equal neither model's answers.
  std::string printerName;
  std::string pageSize;
  int16_t copies = 0;
  std::string offeredPageSizes;
  int16_t copiesMax = 0;
  int16_t pixelWidth = 0, pixelHeight = 0;
  int16_t paperWidth = 0, paperHeight = 0;
  std::size_t dimensionEntries = 0;
  bool operator==(const ModelAnswers &) const = default;
};

// Keeps all settings in its own rows and record, so that two threads can run it at once. The root
// passed in must be the one KV_PRINTERS_DIR names, because some files are found through the
// argument and others through the variable.
ModelAnswers AskModel(const std::string &root, const std::string &model)
{
  const std::string inf = root + "/" + model + "/inf/";
  Param rows[KV_ROW_COUNT];
  RcInfo info = CompiledInSettings(rows);
  ModelAnswers answers;
  // If either file cannot be read the answers stay empty, which the caller sees as a mismatch.
  if (!ReadCapabilityFile(ModelCapabilityFilePath(model).c_str(), info).ok() ||
      !ReadRcFile(ModelRcFilePath(model).c_str(), info).ok())
    return answers;
  answers.printerName = info.szPrinterName;
  answers.pageSize = GetParamValueByName("PageSize", &info);
  answers.copies = rows[ROW_COPIES].nValue;
  // Joins the offered sizes in the order of the rows, each followed by a comma: Beta's
  // {Letter,Legal} becomes "Letter,Legal,".
  for (int i = 0; i < rows[ROW_PAGE_SIZE].nCount; ++i) {
    if (rows[ROW_PAGE_SIZE].nAvailable[i] == 1)
      answers.offeredPageSizes += std::string(rows[ROW_PAGE_SIZE].ppszValueKey[i]) + ",";
  }
  // The upper end of the capability file's range: "1~9" gives 9.
  answers.copiesMax = rows[ROW_COPIES].nMax;
  const PaperInfRead raster = ReadPaperInfEntry((inf + "paperinf600").c_str(), answers.pageSize);
  answers.pixelWidth = raster.size.pixelWidth;
  answers.pixelHeight = raster.size.pixelHeight;
  // Uses the name read from the rc file's section, not the argument, so a name mixed up between
  // threads would also fetch the wrong paper size.
  const PaperSizeRead paper = ReadPaperSize(info.szPrinterName, answers.pageSize);
  answers.paperWidth = paper.paperWidth;
  answers.paperHeight = paper.paperHeight;
  answers.dimensionEntries = ReadPaperFile((inf + "PaperDimension").c_str()).entries.size();
  return answers;
}

TEST_F(ModelReaders, TwoModelsOnTwoThreadsEachGetTheirOwnValues)
{
  WriteModel(root_, kAlpha);
  WriteModel(root_, kBeta);
  // For Alpha, copies 2 comes from the rc file, 9 from the range "1~9", 4958 by 7017 from
  // paperinf's A4 line, and 595 by 842 is the A4 line of PaperDimension, which has 2 entries.
  const ModelAnswers expected[2] = {
      {"Alpha", "A4", 2, "A4,", 9, 4958, 7017, 595, 842, 2},
      {"Beta", "Letter", 5, "Letter,Legal,", 99, 2550, 3300, 612, 792, 2},
  };
  const std::string models[2] = {kAlpha.name, kBeta.name};
  // One thread first: if this holds, the files and the expected answers agree, and a mismatch
  // below comes from running both at once.
  for (int m = 0; m < 2; ++m)
    ASSERT_EQ(AskModel(root_.path(), models[m]), expected[m]) << models[m] << " on one thread";

  // Enough rounds for the two threads' reads to overlap many times over.
  constexpr int kRounds = 200;
  // Each thread adds to its own element, so no lock is needed; the counts are read only after both
  // joins.
  int wrong[2] = {0, 0};
  std::thread threads[2];
  for (int m = 0; m < 2; ++m) {
    // The model's index is captured by value because the loop changes it while the thread runs.
    // What is captured by reference outlives the threads, as they are joined in this test.
    threads[m] = std::thread([&, m] {
      for (int round = 0; round < kRounds; ++round)
        wrong[m] += AskModel(root_.path(), models[m]) == expected[m] ? 0 : 1;
    });
  }
  for (std::thread &thread : threads)
    thread.join();
  EXPECT_EQ(wrong[0], 0) << "of " << kRounds << " rounds for Alpha";
  EXPECT_EQ(wrong[1], 0) << "of " << kRounds << " rounds for Beta";
}

TEST_F(ModelReaders, PaperFileEntriesServeTheFilterAndTheListing)
{
  const std::string path = root_ / "PaperDimension";
  const std::string longName = "Long:" + std::string(251, 'x');  // 256 characters
  // One line for each oddity: a comment, values beyond 16 bits, a unit after the number, a leading
  // blank, a huge number, an overlong name and a missing number.
  kvtest::WriteFile(path, "# width height\n"
                          "A4:\t595\t842\n"
                          "Wrap:\t65636\t-70000 mm\n"
                          " Indented:\t1\t2\n"
                          "Huge:\t99999999999999\t1\n" +
                              longName + "\t1\t2\n" +
                              "Short:\t7\n");
  const PaperFileRead file = ReadPaperFile(path.c_str());
  ASSERT_TRUE(file.status.ok());
  EXPECT_FALSE(file.readError);

  // Every line that starts with a word, with all its numbers: whole values
  // for a listing, low 16 bits as the filter takes them.
  const struct {
    std::string name;
    // The whole value, then its low 16 bits as a signed number: 65636 - 65536 = 100, and -70000 +
    // 65536 = -4464. The huge number is capped at 2^40 as a whole value, but its low bits are
    // taken from the number as written and give 16383; the capped value's would be 0.
    std::vector<std::pair<int64_t, int16_t>> numbers;
  } entries[] = {
      {"#", {}},
      {"A4:", {{595, 595}, {842, 842}}},
      {"Wrap:", {{65636, 100}, {-70000, -4464}}},
      {"Huge:", {{int64_t{1} << 40, static_cast<int16_t>(99999999999999 & 0xFFFF)}, {1, 1}}},
      {longName, {{1, 1}, {2, 2}}},
      {"Short:", {{7, 7}}},
  };
  // Must stop the test on a difference, since the loop uses the same index for both lists.
  ASSERT_EQ(file.entries.size(), std::size(entries));
  for (std::size_t i = 0; i < file.entries.size(); ++i) {
    SCOPED_TRACE(entries[i].name);
    EXPECT_EQ(file.entries[i].name, entries[i].name);
    std::vector<std::pair<int64_t, int16_t>> numbers;
    for (const PaperFileNumber &number : file.entries[i].numbers)
      numbers.emplace_back(number.value, number.bits16);
    EXPECT_EQ(numbers, entries[i].numbers);
  }

  // The first entry of a key in the listing is the line the filter finds.
  const struct {
    const char *key;
    // Indented has a line, but the leading blank keeps it from counting. Short has one number
    // where two are asked for. Long has both numbers and is malformed all the same, its name
    // running on to 256 characters.
    PaperEntryMatch match;
  } keys[] = {{"A4", PaperEntryMatch::kFound},     {"Wrap", PaperEntryMatch::kFound},
              {"Indented", PaperEntryMatch::kOtherKey}, {"Long", PaperEntryMatch::kMalformed},
              {"Short", PaperEntryMatch::kMalformed}, {"Letter", PaperEntryMatch::kOtherKey}};
  for (const auto &k : keys) {
    SCOPED_TRACE(k.key);
    const PaperEntryRead found = FindPaperFileEntry(path.c_str(), k.key, 2);
    ASSERT_TRUE(found.status.ok());
    EXPECT_EQ(found.match, k.match);
    const PaperFileEntry *first = nullptr;
    for (const PaperFileEntry &entry : file.entries) {
      // A malformed line counts as the key's own line, so the search stops there as the filter's
      // does and does not go on to a later one.
      if (MatchPaperEntry(entry, k.key, 2) != PaperEntryMatch::kOtherKey) {
        first = &entry;
        break;
      }
    }
    EXPECT_EQ(first != nullptr, k.match != PaperEntryMatch::kOtherKey);
    if (first != nullptr) {
      EXPECT_EQ(first->name, found.entry.name);
    }
  }
}

TEST(ModelNames, OneCheckServesEveryProgram)
{
  const struct {
    std::string name;
    ModelNameCheck check;
  } cases[] = {
      {"Sample", ModelNameCheck::kValid},
      {"kv-2.0_x+y", ModelNameCheck::kValid},
      {std::string(31, 'M'), ModelNameCheck::kValid},
      {"", ModelNameCheck::kEmpty},
      {std::string(32, 'M'), ModelNameCheck::kTooLong},
      {"a/" + std::string(30, 'b'), ModelNameCheck::kTooLong},  // the length is judged first
      {"a/b", ModelNameCheck::kUnsafeCharacter},
      {"..", ModelNameCheck::kValid},
      {"A B", ModelNameCheck::kUnsafeCharacter},
      {"x\"y", ModelNameCheck::kUnsafeCharacter},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(CheckModelName(c.name), c.check) << '"' << c.name << '"';
    EXPECT_EQ(IsValidModelName(c.name), c.check == ModelNameCheck::kValid) << '"' << c.name << '"';
  }

  // The root is looked up at each call: the same function gives another path as soon as the
  // variable is gone.
  setenv("KV_PRINTERS_DIR", "/m", 1);
  EXPECT_EQ(ModelRcFilePath("X"), "/m/X/inf/kvXrc");
  EXPECT_EQ(ModelCapabilityFilePath("X"), "/m/X/inf/kvXfunc");
  unsetenv("KV_PRINTERS_DIR");
  EXPECT_EQ(ModelRcFilePath("X"), "/opt/korvane/Printers/X/inf/kvXrc");
}

TEST(SettingsRecords, CompiledInSettingsIgnoresTheProcessWideRecord)
{
  RestoreCompiledInSettings();
  SetListParam(ROW_MEDIA_TYPE, "Thick", &g_rcInfo, 0);
  g_rcInfo.pParams[ROW_COPIES].nValue = 9;
  g_rcInfo.pParams[ROW_GRAY].nAvailable[1] = 1;
  std::strcpy(g_rcInfo.szPrinterName, "Changed");

  Param rows[KV_ROW_COUNT];
  // Fills the rows with junk, so that a field CompiledInSettings forgets to set does not pass for
  // a zero by luck.
  std::memset(rows, 0xA5, sizeof rows);
  const RcInfo info = CompiledInSettings(rows);
  // The record points at the caller's rows and has no copy, so the rows must outlive it. This is
  // also why the index changes below are seen through the const record.
  EXPECT_EQ(info.pParams, rows);
  EXPECT_EQ(info.nParamCount, KV_ROW_COUNT);
  EXPECT_STREQ(info.szPrinterName, "");
  EXPECT_EQ(rows[ROW_MEDIA_TYPE].nIndex, 0);
  EXPECT_EQ(rows[ROW_COPIES].nValue, 1);
  EXPECT_EQ(rows[ROW_GRAY].nAvailable[1], 0);
  EXPECT_EQ(rows[ROW_RESOLUTION].nIndex, 1);
  EXPECT_EQ(rows[ROW_LANGUAGE].nAvailable[2], 1);
  EXPECT_STREQ(rows[ROW_PAGE_SIZE].ppszValueKey[16], "Postcard");
  EXPECT_EQ(g_rcInfo.pParams[ROW_MEDIA_TYPE].nIndex, 2) << "the process-wide record keeps its own";

  // The paper files' entry name of the record's page size.
  EXPECT_EQ(SelectedPageSizeKey(info), "A4");
  rows[ROW_PAGE_SIZE].nIndex = 16;
  EXPECT_EQ(SelectedPageSizeKey(info), "Postcard");
  // An index of -1 means no choice; the result is an empty name, and the list is not read at that
  // index.
  rows[ROW_PAGE_SIZE].nIndex = -1;
  EXPECT_EQ(SelectedPageSizeKey(info), "");
  RestoreCompiledInSettings();
}

}  // namespace
