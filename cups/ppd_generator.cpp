//
// The PPD of a model from its capability, rc and paper files.
//
#include "ppd_generator.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <vector>

#include "kvfiletool.h"
#include "model_readers.h"
#include "ppd_options.h"

#ifndef KV_DRIVER_VERSION
#define KV_DRIVER_VERSION "0.0"
#endif

namespace {

constexpr std::string_view kManufacturer = "Korvane";
constexpr int kResolution = 600;  // the printer's raster: 600 x 600 dpi
constexpr int kMaxNumberChoices = 41;  // stepped choices of a number row, at most

// --- the model's paper files ---

// The numbers of a page size's entry in a paper file, found as the filter
// finds it (the first line of "<key>:"); not found when the file has none,
// nullopt when that entry is malformed. The whole values are kept, so a size
// the filter would wrap to 16 bits is refused, not offered.
struct PaperEntry {
  bool found = false;
  std::vector<long long> numbers;
};

std::optional<PaperEntry> FindPaperEntry(const PaperFileRead &file, std::string_view key, std::size_t count)
{
  for (const PaperFileEntry &entry : file.entries) {
    switch (MatchPaperEntry(entry, key, count)) {
      case PaperEntryMatch::kOtherKey:
        continue;
      case PaperEntryMatch::kMalformed:
        return std::nullopt;
      case PaperEntryMatch::kFound: {
        PaperEntry found{true, {}};
        for (std::size_t i = 0; i < count; ++i)
          found.numbers.push_back(entry.numbers[i].value);
        return found;
      }
    }
  }
  return PaperEntry{};
}

// A paper file read whole; nullopt, with the reason, when it cannot be.
std::optional<PaperFileRead> ReadModelPaperFile(const std::string &path, std::string &error)
{
  PaperFileRead file = ReadPaperFile(path.c_str());
  if (!file.status.ok() || file.readError) {
    error = "cannot read " + path;
    return std::nullopt;
  }
  return file;
}

// The PPD choice and text of a list row's value: the option table's, else
// the value key and the settings table's display name.
struct ChoiceWords {
  std::string_view choice;
  std::string_view text;
};

ChoiceWords WordsOf(const PpdOptionMap &option, const Param &row, int index)
{
  if (const PpdChoiceMap *entry = FindChoiceOfValueKey(option, row.ppszValueKey[index]))
    return {entry->choice, entry->text};
  return {row.ppszValueKey[index], row.ppszDisplayName[index]};
}

// A page size of the PPD: paper size and imageable area in points.
}  // namespace

std::optional<std::vector<PageSize>> OfferedPageSizes(const RcInfo &settings, std::string_view model,
                                                     std::string &error, std::vector<std::string> *unsized)
{
  const std::string dimensionPath = ModelFilePath(model, kPaperDimensionFile);
  const std::string imagingPath = ModelFilePath(model, kImagingAreaFile);
  const std::optional<PaperFileRead> dimension = ReadModelPaperFile(dimensionPath, error);
  if (!dimension)
    return std::nullopt;
  const std::optional<PaperFileRead> imaging = ReadModelPaperFile(imagingPath, error);
  if (!imaging)
    return std::nullopt;

  const Param &row = settings.pParams[ROW_PAGE_SIZE];
  const PpdOptionMap *option = FindPpdOption("PageSize");
  std::vector<PageSize> sizes;
  for (int i = 0; i < row.nCount; ++i) {
    if (row.nAvailable[i] != 1)
      continue;
    const ChoiceWords words = WordsOf(*option, row, i);
    PageSize size{row.ppszValueKey[i], std::string(words.choice), std::string(words.text)};
    const std::optional<PaperEntry> paper = FindPaperEntry(*dimension, size.key, 2);
    if (!paper) {
      error = dimensionPath + ": the entry of " + size.key + " needs a width and a height in points";
      return std::nullopt;
    }
    if (!paper->found) {
      if (unsized != nullptr)
        unsized->push_back(size.key);
      continue;
    }
    const long long width = paper->numbers[0], height = paper->numbers[1];
    if (width <= 0 || height <= 0 || width > INT16_MAX || height > INT16_MAX) {
      error = dimensionPath + ": " + size.key + " is " + std::to_string(width) + " x " +
              std::to_string(height) + " points, not a paper size";
      return std::nullopt;
    }
    size.width = static_cast<int>(width);
    size.height = static_cast<int>(height);
    const std::optional<PaperEntry> area = FindPaperEntry(*imaging, size.key, 4);
    if (!area) {
      error = imagingPath + ": the entry of " + size.key + " needs four numbers (left bottom right top)";
      return std::nullopt;
    }
    if (area->found) {
      const std::vector<long long> &n = area->numbers;
      if (n[0] < 0 || n[1] < 0 || n[0] >= n[2] || n[1] >= n[3] || n[2] > size.width || n[3] > size.height) {
        error = imagingPath + ": the imageable area of " + size.key + " does not lie within its " +
                std::to_string(size.width) + " x " + std::to_string(size.height) + " points";
        return std::nullopt;
      }
      size.left = static_cast<int>(n[0]);
      size.bottom = static_cast<int>(n[1]);
      size.right = static_cast<int>(n[2]);
      size.top = static_cast<int>(n[3]);
    } else {
      size.right = size.width;
      size.top = size.height;
    }
    sizes.push_back(std::move(size));
  }
  if (sizes.empty()) {
    error = "the model offers no page size that PaperDimension gives a size";
    return std::nullopt;
  }
  return sizes;
}

namespace {

// --- the PPD text ---

class PpdWriter {
 public:
  void Line(std::string_view text)
  {
    text_.append(text);
    text_.push_back('\n');
  }
  template <typename... Parts>
  void Line(std::string_view first, const Parts &...rest)
  {
    text_.append(first);
    (text_.append(rest), ...);
    text_.push_back('\n');
  }
  void Attribute(std::string_view keyword, std::string_view value) { Line("*", keyword, ": \"", value, "\""); }
  void Choice(std::string_view keyword, std::string_view choice, std::string_view text,
              std::string_view code)
  {
    Line("*", keyword, " ", choice, "/", text, ": \"", code, "\"");
  }
  void OpenUi(std::string_view keyword, std::string_view text, std::string_view defaultChoice,
              std::string_view type = "PickOne")
  {
    Line("*OpenUI *", keyword, "/", text, ": ", type);
    Line("*OrderDependency: 10 AnySetup *", keyword);
    Line("*Default", keyword, ": ", defaultChoice);
  }
  void CloseUi(std::string_view keyword) { Line("*CloseUI: *", keyword); }
  std::string Take() { return std::move(text_); }

 private:
  std::string text_;
};

std::string SetPageDevice(std::string_view entries)
{
  return "<<" + std::string(entries) + ">>setpagedevice";
}

std::string Points(int value)
{
  return std::to_string(value);
}

// The page device code of a list choice where the rasterizer needs one.
std::string ChoiceCode(const PpdOptionMap &option, std::string_view valueKey)
{
  switch (option.row) {
  case ROW_MONO_COLOR:
    // 8-bit sRGB for colour and automatic, 8-bit sGray for gray (the
    // filter widens gray to RGB).
    return SetPageDevice(valueKey == "Mono" ? "/cupsColorSpace 18/cupsColorOrder 0/cupsBitsPerColor 8"
                                            : "/cupsColorSpace 19/cupsColorOrder 0/cupsBitsPerColor 8");
  case ROW_DUPLEX:
    if (valueKey == "DuplexNoTumble")
      return SetPageDevice("/Duplex true/Tumble false");
    if (valueKey == "DuplexTumble")
      return SetPageDevice("/Duplex true/Tumble true");
    return SetPageDevice("/Duplex false");
  case ROW_COLLATE:
    return SetPageDevice(valueKey == "ON" ? "/Collate true" : "/Collate false");
  case ROW_MEDIA_TYPE:
    return SetPageDevice("/MediaType(" + std::string(valueKey) + ")");
  default:
    return "";
  }
}

// The selected value of a list row if the model offers it, else the first
// offered one; -1 when it offers none.
int DefaultIndex(const Param &row)
{
  if (row.nIndex >= 0 && row.nIndex < row.nCount && row.nAvailable[row.nIndex] == 1)
    return row.nIndex;
  for (int i = 0; i < row.nCount; ++i) {
    if (row.nAvailable[i] == 1)
      return i;
  }
  return -1;
}

void WritePageSizes(PpdWriter &ppd, const RcInfo &settings, const PpdOptionMap &option,
                    const std::vector<PageSize> &sizes)
{
  const Param &row = settings.pParams[ROW_PAGE_SIZE];
  const char *selected = row.nIndex >= 0 && row.nIndex < row.nCount ? row.ppszValueKey[row.nIndex] : "";
  const auto found = std::find_if(sizes.begin(), sizes.end(),
                                  [&](const PageSize &size) { return size.key == selected; });
  const std::string &defaultSize = found != sizes.end() ? found->choice : sizes.front().choice;

  for (const std::string_view keyword : {std::string_view("PageSize"), std::string_view("PageRegion")}) {
    ppd.OpenUi(keyword, keyword == "PageSize" ? option.text : "Page Region", defaultSize);
    for (const PageSize &size : sizes) {
      ppd.Choice(keyword, size.choice, size.text,
                 SetPageDevice("/PageSize[" + Points(size.width) + " " + Points(size.height) +
                               "]/ImagingBBox null"));
    }
    ppd.CloseUi(keyword);
  }
  ppd.Line("*DefaultImageableArea: ", defaultSize);
  for (const PageSize &size : sizes) {
    ppd.Line("*ImageableArea ", size.choice, "/", size.text, ": \"", Points(size.left), " ",
             Points(size.bottom), " ", Points(size.right), " ", Points(size.top), "\"");
  }
  ppd.Line("*DefaultPaperDimension: ", defaultSize);
  for (const PageSize &size : sizes) {
    ppd.Line("*PaperDimension ", size.choice, "/", size.text, ": \"", Points(size.width), " ",
             Points(size.height), "\"");
  }
}

// CUPS takes the queue's default print-color-mode from the default
// ColorModel choice, and only "RGB" reads as colour: with any other default
// every job would get print-color-mode=monochrome and ColorModel=Gray. So a
// colour default (Auto or FullColor) is "RGB"; CUPS then sends
// print-color-mode=color without a ColorModel, and the filter keeps the rc
// file's colour setting.
int ColorModelDefaultIndex(const Param &row, int defaultIndex)
{
  if (std::string_view(row.ppszValueKey[defaultIndex]) == "Mono")
    return defaultIndex;
  for (int i = 0; i < row.nCount; ++i) {
    if (row.nAvailable[i] == 1 && std::string_view(row.ppszValueKey[i]) == "FullColor")
      return i;
  }
  return defaultIndex;
}

// An option as written: its choices and the default, for the constraints.
struct WrittenOption {
  const PpdOptionMap *option = nullptr;
  std::string defaultChoice;
  std::vector<std::string> choices;
};

std::optional<WrittenOption> WriteListOption(PpdWriter &ppd, const RcInfo &settings, const PpdOptionMap &option)
{
  const Param &row = settings.pParams[option.row];
  int defaultIndex = DefaultIndex(row);
  if (defaultIndex >= 0 && option.row == ROW_MONO_COLOR)
    defaultIndex = ColorModelDefaultIndex(row, defaultIndex);
  if (defaultIndex < 0)
    return std::nullopt;  // the model offers none of its values: no option
  WrittenOption written{&option, std::string(WordsOf(option, row, defaultIndex).choice), {}};
  ppd.OpenUi(option.keyword, option.text, written.defaultChoice);
  for (int i = 0; i < row.nCount; ++i) {
    if (row.nAvailable[i] != 1)
      continue;
    const ChoiceWords words = WordsOf(option, row, i);
    ppd.Choice(option.keyword, words.choice, words.text, ChoiceCode(option, row.ppszValueKey[i]));
    written.choices.emplace_back(words.choice);
  }
  ppd.CloseUi(option.keyword);
  return written;
}

// Stepped values over the offered range: every value when the range is
// small, else round steps; the bounds and the default always.
std::vector<int> SteppedValues(int min, int max, int value)
{
  const long span = static_cast<long>(max) - min;
  long step = 1;
  for (const long candidate : {1L, 2L, 5L, 10L, 20L, 50L, 100L, 200L, 500L, 1000L, 2000L, 5000L}) {
    step = candidate;
    if (span / candidate < kMaxNumberChoices)
      break;
  }
  std::set<int> values = {min, max, value};
  long first = min >= 0 ? (min + step - 1) / step * step : -(-min / step * step);
  for (long v = first; v <= max; v += step)
    values.insert(static_cast<int>(v));
  return {values.begin(), values.end()};
}

std::string NumberText(int value)
{
  return std::to_string(value);
}

// Stepped choices plus a custom value. CUPS drops a custom option whose
// *Custom lines come before the option itself, so they follow its CloseUI.
WrittenOption WriteNumberOption(PpdWriter &ppd, const RcInfo &settings, const PpdOptionMap &option)
{
  const Param &row = settings.pParams[option.row];
  const int min = std::min(row.nMin, row.nMax);
  const int max = std::max(row.nMin, row.nMax);
  const int value = std::clamp(static_cast<int>(row.nValue), min, max);
  WrittenOption written{&option, NumberChoice(value), {}};
  ppd.OpenUi(option.keyword, option.text, written.defaultChoice);
  for (const int v : SteppedValues(min, max, value)) {
    ppd.Choice(option.keyword, NumberChoice(v), NumberText(v), "");
    written.choices.push_back(NumberChoice(v));
  }
  ppd.CloseUi(option.keyword);
  if (min == max)
    return written;
  ppd.Line("*Custom", option.keyword, " True/Custom ", option.text, ": \"\"");
  ppd.Line("*ParamCustom", option.keyword, " Value/", option.text, ": 1 int ", NumberText(min), " ",
           NumberText(max));
  written.choices.emplace_back("Custom");  // libcups's choice for a custom value
  return written;
}

// Whether any value of the colour adjustments can reach the printer: some
// Color Matching other than Auto is offered, or the model fixes one.
bool ManualColorMatchingPossible(const RcInfo &settings)
{
  const Param &row = settings.pParams[ROW_COLOR_MATCHING];
  bool offersAny = false;
  for (int i = 0; i < row.nCount; ++i) {
    if (row.nAvailable[i] != 1)
      continue;
    offersAny = true;
    if (std::string_view(row.ppszValueKey[i]) != "Auto")
      return true;
  }
  return !offersAny && row.nIndex >= 0 && row.nIndex < row.nCount &&
         std::string_view(row.ppszValueKey[row.nIndex]) != "Auto";
}

// With Color Matching Auto the printer ignores the colour adjustments, so
// every choice of one but its default conflicts with Auto, both ways round
// (a constraint without a choice would match the default too).
void WriteColorMatchingConstraints(PpdWriter &ppd, const std::vector<WrittenOption> &written)
{
  const auto matching = std::find_if(written.begin(), written.end(), [](const WrittenOption &w) {
    return w.option->row == ROW_COLOR_MATCHING;
  });
  if (matching == written.end() ||
      std::find(matching->choices.begin(), matching->choices.end(), "Auto") == matching->choices.end())
    return;
  const std::string automatic = "*" + std::string(matching->option->keyword) + " Auto";
  for (const WrittenOption &adjustment : written) {
    if (!adjustment.option->needsManualColorMatching)
      continue;
    const std::string keyword = "*" + std::string(adjustment.option->keyword) + " ";
    for (const std::string &choice : adjustment.choices) {
      if (choice == adjustment.defaultChoice)
        continue;
      ppd.Line("*UIConstraints: ", automatic, " ", keyword, choice);
      ppd.Line("*UIConstraints: ", keyword, choice, " ", automatic);
    }
  }
}

// The output bin is chosen per job: it reaches the filter as OUTPUTTRAY.
void WriteOutputBin(PpdWriter &ppd)
{
  const std::span<const OutputBinChoice> bins = OutputBinChoices();
  ppd.OpenUi(kOutputBinKeyword, "Output Bin", bins.front().choice);
  for (const OutputBinChoice &bin : bins)
    ppd.Choice(kOutputBinKeyword, bin.choice, bin.text, "");
  ppd.CloseUi(kOutputBinKeyword);
}

// On by default: a job is compressed on all the cores; the choice only
// reaches the filter, which sets KV_DEFLATE_THREADS from it. It is the
// print server's concern, so it stands with the printer's own settings.
void WriteParallelCompression(PpdWriter &ppd)
{
  ppd.Line("*OpenGroup: ", kInstallableGroup, "/", kInstallableGroupText);
  ppd.OpenUi(kParallelCompressionKeyword, "Compress Jobs on All Cores", "True", "Boolean");
  ppd.Choice(kParallelCompressionKeyword, "True", "Yes", "");
  ppd.Choice(kParallelCompressionKeyword, "False", "No", "");
  ppd.CloseUi(kParallelCompressionKeyword);
  ppd.Line("*CloseGroup: ", kInstallableGroup);
}

// "KVSAMPLE.PPD": at most eight characters and the extension.
std::string PcFileName(std::string_view model)
{
  std::string name = "KV";
  for (const char c : model.substr(0, 6)) {
    const bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    name += alnum ? static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c) : '_';
  }
  return name + ".PPD";
}

void WriteHeader(PpdWriter &ppd, std::string_view model)
{
  const ModelListing listing = ListingOf(model);
  const std::string &modelName = listing.makeAndModel;
  ppd.Line("*PPD-Adobe: \"4.3\"");
  ppd.Line("*% ", modelName, ": made from the model's files by the driver; regenerate it, do not edit it.");
  ppd.Attribute("FormatVersion", "4.3");
  ppd.Attribute("FileVersion", KV_DRIVER_VERSION);
  ppd.Line("*LanguageVersion: English");
  ppd.Line("*LanguageEncoding: ISOLatin1");
  ppd.Attribute("PCFileName", PcFileName(model));
  ppd.Attribute("Manufacturer", kManufacturer);
  ppd.Attribute("Product", "(" + modelName + ")");
  ppd.Attribute("ModelName", modelName);
  ppd.Attribute("ShortNickName", modelName);
  ppd.Attribute("NickName", modelName);
  ppd.Attribute("1284DeviceID", listing.deviceId);
  ppd.Attribute("PSVersion", "(3010.000) 0");
  ppd.Attribute("LanguageLevel", "3");
  ppd.Line("*ColorDevice: True");
  ppd.Line("*DefaultColorSpace: RGB");
  ppd.Line("*FileSystem: False");
  ppd.Attribute("Throughput", "1");
  ppd.Line("*LandscapeOrientation: Plus90");
  ppd.Line("*TTRasterizer: Type42");
  ppd.Attribute("cupsVersion", "2.4");
  ppd.Line("*cupsModelNumber: 0");
  // The driver makes every copy itself, collated or not: with the Collate
  // option below the rasterizer makes none.
  ppd.Line("*cupsManualCopies: False");
  // The printer turns the sheet itself: back pages come in the same
  // orientation as front pages.
  ppd.Line("*cupsBackSide: Normal");
  // PWG Raster first: the rasterizer sends it with compressed lines, a
  // fraction of the bytes of its CUPS raster, so it costs less. CUPS raster
  // stays for the filters that write only that (the image filters) and for
  // raster documents.
  ppd.Attribute("cupsFilter2", "image/pwg-raster " + std::string(kPrinterStreamType) + " 0 " +
                                   std::string(kCupsFilterName));
  ppd.Attribute("cupsFilter2", "application/vnd.cups-raster " + std::string(kPrinterStreamType) + " 10 " +
                                   std::string(kCupsFilterName));
  // The Ghostscript rasterizer (gstoraster) writes PWG Raster for a PPD that
  // asks for it so; it cannot tell from the printer's own type.
  ppd.Line("*PWGRaster: True");
  // Hold for PIN: the job-password attribute, four digits.
  ppd.Attribute("cupsJobPassword", "1111");
  // The model whose files the CUPS filter uses.
  ppd.Attribute(kModelAttribute, model);
}

// One resolution, 600 dpi: the rasterizer takes it from the option's code
// (the *DefaultResolution line alone leaves it at 100 dpi).
void WriteResolution(PpdWriter &ppd)
{
  const std::string dpi = std::to_string(kResolution);
  ppd.OpenUi("Resolution", "Resolution", dpi + "dpi");
  ppd.Choice("Resolution", dpi + "dpi", dpi + " dpi", SetPageDevice("/HWResolution[" + dpi + " " + dpi + "]"));
  ppd.CloseUi("Resolution");
}

}  // namespace

std::string PpdFileName(std::string_view model)
{
  return "kv" + std::string(model) + ".ppd";
}

std::string PpdName(std::string_view model)
{
  return std::string(kDriverProgramName) + ":" + PpdFileName(model);
}

std::optional<std::string> ModelOfPpdName(std::string_view ppdName)
{
  const std::string prefix = std::string(kDriverProgramName) + ":kv";
  constexpr std::string_view suffix = ".ppd";
  if (ppdName.size() <= prefix.size() + suffix.size() || ppdName.substr(0, prefix.size()) != prefix ||
      ppdName.substr(ppdName.size() - suffix.size()) != suffix)
    return std::nullopt;
  const std::string_view model = ppdName.substr(prefix.size(), ppdName.size() - prefix.size() - suffix.size());
  if (!IsValidModelName(model))
    return std::nullopt;
  return std::string(model);
}

std::vector<std::string> ModelsUnderRoot()
{
  std::vector<std::string> models;
  std::error_code error;
  for (const auto &entry : std::filesystem::directory_iterator(ModelRoot(), error)) {
    const std::string name = entry.path().filename().string();
    std::error_code ignored;
    if (IsValidModelName(name) && std::filesystem::is_directory(entry.path() / "inf", ignored))
      models.push_back(name);
  }
  std::sort(models.begin(), models.end());
  return models;
}

ModelListing ListingOf(std::string_view model)
{
  const std::string name(model);
  return {std::string(kManufacturer), std::string(kManufacturer) + " " + name,
          "MFG:" + std::string(kManufacturer) + ";MDL:" + name + ";CMD:PJL,PWGRaster;"};
}

std::optional<std::string> GeneratePpd(std::string_view model, std::string &error)
{
  if (!IsValidModelName(model)) {
    error = "\"" + std::string(model) + "\" is not a model name (1 to 31 letters, digits, '.', '_', '+' or '-')";
    return std::nullopt;
  }
  // The model's own record: the generator touches no process-wide settings,
  // and reports each failure once, through `error`.
  Param rows[KV_ROW_COUNT];
  RcInfo settings = CompiledInSettings(rows);
  const std::string funcPath = ModelCapabilityFilePath(model);
  if (!ReadCapabilityFile(funcPath.c_str(), settings).ok()) {
    error = "cannot read the capability file " + funcPath;
    return std::nullopt;
  }
  const std::string rcPath = ModelRcFilePath(model);
  if (!ReadRcFile(rcPath.c_str(), settings).ok()) {
    error = "cannot read the rc file " + rcPath + " (missing, or without its [section] line first)";
    return std::nullopt;
  }
  std::vector<std::string> unsized;
  const std::optional<std::vector<PageSize>> sizes = OfferedPageSizes(settings, model, error, &unsized);
  for (const std::string &key : unsized)
    std::fprintf(stderr, "Warning: %s has no entry for %s; the PPD does not offer it\n",
                 ModelFilePath(model, kPaperDimensionFile).c_str(), key.c_str());
  if (!sizes)
    return std::nullopt;

  PpdWriter ppd;
  WriteHeader(ppd, model);
  const bool manualMatching = ManualColorMatchingPossible(settings);
  std::vector<WrittenOption> written;
  for (const std::string_view group : {kGeneralGroup, kQualityGroup, kColorGroup}) {
    ppd.Line("*OpenGroup: ", group, "/", group);
    for (const PpdOptionMap &option : PpdOptions()) {
      if (option.group != group || (option.needsManualColorMatching && !manualMatching))
        continue;
      if (option.row == ROW_PAGE_SIZE) {
        WritePageSizes(ppd, settings, option, *sizes);
        WriteResolution(ppd);
      } else if (IsRcListRow(option.row)) {
        if (std::optional<WrittenOption> list = WriteListOption(ppd, settings, option))
          written.push_back(std::move(*list));
      } else {
        written.push_back(WriteNumberOption(ppd, settings, option));
      }
    }
    if (group == kGeneralGroup)
      WriteOutputBin(ppd);
    ppd.Line("*CloseGroup: ", group);
  }
  WriteParallelCompression(ppd);
  WriteColorMatchingConstraints(ppd, written);
  ppd.Line("*% End of ", PpdFileName(model));
  return ppd.Take();
}
