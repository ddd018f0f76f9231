//
// The job options of the driver's PPDs.
//
#include "ppd_options.h"

#include <strings.h>

#include <charconv>

#include "kvfiletool.h"

namespace {

// The page sizes under the names CUPS and applications know (libcups maps
// them to PWG media names: B5 is jis_b5_182x257mm, Oficio
// na_oficio_8.5x13.4in, roc16k roc_16k_7.75x10.75in); sizes without a
// standard name keep the model's key. The model's files keep their keys.
constexpr PpdChoiceMap kPageSizeChoices[] = {
    {"A4", "A4", "A4"},
    {"Letter", "Letter", "Letter"},
    {"Legal", "Legal", "Legal"},
    {"Executive", "Executive", "Executive"},
    {"A5", "A5", "A5"},
    {"A5Rotated", "PRA5Rotated", "A5 (long edge first)"},
    {"A6", "A6", "A6"},
    {"ISOB5", "ISOB5", "ISO B5"},
    {"B5", "JISB5", "JIS B5"},
    {"B6", "JISB6", "JIS B6"},
    {"EnvDL", "EnvDL", "Envelope DL"},
    {"EnvC5", "EnvC5", "Envelope C5"},
    {"Env10", "Env10", "Envelope #10"},
    {"EnvMonarch", "EnvMonarch", "Envelope Monarch"},
    {"3x5", "Kv3x5", "Index card 3 x 5 in"},
    {"FanFoldGermanLegal", "FanFoldGermanLegal", "Folio 8.5 x 13 in"},
    {"Postcard", "Postcard", "Postcard (Hagaki)"},
    {"EnvYou4", "EnvYou4", "Envelope You 4"},
    {"EnvChou3", "EnvChou3", "Envelope Chou 3"},
    {"210x270mm", "210x270mm", "210 x 270 mm"},
    {"195x270mm", "195x270mm", "16K 195 x 270 mm"},
    {"184x260mm", "184x260mm", "16K 184 x 260 mm"},
    {"roc16k", "197x273mm", "16K 197 x 273 mm"},
    {"Oficio", "MexicanLegal", "Mexican Legal (Oficio)"},
    {"IndianLegal", "IndianLegal", "India Legal"},
};

// The media types keep the model's keys: CUPS makes the IPP media-type
// names from them (Thick is "thick").
constexpr PpdChoiceMap kMediaTypeChoices[] = {
    {"Plain", "Plain", "Plain paper"},
    {"Thin", "Thin", "Thin paper"},
    {"Thick", "Thick", "Thick paper"},
    {"Thicker", "Thicker", "Extra thick paper"},
    {"BOND", "BOND", "Bond paper"},
    {"Recycled", "Recycled", "Recycled paper"},
    {"Env", "Env", "Envelope"},
    {"EnvThin", "EnvThin", "Thin envelope"},
    {"EnvThick", "EnvThick", "Thick envelope"},
    {"PostCard", "PostCard", "Postcard"},
    {"Label", "Label", "Labels"},
    {"Glossy", "Glossy", "Glossy paper"},
};

// CUPS makes the IPP media-source names from these (Tray2 is "tray-2").
constexpr PpdChoiceMap kInputSlotChoices[] = {
    {"AutoSelect", "AutoSelect", "Automatic"},
    {"Tray1", "Tray1", "Tray 1"},
    {"Tray2", "Tray2", "Tray 2"},
    {"Tray3", "Tray3", "Tray 3"},
    {"Tray4", "Tray4", "Tray 4"},
    {"Tray5", "Tray5", "Tray 5"},
    {"MPTray", "MPTray", "Multi-purpose tray"},
    {"Manual", "Manual", "Manual feed"},
};

// The standard Duplex choices, which CUPS maps to the IPP attribute sides.
constexpr PpdChoiceMap kDuplexChoices[] = {
    {"None", "None", "Off (one-sided)"},
    {"DuplexNoTumble", "DuplexNoTumble", "Long edge (standard)"},
    {"DuplexTumble", "DuplexTumble", "Short edge (flip)"},
};

// CUPS maps print-color-mode onto ColorModel: "Gray" for monochrome, "RGB"
// for colour.
constexpr PpdChoiceMap kColorModelChoices[] = {
    {"Auto", "Auto", "Automatic color"},
    {"RGB", "FullColor", "Color"},
    {"Gray", "Mono", "Grayscale"},
};

// The standard choices of Collate; CUPS marks them for the IPP attribute
// multiple-document-handling.
constexpr PpdChoiceMap kCollateChoices[] = {
    {"True", "ON", "On"},
    {"False", "OFF", "Off"},
};

constexpr PpdChoiceMap kResolutionChoices[] = {
    {"Normal", "Normal", "Normal (600 dpi)"},
    {"Fine", "Fine", "Fine (2400 dpi class)"},
};

constexpr PpdChoiceMap kOnOffChoices[] = {
    {"OFF", "OFF", "Off"},
    {"ON", "ON", "On"},
};

constexpr PpdChoiceMap kColorMatchingChoices[] = {
    {"Auto", "Auto", "Automatic"},
    {"Normal", "Normal", "Normal"},
    {"Vivid", "Vivid", "Vivid"},
    {"None", "None", "Off"},
};

constexpr PpdChoiceMap kImproveOutputChoices[] = {
    {"OFF", "OFF", "Off"},
    {"KVLessPaperCurl", "KVLessPaperCurl", "Reduce paper curl"},
    {"KVFixIntensity", "KVFixIntensity", "Improve toner fixing"},
};

// Standard keywords where CUPS and applications know them (PageSize,
// MediaType, InputSlot, Duplex, ColorModel, Collate), the model's own keys
// otherwise. KVReverse and Saturation reach no printer and have no option:
// CUPS's outputorder=reverse reverses the pages.
constexpr PpdOptionMap kOptions[] = {
    {ROW_PAGE_SIZE, "PageSize", "Page Size", kPageSizeChoices, kGeneralGroup},
    {ROW_MEDIA_TYPE, "MediaType", "Media Type", kMediaTypeChoices, kGeneralGroup},
    {ROW_INPUT_SLOT, "InputSlot", "Paper Source", kInputSlotChoices, kGeneralGroup},
    {ROW_DUPLEX, "Duplex", "Two-Sided", kDuplexChoices, kGeneralGroup},
    {ROW_MONO_COLOR, "ColorModel", "Color Mode", kColorModelChoices, kGeneralGroup},
    {ROW_COLLATE, "Collate", "Collate", kCollateChoices, kGeneralGroup},
    {ROW_SKIP_BLANK, "KVSkipBlank", "Skip Blank Pages", kOnOffChoices, kGeneralGroup},
    {ROW_RESOLUTION, "KVResolution", "Print Quality", kResolutionChoices, kQualityGroup},
    {ROW_TONER_SAVE, "TonerSaveMode", "Toner Save", kOnOffChoices, kQualityGroup},
    {ROW_IMPROVE_OUTPUT, "KVImproveOutput", "Improve Output", kImproveOutputChoices, kQualityGroup},
    {ROW_COLOR_MATCHING, "KVColorMatching", "Color Matching", kColorMatchingChoices, kColorGroup},
    {ROW_GRAY, "KVGray", "Improve Gray", kOnOffChoices, kColorGroup, true},
    {ROW_ENHANCE_BLACK, "KVEnhanceBlkPrt", "Enhance Black", kOnOffChoices, kColorGroup, true},
    {ROW_BRIGHTNESS, "Brightness", "Brightness", {}, kColorGroup, true},
    {ROW_CONTRAST, "Contrast", "Contrast", {}, kColorGroup, true},
    {ROW_RED_KEY, "RedKey", "Red", {}, kColorGroup, true},
    {ROW_GREEN_KEY, "GreenKey", "Green", {}, kColorGroup, true},
    {ROW_BLUE_KEY, "BlueKey", "Blue", {}, kColorGroup, true},
};

// The filter sends "ON" to the automatic bin and "OFF" to the upper bin.
constexpr OutputBinChoice kOutputBins[] = {
    {"PrinterDefault", "Printer default", ""},
    {"Auto", "Automatic", "ON"},
    {"Upper", "Upper bin", "OFF"},
};

std::optional<int> ParseInt(std::string_view text)
{
  int value = 0;
  const char *end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end || text.empty())
    return std::nullopt;
  return value;
}

}  // namespace

bool SameWord(std::string_view a, std::string_view b)
{
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::span<const PpdOptionMap> PpdOptions()
{
  return kOptions;
}

const PpdOptionMap *FindPpdOption(std::string_view keyword)
{
  for (const PpdOptionMap &option : kOptions) {
    if (SameWord(option.keyword, keyword))
      return &option;
  }
  return nullptr;
}

std::span<const OutputBinChoice> OutputBinChoices()
{
  return kOutputBins;
}

const OutputBinChoice *FindOutputBinChoice(std::string_view choice)
{
  for (const OutputBinChoice &bin : kOutputBins) {
    if (SameWord(bin.choice, choice))
      return &bin;
  }
  return nullptr;
}

const PpdChoiceMap *FindChoiceOfValueKey(const PpdOptionMap &option, std::string_view valueKey)
{
  for (const PpdChoiceMap &entry : option.choices) {
    if (entry.valueKey == valueKey)
      return &entry;
  }
  return nullptr;
}

std::string ChoiceForValueKey(const PpdOptionMap &option, std::string_view valueKey)
{
  const PpdChoiceMap *entry = FindChoiceOfValueKey(option, valueKey);
  return std::string(entry != nullptr ? entry->choice : valueKey);
}

std::optional<std::string> ValueKeyForChoice(const PpdOptionMap &option, std::string_view choice)
{
  for (const PpdChoiceMap &entry : option.choices) {
    if (SameWord(entry.choice, choice))
      return std::string(entry.valueKey);
  }
  if (!option.choices.empty())
    return std::nullopt;
  // Same names: the settings table's own key, whatever the case; any other
  // word as it is, for the settings tool to refuse.
  Param rows[KV_ROW_COUNT];
  const RcInfo table = CompiledInSettings(rows);
  const Param &row = table.pParams[option.row];
  for (int i = 0; i < row.nCount; ++i) {
    if (SameWord(row.ppszValueKey[i], choice))
      return std::string(row.ppszValueKey[i]);
  }
  return std::string(choice);
}

std::string NumberChoice(int value)
{
  return value < 0 ? "Minus" + std::to_string(-static_cast<long long>(value)) : std::to_string(value);
}

std::optional<int> NumberFromChoice(std::string_view choice)
{
  constexpr std::string_view kCustom = "Custom.";
  constexpr std::string_view kMinus = "Minus";
  if (choice.starts_with(kCustom))
    return ParseInt(choice.substr(kCustom.size()));
  if (choice.starts_with(kMinus)) {
    const std::optional<int> magnitude = ParseInt(choice.substr(kMinus.size()));
    if (!magnitude || *magnitude < 0)
      return std::nullopt;
    return -*magnitude;
  }
  const std::optional<int> value = ParseInt(choice);
  if (!value || *value < 0)
    return std::nullopt;
  return value;
}
