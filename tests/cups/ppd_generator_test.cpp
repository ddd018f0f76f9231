//
// The PPD generator: the Sample model's PPD as the build makes it, the same
// program on model copies that offer less or are broken, and libcups and
// cupstestppd reading what it writes.
//
#include <cups/ppd.h>
#include <cups/pwg.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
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
          "KVColorMatching={Auto,Normal}\n"
          "Brightness={\"10~-5\"}\n"
          "RedKey={\"-300~300\"}\n");
    Write("PaperDimension", "A4:\t595\t842\nLetter:\t612\t792\nLegal:\t612\t1008\n");
    Write("ImagingArea", "A4:\t12\t12\t583\t830\n");
    Write("kvSamplerc",
          "[Sample]\nPageSize=Legal\nMediaType=Thin\nInputSlot=AutoSelect\nKVDuplex=DuplexNoTumble\n"
          "KVMonoColor=Auto\nCollate=ON\nKVResolution=Normal\nBrightness=30\nRedKey=7\n");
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
      "*cupsFilter2: \"image/pwg-raster application/vnd.cups-korvane 0 rastertokv\"",
      "*cupsFilter2: \"application/vnd.cups-raster application/vnd.cups-korvane 10 rastertokv\"",
      "*PWGRaster: True",
      "*KVModelName: \"Sample\"",
      "*cupsJobPassword: \"1111\"",
      "*cupsManualCopies: False",
      "*cupsBackSide: Normal",
      "*DefaultResolution: 600dpi",
      "*Resolution 600dpi/600 dpi: \"<</HWResolution[600 600]>>setpagedevice\"",
      "*DefaultPageSize: A4",
      "*PageSize A4/A4: \"<</PageSize[595 842]/ImagingBBox null>>setpagedevice\"",
      "*PageRegion Letter/Letter: \"<</PageSize[612 792]/ImagingBBox null>>setpagedevice\"",
      "*PageSize B5/JIS B5: \"<</PageSize[516 729]/ImagingBBox null>>setpagedevice\"",
      "*ImageableArea A4/A4: \"12 12 583 830\"",
      "*PaperDimension A4/A4: \"595 842\"",
      "*PaperDimension IndianLegal/India Legal: \"609 978\"",
      "*DefaultMediaType: Plain",
      "*MediaType Thick/Thick paper: \"<</MediaType(Thick)>>setpagedevice\"",
      "*Duplex DuplexNoTumble/Long edge (standard): \"<</Duplex true/Tumble false>>setpagedevice\"",
      "*ColorModel RGB/Color: \"<</cupsColorSpace 19/cupsColorOrder 0/cupsBitsPerColor 8>>setpagedevice\"",
      "*ColorModel Gray/Grayscale: \"<</cupsColorSpace 18/cupsColorOrder 0/cupsBitsPerColor 8>>setpagedevice\"",
      "*DefaultColorModel: RGB",  // CUPS reads only RGB as a colour default
      "*ColorModel Auto/Automatic color: \"<</cupsColorSpace 19/cupsColorOrder 0/cupsBitsPerColor 8>>setpagedevice\"",
      "*DefaultCollate: False",
      "*OutputBin Upper/Upper bin: \"\"",
      "*DefaultKVResolution: Fine",
      "*Brightness Minus20/-20: \"\"",
      "*DefaultBrightness: 0",
  };
  for (const char *line : expected)
    EXPECT_NE(LineIndex(lines, line), -1) << line;

  // A custom option's lines follow its CloseUI, or libcups drops it.
  for (const char *keyword : {"Brightness", "Contrast", "RedKey", "GreenKey", "BlueKey"}) {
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

  ppd_coption_t *custom = ppdFindCustomOption(ppd.get(), "BlueKey");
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
  const Names red = Choices(ppd.get(), "RedKey");
  EXPECT_EQ(red.size(), 32u + 1u);  // -300 to 300 by 20, 7, and Custom
  EXPECT_EQ(Marked(ppd.get(), "RedKey"), "7");
  EXPECT_NE(std::find(red.begin(), red.end(), "Minus280"), red.end());
}

// Where CUPS knows a standard PWG medium of a page size, the size's PPD
// name is one libcups maps to that very medium (an A5 sheet fed long edge
// first is A5Rotated), so dialogs and IPP clients name it as every printer
// does; the option table maps each name back to the model's key.
TEST_F(PpdGenerator, PageSizesHaveTheNamesCupsMapsToPwgMedia)
{
  PpdPtr ppd = OpenPpd(kSamplePpd);
  ASSERT_TRUE(ppd) << ppdErrorString(ppdLastError(nullptr));
  const PpdOptionMap *pageSize = FindPpdOption("PageSize");
  ASSERT_NE(pageSize, nullptr);
  ASSERT_GT(ppd->num_sizes, 20);
  for (int i = 0; i < ppd->num_sizes; ++i) {
    const ppd_size_t &size = ppd->sizes[i];
    SCOPED_TRACE(size.name);
    const int width = PWG_FROM_POINTS(size.width), length = PWG_FROM_POINTS(size.length);
    const pwg_media_t *bySize = pwgMediaForSize(width, length);
    const pwg_media_t *rotated = pwgMediaForSize(length, width);
    const pwg_media_t *byName = pwgMediaForPPD(size.name);
    ASSERT_NE(bySize, nullptr);
    if (std::string_view(bySize->pwg).starts_with("custom_")) {
      if (rotated != nullptr && rotated->ppd != nullptr && !std::string_view(rotated->pwg).starts_with("custom_")) {
        EXPECT_EQ(std::string(size.name), std::string(rotated->ppd) + "Rotated");
      }
    } else {
      ASSERT_NE(byName, nullptr) << "libcups knows no medium by this name; the size is " << bySize->pwg;
      EXPECT_STREQ(byName->pwg, bySize->pwg);
    }
    // The model's files know the size by its key.
    const std::optional<std::string> key = ValueKeyForChoice(*pageSize, size.name);
    ASSERT_TRUE(key.has_value());
    EXPECT_NE(kvtest::ReadFile(kvtest::SampleModelDir() + "/inf/PaperDimension").find(*key + ":"), std::string::npos);
  }
  const std::pair<const char *, const char *> renamed[] = {
      {"B5", "JISB5"}, {"B6", "JISB6"}, {"3x5", "Kv3x5"}, {"A5Rotated", "PRA5Rotated"},
      {"Oficio", "MexicanLegal"}, {"roc16k", "197x273mm"}, {"A4", "A4"}};
  for (const auto &[choice, key] : renamed) {
    EXPECT_EQ(ValueKeyForChoice(*pageSize, choice), key);
    EXPECT_NE(ppdPageSize(ppd.get(), choice), nullptr) << choice;
  }
}

// What a dialog shows: each option in the group a user looks in, choices in
// plain words; parallel compression among the printer's installable options.
TEST_F(PpdGenerator, OptionsShowPlainWordsInTheirGroups)
{
  PpdPtr ppd = OpenPpd(kSamplePpd);
  ASSERT_TRUE(ppd) << ppdErrorString(ppdLastError(nullptr));
  std::map<std::string, std::string> groupOf;
  for (int g = 0; g < ppd->num_groups; ++g) {
    const ppd_group_t &group = ppd->groups[g];
    for (int o = 0; o < group.num_options; ++o)
      groupOf[group.options[o].keyword] = group.name;
  }
  struct Shown {
    const char *keyword;
    const char *group;
    const char *choice;
    const char *text;
  };
  const Shown shown[] = {
      {"MediaType", "General", "Thick", "Thick paper"},
      {"Duplex", "General", "DuplexNoTumble", "Long edge (standard)"},
      {"InputSlot", "General", "MPTray", "Multi-purpose tray"},
      {"ColorModel", "General", "Gray", "Grayscale"},
      {"KVSkipBlank", "General", "ON", "On"},
      {"KVResolution", "Quality", "Normal", "Normal (600 dpi)"},
      {"KVImproveOutput", "Quality", "KVLessPaperCurl", "Reduce paper curl"},
      {"TonerSaveMode", "Quality", "OFF", "Off"},
      {"KVColorMatching", "Color", "None", "Off"},
      {"KVGray", "Color", "ON", "On"},
      {"Brightness", "Color", "Minus5", "-5"},
      {"KVParallelCompression", "InstallableOptions", "False", "No"},
  };
  for (const Shown &s : shown) {
    SCOPED_TRACE(s.keyword);
    EXPECT_EQ(groupOf[s.keyword], s.group);
    const ppd_choice_t *choice = ppdFindChoice(ppdFindOption(ppd.get(), s.keyword), s.choice);
    ASSERT_NE(choice, nullptr);
    EXPECT_STREQ(choice->text, s.text);
  }
  const ppd_group_t *installable = std::find_if(ppd->groups, ppd->groups + ppd->num_groups, [](const ppd_group_t &g) {
    return std::string_view(g.name) == "InstallableOptions";
  });
  ASSERT_NE(installable, ppd->groups + ppd->num_groups);
  EXPECT_STREQ(installable->text, "Installable Options");
  // No setting key shows as a choice's text: no "KV" key, no "OFF".
  for (const auto &[keyword, group] : groupOf) {
    const ppd_option_t *option = ppdFindOption(ppd.get(), keyword.c_str());
    for (int i = 0; i < option->num_choices; ++i) {
      const std::string text = option->choices[i].text;
      EXPECT_EQ(text.find("KV"), std::string::npos) << keyword << " " << text;
      EXPECT_TRUE(text != "OFF" && text != "ON" && text != "off") << keyword << " " << text;
    }
  }
  // Settings that reach no printer are not offered.
  EXPECT_EQ(ppdFindOption(ppd.get(), "KVReverse"), nullptr);
  EXPECT_EQ(ppdFindOption(ppd.get(), "Saturation"), nullptr);
}

// The colour adjustments reach the printer only without automatic colour
// matching: a dialog shows any choice of them but the default as in
// conflict with Color Matching Auto, whichever was chosen first.
TEST_F(PpdGenerator, ColorAdjustmentsConflictWithAutomaticColorMatching)
{
  PpdPtr ppd = OpenPpd(kSamplePpd);
  ASSERT_TRUE(ppd) << ppdErrorString(ppdLastError(nullptr));
  struct Marks {
    std::vector<std::pair<const char *, const char *>> marks;
    bool conflict;
  };
  const Marks cases[] = {
      {{{"Brightness", "5"}}, true},
      {{{"KVGray", "ON"}}, true},
      {{{"BlueKey", "Minus20"}}, true},
      {{{"Contrast", "Custom.7"}}, true},
      {{{"KVEnhanceBlkPrt", "ON"}, {"KVColorMatching", "Normal"}}, false},
      {{{"KVColorMatching", "Vivid"}, {"RedKey", "3"}}, false},
      {{{"Brightness", "0"}}, false},
      {{{"TonerSaveMode", "ON"}, {"MediaType", "Thick"}}, false},
  };
  for (const Marks &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.marks));
    ppdMarkDefaults(ppd.get());
    for (const auto &[keyword, choice] : c.marks)
      ppdMarkOption(ppd.get(), keyword, choice);
    EXPECT_EQ(ppdConflicts(ppd.get()) > 0, c.conflict);
  }
  const std::vector<std::string> lines = Lines(kvtest::ReadFile(kSamplePpd));
  for (const char *line : {"*UIConstraints: *KVColorMatching Auto *Brightness Custom",
                           "*UIConstraints: *Brightness Custom *KVColorMatching Auto",
                           "*UIConstraints: *KVGray ON *KVColorMatching Auto"})
    EXPECT_NE(LineIndex(lines, line), -1) << line;
  EXPECT_EQ(LineIndex(lines, "*UIConstraints: *KVColorMatching Auto *Brightness 0"), -1);
}

// Every choice the PPD offers changes what the printer receives against the
// option's default, unless the PPD shows it in conflict with automatic
// colour matching: then it changes nothing while matching is automatic, and
// the stream once it is not. The
// model's settings are changed with kvprintconf_<model> as the CUPS filter
// changes its job's copy; rasterfilter prints a white and a black page.
TEST_F(PpdGenerator, EveryOfferedChoiceChangesThePrinterStream)
{
  PpdPtr ppd = OpenPpd(kSamplePpd);
  ASSERT_TRUE(ppd) << ppdErrorString(ppdLastError(nullptr));
  const std::string rcPath = root_ / "Sample/inf/kvSamplerc";
  const std::string defaults = kvtest::ReadFile(rcPath);
  std::string paperInf = "PAPERINF Sample 600 DPI\n";
  const Param &sizes = g_rcInfo.pParams[ROW_PAGE_SIZE];
  for (int i = 0; i < sizes.nCount; ++i)
    paperInf += std::string(sizes.ppszValueKey[i]) + ": 2 3\n";
  Write("paperinf", paperInf);
  const std::string page = "P6\n2 3\n255\n";
  const std::string pages = page + std::string(18, '\xff') + page + std::string(18, '\0');
  const std::vector<kvtest::EnvChange> env = {{"KV_PRINTERS_DIR", root_.path()}, {"TMPDIR", root_.path()}};

  // The stream with the model's defaults and the given settings changed.
  using Settings = std::vector<std::pair<int, std::string>>;
  const auto stream = [&](const Settings &settings) {
    kvtest::WriteFile(rcPath, defaults);
    for (const auto &[row, value] : settings) {
      const kvtest::ProcessResult set = kvtest::RunProcess(
          {std::string(KV_BIN_DIR) + "/kvprintconf_Sample", g_rcInfo.pParams[row].pszSwitch, value}, "", env);
      EXPECT_EQ(set.exitCode, 0) << value << "\n" << set.out << set.err;
    }
    const kvtest::ProcessResult printed = kvtest::RunProcess(
        {RASTERFILTER_BIN, "-pi", root_ / "Sample/inf/paperinf", "-rc", rcPath}, pages, env);
    EXPECT_EQ(printed.exitCode, 0) << printed.err;
    return printed.out;
  };
  const Settings manual = {{ROW_COLOR_MATCHING, "Normal"}};

  // Reach the printer through the CUPS filter itself, not the settings.
  const std::set<std::string> filterOptions = {"Collate", "OutputBin", "KVParallelCompression",
                                               "Resolution", "PageRegion"};
  int tested = 0;
  for (ppd_option_t *option = ppdFirstOption(ppd.get()); option != nullptr; option = ppdNextOption(ppd.get())) {
    if (filterOptions.count(option->keyword) != 0)
      continue;
    const PpdOptionMap *map = FindPpdOption(option->keyword);
    ASSERT_NE(map, nullptr) << option->keyword << " is no settings row";
    const auto valueOf = [&](const std::string &choice) {
      return IsRcListRow(map->row) ? ValueKeyForChoice(*map, choice).value_or("?")
                                   : std::to_string(NumberFromChoice(choice).value_or(9999));
    };
    const std::string plain = stream({{map->row, valueOf(option->defchoice)}});
    const std::string plainManual = stream({manual[0], {map->row, valueOf(option->defchoice)}});
    std::vector<std::string> choices;
    for (int i = 0; i < option->num_choices; ++i) {
      if (std::string_view(option->choices[i].choice) != option->defchoice &&
          std::string_view(option->choices[i].choice) != "Custom")
        choices.emplace_back(option->choices[i].choice);
    }
    if (!IsRcListRow(map->row) && choices.size() > 2)
      choices = {choices.front(), choices.back()};  // a number's bounds
    for (const std::string &choice : choices) {
      SCOPED_TRACE(std::string(option->keyword) + "=" + choice);
      const std::string value = valueOf(choice);
      ppdMarkDefaults(ppd.get());
      ppdMarkOption(ppd.get(), option->keyword, choice.c_str());
      const bool conflicts = ppdConflicts(ppd.get()) > 0;
      const std::string changed = stream({{map->row, value}});
      if (!conflicts) {
        EXPECT_NE(changed, plain) << "the choice changes nothing the printer receives";
      } else {
        EXPECT_EQ(changed, plain) << "a conflicting choice reaches the printer";
        ppdMarkOption(ppd.get(), "KVColorMatching", "Normal");
        EXPECT_EQ(ppdConflicts(ppd.get()), 0);
        Settings both = manual;
        both.emplace_back(map->row, value);
        EXPECT_NE(stream(both), plainManual) << "the choice changes nothing with manual colour matching";
      }
      ++tested;
    }
  }
  EXPECT_GT(tested, 50);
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
