//
// The model's capability ("function list") file: which list values the model
// offers and which range each numeric setting may take.
//
#include <algorithm>
#include <string>
#include <string_view>

#include "kvfiletool.h"
#include "model_readers.h"

namespace {

constexpr std::string_view kSectionHeader = "[SelectionItem]";

// Marks the value key `token` of the row as offered; unknown tokens (the
// empty one included) are ignored.
void OfferToken(Param &param, std::string_view token)
{
  for (int i = 0; i < param.nCount; ++i) {
    if (token == param.ppszValueKey[i]) {
      param.nAvailable[i] = 1;
      return;
    }
  }
}

// "{a,b,...}": every listed value key becomes offered. The scan looks for the
// next "," before the next "}", so a "}" followed later by a "," is part of a
// token; a list without its closing "}" loses its last token.
void OfferListValues(Param &param, std::string_view value)
{
  if (value.empty() || value.front() != '{')
    return;
  std::string_view rest = value.substr(1);
  for (;;) {
    const std::size_t comma = rest.find(',');
    if (comma != std::string_view::npos) {
      OfferToken(param, rest.substr(0, comma));
      rest.remove_prefix(comma + 1);
      continue;
    }
    const std::size_t close = rest.find('}');
    if (close != std::string_view::npos)
      OfferToken(param, rest.substr(0, close));
    return;
  }
}

// A bound is read as the standard decimal conversion would read it, then
// clamped to the 16 bits the row can hold.
int16_t ParseBound(std::string_view text)
{
  const int32_t value = ParseDecimal(std::string(text).c_str());
  return static_cast<int16_t>(std::clamp<int32_t>(value, INT16_MIN, INT16_MAX));
}

// {"m~n"}: the row's range, in either order. Anything after the closing
// double quote is not read, so the "}" may be missing.
void SetRange(Param &param, std::string_view value)
{
  if (value.size() < 2 || value[0] != '{' || value[1] != '"')
    return;
  const std::size_t tilde = value.find('~', 1);
  if (tilde == std::string_view::npos)
    return;
  const std::size_t quote = value.find('"', tilde + 1);
  if (quote == std::string_view::npos)
    return;
  const int16_t first = ParseBound(value.substr(2, tilde - 2));
  const int16_t second = ParseBound(value.substr(tilde + 1, quote - tilde - 1));
  param.nMin = std::min(first, second);
  param.nMax = std::max(first, second);
}

}  // namespace

ReadStatus ReadCapabilityFile(const char *path, RcInfo &info)
{
  FilePtr file(std::fopen(path, "r"));
  if (!file)
    return {ERR_OPEN_FILE, path};

  // Only entries inside [SelectionItem] count. The header must be exact after
  // blank removal; a carriage return is kept, so CR LF files offer nothing.
  bool inside = false;
  char line[KV_LINE_BUFFER_SIZE];
  char value[KV_VALUE_BUFFER_SIZE];
  while (ReadSettingsLine(line, file.get()) != nullptr) {
    if (line[0] == '[') {
      inside = kSectionHeader == line;
      continue;
    }
    if (!inside)
      continue;
    const int row = SplitSettingsLine(line, value);
    // Rows 20 and 21 report kinds the file cannot change; unknown keys
    // (-1) and lines without "=" (-2) report PARAM_TYPE_NONE.
    switch (GetParamType(row, &info)) {
      case PARAM_TYPE_LIST:
        OfferListValues(info.pParams[row], value);
        break;
      case PARAM_TYPE_NUMERICAL:
        SetRange(info.pParams[row], value);
        break;
      default:
        break;
    }
  }
  return {};
}
