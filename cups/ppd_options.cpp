//
// The job options of the driver's PPDs.
//
#include "ppd_options.h"

#include <charconv>

#include "kvfiletool.h"

namespace {

// CUPS maps print-color-mode onto ColorModel: "Gray" for monochrome, "RGB"
// for colour.
constexpr PpdChoiceMap kColorModelChoices[] = {
    {"Auto", "Auto"},
    {"RGB", "FullColor"},
    {"Gray", "Mono"},
};

// The standard choices of Collate; CUPS marks them for the IPP attribute
// multiple-document-handling.
constexpr PpdChoiceMap kCollateChoices[] = {
    {"True", "ON"},
    {"False", "OFF"},
};

// Standard keywords where CUPS and applications know them (PageSize,
// MediaType, InputSlot, Duplex, ColorModel, Collate), the model's own keys
// otherwise.
constexpr PpdOptionMap kOptions[] = {
    {ROW_PAGE_SIZE, "PageSize", "Page Size", {}, kGeneralGroup},
    {ROW_MEDIA_TYPE, "MediaType", "Media Type", {}, kGeneralGroup},
    {ROW_INPUT_SLOT, "InputSlot", "Paper Source", {}, kGeneralGroup},
    {ROW_DUPLEX, "Duplex", "Two-Sided", {}, kGeneralGroup},
    {ROW_MONO_COLOR, "ColorModel", "Color Mode", kColorModelChoices, kGeneralGroup},
    {ROW_COLLATE, "Collate", "Collate", kCollateChoices, kGeneralGroup},
    {ROW_RESOLUTION, "KVResolution", "Print Quality", {}, kQualityGroup},
    {ROW_TONER_SAVE, "TonerSaveMode", "Toner Save", {}, kQualityGroup},
    {ROW_COLOR_MATCHING, "KVColorMatching", "Color Matching", {}, kQualityGroup},
    {ROW_GRAY, "KVGray", "Improve Gray", {}, kQualityGroup},
    {ROW_ENHANCE_BLACK, "KVEnhanceBlkPrt", "Enhance Black", {}, kQualityGroup},
    {ROW_IMPROVE_OUTPUT, "KVImproveOutput", "Improve Output", {}, kQualityGroup},
    {ROW_REVERSE, "KVReverse", "Reverse Order", {}, kQualityGroup},
    {ROW_SKIP_BLANK, "KVSkipBlank", "Skip Blank Pages", {}, kQualityGroup},
    {ROW_BRIGHTNESS, "Brightness", "Brightness", {}, kColorGroup},
    {ROW_CONTRAST, "Contrast", "Contrast", {}, kColorGroup},
    {ROW_RED_KEY, "RedKey", "Red", {}, kColorGroup},
    {ROW_GREEN_KEY, "GreenKey", "Green", {}, kColorGroup},
    {ROW_BLUE_KEY, "BlueKey", "Blue", {}, kColorGroup},
    {ROW_SATURATION, "Saturation", "Saturation", {}, kColorGroup},
};

// The filter sends "ON" to the automatic bin and "OFF" to the upper bin.
constexpr OutputBinChoice kOutputBins[] = {
    {"PrinterDefault", "Printer Default", ""},
    {"Auto", "Automatic", "ON"},
    {"Upper", "Upper Bin", "OFF"},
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

std::span<const PpdOptionMap> PpdOptions()
{
  return kOptions;
}

const PpdOptionMap *FindPpdOption(std::string_view keyword)
{
  for (const PpdOptionMap &option : kOptions) {
    if (option.keyword == keyword)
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
    if (bin.choice == choice)
      return &bin;
  }
  return nullptr;
}

std::string ChoiceForValueKey(const PpdOptionMap &option, std::string_view valueKey)
{
  for (const PpdChoiceMap &entry : option.choices) {
    if (entry.valueKey == valueKey)
      return std::string(entry.choice);
  }
  return std::string(valueKey);
}

std::optional<std::string> ValueKeyForChoice(const PpdOptionMap &option, std::string_view choice)
{
  if (option.choices.empty())
    return std::string(choice);
  for (const PpdChoiceMap &entry : option.choices) {
    if (entry.choice == choice)
      return std::string(entry.valueKey);
  }
  return std::nullopt;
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
