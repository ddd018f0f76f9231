//
// The PPD generator: the Sample model's PPD as the build makes it, the same
// program on model copies that offer less or are broken, and libcups and
// cupstestppd reading what it writes.
//
#include <cups/ppd.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kvfiletool.h"
#include "ppd_options.h"
#include "test_support.h"

#if defined(KVPPDGEN_BIN) && defined(KV_PPD_DIR)

// libcups marks its PPD functions deprecated in favour of IPP destinations;
// they are what CUPS itself still reads a queue's PPD with.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace {

namespace fs = std::filesystem;

const std::string kSamplePpd = std::string(KV_PPD_DIR) + "/kvSample.ppd";

struct PpdCloser {
  void operator()(ppd_file_t *ppd) const { ppdClose(ppd); }
};
using PpdPtr = std::unique_ptr<ppd_file_t, PpdCloser>;

// The PPD with its defaults marked, as CUPS reads it.
PpdPtr OpenPpd(const std::string &path)
{
  PpdPtr ppd(ppdOpenFile(path.c_str()));
  if (ppd)
    ppdMarkDefaults(ppd.get());
  return ppd;
}

std::vector<std::string> Choices(ppd_file_t *ppd, const char *keyword)
{
  std::vector<std::string> names;
  ppd_option_t *option = ppdFindOption(ppd, keyword);
  for (int i = 0; option != nullptr && i < option->num_choices; ++i)
    names.emplace_back(option->choices[i].choice);
  return names;
}

std::string Marked(ppd_file_t *ppd, const char *keyword)
{
  const ppd_choice_t *choice = ppdFindMarkedChoice(ppd, keyword);
  return choice != nullptr ? choice->choice : "";
}

std::vector<std::string> Lines(const std::string &text)
{
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  return lines;
}

std::ptrdiff_t LineIndex(const std::vector<std::string> &lines, const std::string &line)
{
  const auto found = std::find(lines.begin(), lines.end(), line);
  return found == lines.end() ? -1 : found - lines.begin();
}

class PpdGenerator : public testing::Test {
 protected:
  void SetUp() override { kvtest::InstallSampleModel(root_.path()); }

  void Write(const std::string &file, const std::string &contents)
  {
    kvtest::WriteFile(root_.path() + "/Sample/inf/" + file, contents);
  }

  // Runs kvppdgen on the model copy; the PPD's path.
  kvtest::ProcessResult Generate(const std::string &model = "Sample")
  {
    return kvtest::RunProcess({KVPPDGEN_BIN, model, Output()}, "", {{"KV_PRINTERS_DIR", root_.path()}});
  }
  std::string Output() const { return root_ / "out.ppd"; }

  // A model that offers less than the Sample model: fewer values, a page
  // size without its paper size, rc defaults it does not offer.
  void WriteSmallerModel()
  {
    Write("kvSamplefunc",
          "[SelectionItem]\n"
          "PageSize={A4,Letter,A5}\n"
          "MediaType={Plain,Thick}\n"
          "InputSlot={Tray1,Manual}\n"
          "KVDuplex={None,DuplexNoTumble}\n"
          "KVMonoColor={Mono}\n"
          "Collate={OFF,ON}\n"
          "KVResolution={Normal,Fine}\n"
          "Brightness={\"10~-5\"}\n"
          "Saturation={\"-300~300\"}\n");
    Write("PaperDimension", "A4:\t595\t842\nLetter:\t612\t792\nLegal:\t612\t1008\n");
    Write("ImagingArea", "A4:\t12\t12\t583\t830\n");
    Write("kvSamplerc",
          "[Sample]\nPageSize=Legal\nMediaType=Thin\nInputSlot=AutoSelect\nKVDuplex=DuplexNoTumble\n"
          "KVMonoColor=Auto\nCollate=ON\nKVResolution=Normal\nBrightness=30\nSaturation=7\n");
  }

  kvtest::TempDir root_;
};

// The lines that make the Sample model's PPD work with CUPS and the filter.
TEST_F(PpdGenerator, SamplePpdHasTheLinesCupsAndTheFilterNeed)
{
  const std::vector<std::string> lines = Lines(kvtest::ReadFile(kSamplePpd));
  const char *const expected[] = {
      "*Manufacturer: \"Korvane\"",
      "*ModelName: \"Korvane Sample\"",
      "*NickName: \"Korvane Sample\"",
      "*cupsFilter2: \"application/vnd.cups-raster application/vnd.cups-korvane 0 rastertokv\"",
      "*KVModelName: \"Sample\"",
      "*cupsJobPassword: \"1111\"",
      "*cupsManualCopies: False",
      "*cupsBackSide: Normal",
      "*DefaultResolution: 600dpi",
      "*Resolution 600dpi/600 dpi: \"<</HWResolution[600 600]>>setpagedevice\"",
      "*DefaultPageSize: A4",
      "*PageSize A4/A4: \"<</PageSize[595 842]/ImagingBBox null>>setpagedevice\"",
      "*PageRegion Letter/Letter: \"<</PageSize[612 792]/ImagingBBox null>>setpagedevice\"",
      "*ImageableArea A4/A4: \"12 12 583 830\"",
      "*PaperDimension A4/A4: \"595 842\"",
      "*PaperDimension IndianLegal/India Legal: \"609 978\"",
      "*DefaultMediaType: Plain",
      "*MediaType Thick/Thick Paper: \"<</MediaType(Thick)>>setpagedevice\"",
      "*Duplex DuplexNoTumble/Long-edged binding: \"<</Duplex true/Tumble false>>setpagedevice\"",
      "*ColorModel RGB/FullColor: \"<</cupsColorSpace 19/cupsColorOrder 0/cupsBitsPerColor 8>>setpagedevice\"",
      "*ColorModel Gray/Mono: \"<</cupsColorSpace 18/cupsColorOrder 0/cupsBitsPerColor 8>>setpagedevice\"",
      "*DefaultColorModel: RGB",  // CUPS reads only RGB as a colour default
      "*ColorModel Auto/Auto: \"<</cupsColorSpace 19/cupsColorOrder 0/cupsBitsPerColor 8>>setpagedevice\"",
      "*DefaultCollate: False",
      "*OutputBin Upper/Upper Bin: \"\"",
      "*DefaultKVResolution: Fine",
      "*Brightness Minus20/-20: \"\"",
      "*DefaultBrightness: 0",
  };
  for (const char *line : expected)
    EXPECT_NE(LineIndex(lines, line), -1) << line;

  // A custom option's lines follow its CloseUI, or libcups drops it.
  for (const char *keyword : {"Brightness", "Contrast", "RedKey", "GreenKey", "BlueKey", "Saturation"}) {
    const std::string name = keyword;
    const std::ptrdiff_t close = LineIndex(lines, "*CloseUI: *" + name);
    ASSERT_NE(close, -1) << name;
    const PpdOptionMap *option = FindPpdOption(name);
    ASSERT_NE(option, nullptr);
    const std::string text(option->text);
    EXPECT_EQ(lines[close + 1], "*Custom" + name + " True/Custom " + text + ": \"\"");
    EXPECT_EQ(lines[close + 2], "*ParamCustom" + name + " Value/" + text + ": 1 int -20 20");
  }
}

// libcups finds every option of the table, marks the rc file's defaults and
// sees no conflict.
TEST_F(PpdGenerator, LibcupsFindsEveryOptionAndMarksTheRcDefaults)
{
  PpdPtr ppd = OpenPpd(kSamplePpd);
  ASSERT_TRUE(ppd) << ppdErrorString(ppdLastError(nullptr));
  for (const PpdOptionMap &option : PpdOptions())
    EXPECT_NE(ppdFindOption(ppd.get(), std::string(option.keyword).c_str()), nullptr) << option.keyword;
  EXPECT_EQ(Choices(ppd.get(), "OutputBin"), (std::vector<std::string>{"PrinterDefault", "Auto", "Upper"}));
  const ppd_option_t *parallel = ppdFindOption(ppd.get(), "KVParallelCompression");
  ASSERT_NE(parallel, nullptr);
  EXPECT_EQ(parallel->ui, PPD_UI_BOOLEAN);
  EXPECT_EQ(Choices(ppd.get(), "KVParallelCompression"), (std::vector<std::string>{"True", "False"}));
  const std::map<std::string, std::string> defaults = {
      {"PageSize", "A4"},      {"MediaType", "Plain"},       {"InputSlot", "AutoSelect"},
      {"Duplex", "None"},      {"ColorModel", "RGB"},        {"Collate", "False"},
      {"KVResolution", "Fine"}, {"KVImproveOutput", "OFF"},  {"Brightness", "0"},
      {"OutputBin", "PrinterDefault"}, {"Resolution", "600dpi"}, {"KVParallelCompression", "True"},
  };
  for (const auto &[keyword, choice] : defaults)
    EXPECT_EQ(Marked(ppd.get(), keyword.c_str()), choice) << keyword;
  EXPECT_EQ(ppdConflicts(ppd.get()), 0);

  const ppd_size_t *a4 = ppdPageSize(ppd.get(), "A4");
  ASSERT_NE(a4, nullptr);
  EXPECT_EQ((std::vector<float>{a4->width, a4->length, a4->left, a4->bottom, a4->right, a4->top}),
            (std::vector<float>{595, 842, 12, 12, 583, 830}));
  const ppd_attr_t *model = ppdFindAttr(ppd.get(), std::string(kModelAttribute).c_str(), nullptr);
  ASSERT_NE(model, nullptr);
  EXPECT_STREQ(model->value, "Sample");

  ppd_coption_t *custom = ppdFindCustomOption(ppd.get(), "Saturation");
  ASSERT_NE(custom, nullptr);
  ppd_cparam_t *param = ppdFirstCustomParam(custom);
  ASSERT_NE(param, nullptr);
  EXPECT_EQ(param->type, PPD_CUSTOM_INT);
  EXPECT_EQ(param->minimum.custom_int, -20);
  EXPECT_EQ(param->maximum.custom_int, 20);
}

// The PPD offers exactly what the capability file offers; a default the
// model does not offer becomes the first offered value, a number out of
// range the nearest bound.
TEST_F(PpdGenerator, OffersExactlyWhatTheModelOffers)
{
  WriteSmallerModel();
  const kvtest::ProcessResult made = Generate();
  ASSERT_EQ(made.exitCode, 0) << made.err;
  EXPECT_NE(made.err.find("no entry for A5"), std::string::npos) << made.err;
  PpdPtr ppd = OpenPpd(Output());
  ASSERT_TRUE(ppd) << ppdErrorString(ppdLastError(nullptr));

  using Names = std::vector<std::string>;
  struct Offer {
    const char *keyword;
    Names choices;
    const char *marked;
  };
  Names brightness;
  for (int v = -5; v <= 10; ++v)
    brightness.push_back(NumberChoice(v));
  const Offer offers[] = {
      {"PageSize", {"A4", "Letter"}, "A4"},
      {"MediaType", {"Plain", "Thick"}, "Plain"},
      {"InputSlot", {"Tray1", "Manual"}, "Tray1"},
      {"Duplex", {"None", "DuplexNoTumble"}, "DuplexNoTumble"},
      {"ColorModel", {"Gray"}, "Gray"},
      {"Collate", {"False", "True"}, "True"},
      {"KVResolution", {"Normal", "Fine"}, "Normal"},
      {"KVGray", {}, ""},
      {"TonerSaveMode", {}, ""},
      {"KVSkipBlank", {"OFF", "ON"}, "OFF"},
      {"Brightness", brightness, "10"},
      {"Contrast", {"0"}, "0"},
  };
  for (const Offer &offer : offers) {
    Names choices = Choices(ppd.get(), offer.keyword);
    std::erase(choices, "Custom");  // libcups's own choice of a custom option
    EXPECT_EQ(choices, offer.choices) << offer.keyword;
    EXPECT_EQ(Marked(ppd.get(), offer.keyword), offer.marked) << offer.keyword;
  }
  // Letter has no ImagingArea entry: the whole sheet is imageable.
  const ppd_size_t *letter = ppdPageSize(ppd.get(), "Letter");
  ASSERT_NE(letter, nullptr);
  EXPECT_EQ((std::vector<float>{letter->left, letter->bottom, letter->right, letter->top}),
            (std::vector<float>{0, 0, 612, 792}));
  // A single value has no custom value; a wide range has round steps, the
  // bounds and the default.
  EXPECT_EQ(ppdFindCustomOption(ppd.get(), "Contrast"), nullptr);
  ASSERT_NE(ppdFindCustomOption(ppd.get(), "Brightness"), nullptr);
  const Names saturation = Choices(ppd.get(), "Saturation");
  EXPECT_EQ(saturation.size(), 32u + 1u);  // -300 to 300 by 20, 7, and Custom
  EXPECT_EQ(Marked(ppd.get(), "Saturation"), "7");
  EXPECT_NE(std::find(saturation.begin(), saturation.end(), "Minus280"), saturation.end());
}

// A missing or malformed model file gives a clear error and no PPD.
TEST_F(PpdGenerator, BadModelFilesGiveAClearErrorAndNoPpd)
{
  struct Case {
    const char *file;      // written into the model copy; null: none
    const char *contents;  // null: the file is removed
    const char *model;
    const char *message;
  };
  const Case cases[] = {
      {"kvSamplefunc", nullptr, "Sample", "cannot read the capability file"},
      {"kvSamplerc", "MediaType=Plain\n", "Sample", "cannot read the rc file"},
      {"PaperDimension", nullptr, "Sample", "cannot read " },
      {"PaperDimension", "A4:\t595\n", "Sample", "the entry of A4 needs a width and a height"},
      {"PaperDimension", "A4:\t0\t842\n", "Sample", "not a paper size"},
      {"ImagingArea", "A4:\t12\t12\t600\t830\n", "Sample", "does not lie within its 595 x 842 points"},
      {"ImagingArea", "A4:\t12\t12\n", "Sample", "the entry of A4 needs four numbers"},
      {"PaperDimension", "Other:\t100\t100\n", "Sample", "offers no page size"},
      {nullptr, nullptr, "../Sample", "is not a model name"},
      {nullptr, nullptr, "Missing", "cannot read the capability file"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.file != nullptr ? c.file : "-") + " / " + c.model);
    fs::remove_all(root_.path() + "/Sample");
    kvtest::InstallSampleModel(root_.path());
    if (c.file != nullptr && c.contents != nullptr)
      Write(c.file, c.contents);
    else if (c.file != nullptr)
      fs::remove(root_.path() + "/Sample/inf/" + c.file);
    const kvtest::ProcessResult made = Generate(c.model);
    EXPECT_EQ(made.exitCode, 1) << made.err;
    EXPECT_EQ(made.termSignal, 0);
    EXPECT_NE(made.err.find(c.message), std::string::npos) << made.err;
    EXPECT_FALSE(kvtest::FileExists(Output()));
    EXPECT_EQ(std::distance(fs::directory_iterator(root_.path()), fs::directory_iterator()), 1)
        << "a partial file stayed";
  }
}

// cupstestppd finds no fault in any PPD the build made, nor in one of a
// model that offers little. Its filter check looks for rastertokv in the
// server bin folder under its root: the build's CUPS filter stands there.
TEST_F(PpdGenerator, CupstestppdPassesEveryGeneratedPpd)
{
  const std::string cupstestppd = "/usr/bin/cupstestppd";
  if (access(cupstestppd.c_str(), X_OK) != 0)
    GTEST_SKIP() << "cupstestppd is not installed (Debian package cups-client)";
  kvtest::TempDir root;
  fs::create_directories(root.path() + "/usr/lib/cups/filter");
#ifdef RASTERTOKV_BIN
  fs::create_symlink(RASTERTOKV_BIN, root.path() + "/usr/lib/cups/filter/rastertokv");
  std::vector<std::string> ignore;
#else
  std::vector<std::string> ignore = {"-I", "filters"};  // no CUPS filter in this build
#endif
  WriteSmallerModel();
  ASSERT_EQ(Generate().exitCode, 0);
  std::vector<std::string> ppds = {Output()};
  for (const auto &entry : fs::directory_iterator(KV_PPD_DIR)) {
    if (entry.path().extension() == ".ppd")
      ppds.push_back(entry.path());
  }
  ASSERT_GT(ppds.size(), 1u) << "no PPD in " << KV_PPD_DIR;
  for (const std::string &ppd : ppds) {
    std::vector<std::string> args = {cupstestppd, "-R", root.path()};
    args.insert(args.end(), ignore.begin(), ignore.end());
    args.push_back(ppd);
    const kvtest::ProcessResult tested = kvtest::RunProcess(args);
    EXPECT_EQ(tested.exitCode, 0) << ppd << "\n" << tested.out << tested.err;
    EXPECT_EQ(tested.out.find("FAIL"), std::string::npos) << ppd << "\n" << tested.out;
  }
}

}  // namespace

#endif
