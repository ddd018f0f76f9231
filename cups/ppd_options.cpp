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

// Standard keywords where CUPS and applications know them (PageSize,
// MediaType, InputSlot, Duplex, ColorModel, Collate), the model's own keys
// otherwise.
constexpr PpdOptionMap kOptions[] = {
    {ROW_PAGE_SIZE, "PageSize", "Page Size", {}},
    {ROW_MEDIA_TYPE, "MediaType", "Media Type", {}},
    {ROW_INPUT_SLOT, "InputSlot", "Paper Source", {}},
    {ROW_DUPLEX, "Duplex", "Two-Sided", {}},
    {ROW_MONO_COLOR, "ColorModel", "Color Mode", kColorModelChoices},
    {ROW_COLLATE, "Collate", "Collate", {}},
    {ROW_RESOLUTION, "KVResolution", "Print Quality", {}},
    {ROW_TONER_SAVE, "TonerSaveMode", "Toner Save", {}},
    {ROW_COLOR_MATCHING, "KVColorMatching", "Color Matching", {}},
    {ROW_GRAY, "KVGray", "Improve Gray", {}},
    {ROW_ENHANCE_BLACK, "KVEnhanceBlkPrt", "Enhance Black", {}},
    {ROW_IMPROVE_OUTPUT, "KVImproveOutput", "Improve Output", {}},
    {ROW_REVERSE, "KVReverse", "Reverse Order", {}},
    {ROW_SKIP_BLANK, "KVSkipBlank", "Skip Blank Pages", {}},
    {ROW_BRIGHTNESS, "Brightness", "Brightness", {}},
    {ROW_CONTRAST, "Contrast", "Contrast", {}},
    {ROW_RED_KEY, "RedKey", "Red", {}},
    {ROW_GREEN_KEY, "GreenKey", "Green", {}},
    {ROW_BLUE_KEY, "BlueKey", "Blue", {}},
    {ROW_SATURATION, "Saturation", "Saturation", {}},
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
