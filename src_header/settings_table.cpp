//
// The compiled-in settings table and the operations on its rows.
//
#include "kvfiletool.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <iterator>
#include <cstring>

namespace {

// Values of the list rows, in index order: value key, display name, printer code.
const char *const kMediaKeys[] = {"Plain", "Thin", "Thick", "Thicker", "BOND", "Recycled",
                                  "Env", "EnvThin", "EnvThick", "PostCard", "Label", "Glossy"};
const char *const kMediaNames[] = {"Plain Paper", "Thin Paper", "Thick Paper", "Thicker Paper",
                                   "Bond Paper", "Recycled Paper", "Envelopes", "Env.Thin",
                                   "Env.Thick", "PostCard", "Label", "Glossy Paper"};
// The three arrays of a list row are matched by position, and codes need not equal the index:
// "BOND" is index 4 with code 6, "Recycled" index 5 with code 5. Insert or move an entry in all
// three together.
const int16_t kMediaCodes[] = {0, 1, 2, 3, 6, 5, 7, 8, 9, 10, 11, 12};

const char *const kPageKeys[] = {
    "A4", "Letter", "Legal", "Executive", "A5", "PRA5Rotated", "A6", "ISOB5", "JISB5",
    "JISB6", "EnvDL", "EnvC5", "Env10", "EnvMonarch", "Kv3x5", "FanFoldGermanLegal",
    "Postcard", "EnvYou4", "EnvChou3", "210x270mm", "195x270mm", "184x260mm", "197x273mm",
    "MexicanLegal", "IndianLegal"};
const char *const kPageNames[] = {
    "A4", "Letter", "Legal", "Executive", "A5", "PRA5Rotated", "A6", "ISO B5", "JIS B5",
    "JIS B6", "DL", "C5", "Com-10", "Monarch", "3 x 5", "Folio", "Hagaki", "Envelope #4",
    "Envelope MAX", "270mm Paper", "16K(195x270mm)", "16K(184x260mm)", "16K(197x273mm)",
    "Mexico Legal", "India Legal"};
// Codes are in the order of kPageKeys: "Kv3x5", index 14, has code 261, which does not fit in one
// byte.
const int16_t kPageCodes[] = {9,  1,  5,  7,  11, 61, 70, 13, 34, 69, 27, 28, 20,
                              37, 261, 14, 43, 91, 73, 74, 77, 76, 75, 78, 79};

const char *const kSlotKeys[] = {"AutoSelect", "Tray1", "Tray2", "Tray3",
                                 "Tray4", "Tray5", "MPTray", "Manual"};
const char *const kSlotNames[] = {"Auto Select", "Tray 1", "Tray 2", "Tray 3",
                                  "Tray 4", "Tray 5", "MP Tray", "Manual"};
const int16_t kSlotCodes[] = {0, 1, 2, 3, 4, 5, 6, 7};

const char *const kResolutionKeys[] = {"Normal", "Fine"};
const char *const kResolutionNames[] = {"Normal(600*600dpi)", "Fine(2400 dpi class)"};
const int16_t kResolutionCodes[] = {1, 2};

const char *const kOnOffKeys[] = {"OFF", "ON"};
const char *const kOnOffNames[] = {"OFF", "ON"};
// Shared by several rows, so a change here reaches every ON/OFF setting.
const int16_t kOnOffCodes[] = {0, 1};

const char *const kMonoColorKeys[] = {"Auto", "FullColor", "Mono"};
const char *const kMonoColorNames[] = {"Auto", "FullColor", "Mono"};
// The order runs against the index: "Auto" is index 0 with code 2, "Mono" index 2 with code 0.
const int16_t kMonoColorCodes[] = {2, 1, 0};

const char *const kMatchingKeys[] = {"Auto", "Normal", "Vivid", "None"};
const char *const kMatchingNames[] = {"Auto", "Normal", "Vivid", "None"};
const int16_t kMatchingCodes[] = {3, 1, 2, 0};

const char *const kImproveKeys[] = {"OFF", "KVLessPaperCurl", "KVFixIntensity"};
const char *const kImproveNames[] = {"off", "Reduce Paper Curl", "Improve Toner Fixing"};
const int16_t kImproveCodes[] = {0, 1, 2};

const char *const kDuplexKeys[] = {"None", "DuplexTumble", "DuplexNoTumble"};
const char *const kDuplexNames[] = {"Off", "Shot-edged binding", "Long-edged binding"};
const int16_t kDuplexCodes[] = {0, 1, 2};

const char *const kLanguageKeys[] = {"us", "canada", "other"};
const char *const kLanguageNames[] = {"LANG_USA", "LANG_CANADA", "LANG_OTHER"};
const int16_t kLanguageCodes[] = {1, 2, 0};

// N is deduced from all three arrays, so names, keys and codes of different lengths do not
// compile.
template <std::size_t N>
constexpr Param ListRow(const char *key, const char *sw, const char *const (&names)[N],
                        const char *const (&keys)[N], const int16_t (&codes)[N],
                        int16_t selected, int16_t available)
{
  static_assert(N >= 1 && N <= KV_MAX_VALUES);
  Param row{key, sw, static_cast<int16_t>(N), names, keys, codes, {}, 0, 0, 0, selected};
  // Only the first N flags are set; the rest of the array stays 0.
  for (std::size_t i = 0; i < N; ++i)
    row.nAvailable[i] = available;
  return row;
}

constexpr Param NumberRow(const char *key, const char *sw, int16_t value)
{
  // A count of 0 and an index of -1 mark a row without a value list, so SetListParam finds nothing
  // in it. The range starts as 0 to 0: until it is widened, a checked SetNumericalParam accepts
  // only 0.
  return Param{key, sw, 0, nullptr, nullptr, nullptr, {}, 0, 0, value, -1};
}

// Every flag is compiled in as "not offered" except those of KVSkipBlank and
// Language, which the capability file never touches.
constexpr Param kSettingsTable[KV_ROW_COUNT] = {
    ListRow("MediaType", "-md", kMediaNames, kMediaKeys, kMediaCodes, 0, 0),
    ListRow("PageSize", "-pt", kPageNames, kPageKeys, kPageCodes, 0, 0),
    ListRow("InputSlot", "-inslot", kSlotNames, kSlotKeys, kSlotCodes, 0, 0),
    ListRow("KVResolution", "-reso", kResolutionNames, kResolutionKeys, kResolutionCodes, 1, 0),
    NumberRow("Copies", "-copies", 1),
    ListRow("Collate", "-collate", kOnOffNames, kOnOffKeys, kOnOffCodes, 0, 0),
    ListRow("KVReverse", "-rev", kOnOffNames, kOnOffKeys, kOnOffCodes, 0, 0),
    ListRow("KVMonoColor", "-corm", kMonoColorNames, kMonoColorKeys, kMonoColorCodes, 0, 0),
    ListRow("KVColorMatching", "-cm", kMatchingNames, kMatchingKeys, kMatchingCodes, 0, 0),
    ListRow("KVGray", "-gray", kOnOffNames, kOnOffKeys, kOnOffCodes, 0, 0),
    ListRow("KVEnhanceBlkPrt", "-bp", kOnOffNames, kOnOffKeys, kOnOffCodes, 0, 0),
    ListRow("TonerSaveMode", "-ts", kOnOffNames, kOnOffKeys, kOnOffCodes, 0, 0),
    ListRow("KVImproveOutput", "-improve", kImproveNames, kImproveKeys, kImproveCodes, 0, 0),
    NumberRow("Brightness", "-brit", 0),
    NumberRow("Contrast", "-cont", 0),
    NumberRow("RedKey", "-red", 0),
    NumberRow("GreenKey", "-green", 0),
    NumberRow("BlueKey", "-blue", 0),
    NumberRow("Saturation", "-satu", 0),
    ListRow("KVDuplex", "-duplex", kDuplexNames, kDuplexKeys, kDuplexCodes, 0, 0),
    ListRow("KVSkipBlank", "-sb", kOnOffNames, kOnOffKeys, kOnOffCodes, 0, 1),
    ListRow("Language", nullptr, kLanguageNames, kLanguageKeys, kLanguageCodes, 0, 1),
};

// Kinds by row number, as the capability file reader sees them.
constexpr int kRowKinds[KV_ROW_COUNT] = {
    PARAM_TYPE_LIST, PARAM_TYPE_LIST, PARAM_TYPE_LIST, PARAM_TYPE_LIST,
    PARAM_TYPE_NUMERICAL, PARAM_TYPE_LIST, PARAM_TYPE_LIST, PARAM_TYPE_LIST,
    PARAM_TYPE_LIST, PARAM_TYPE_LIST, PARAM_TYPE_LIST, PARAM_TYPE_LIST,
    PARAM_TYPE_LIST, PARAM_TYPE_NUMERICAL, PARAM_TYPE_NUMERICAL, PARAM_TYPE_NUMERICAL,
    PARAM_TYPE_NUMERICAL, PARAM_TYPE_NUMERICAL, PARAM_TYPE_NUMERICAL, PARAM_TYPE_LIST,
    PARAM_TYPE_NONE, PARAM_TYPE_INTERNAL};

// The working copy behind g_rcInfo. kSettingsTable stays constant so that the defaults can be
// restored from it.
Param g_params[KV_ROW_COUNT] = {
    kSettingsTable[0],  kSettingsTable[1],  kSettingsTable[2],  kSettingsTable[3],
    kSettingsTable[4],  kSettingsTable[5],  kSettingsTable[6],  kSettingsTable[7],
    kSettingsTable[8],  kSettingsTable[9],  kSettingsTable[10], kSettingsTable[11],
    kSettingsTable[12], kSettingsTable[13], kSettingsTable[14], kSettingsTable[15],
    kSettingsTable[16], kSettingsTable[17], kSettingsTable[18], kSettingsTable[19],
    kSettingsTable[20], kSettingsTable[21]};

}  // namespace

RcInfo g_rcInfo = {"", KV_ROW_COUNT, g_params};

void RestoreCompiledInSettings()
{
  // Whole rows are copied, so selections, numbers, ranges and availability flags all return to
  // their defaults.
  for (int row = 0; row < KV_ROW_COUNT; ++row)
    g_params[row] = kSettingsTable[row];
  // Clears the printer name too, and points the record back at g_params in case it was given other
  // rows.
  g_rcInfo = RcInfo{"", KV_ROW_COUNT, g_params};
}

// The record returned points into the caller's rows, so they must outlive it. Nothing process-wide
// is changed, which lets each caller work on settings of its own.
RcInfo CompiledInSettings(Param (&rows)[KV_ROW_COUNT])
{
  std::copy(std::begin(kSettingsTable), std::end(kSettingsTable), std::begin(rows));
  return RcInfo{"", KV_ROW_COUNT, rows};
}

int RowOfKey(std::string_view key)
{
  // Keys come from the constant table, so the answer does not depend on what any record holds at
  // the moment.
  for (int row = 0; row < KV_ROW_COUNT; ++row) {
    if (key == kSettingsTable[row].pszKey)
      return row;
  }
  return -1;
}

// Does not check the range: a row outside the table counts as a list, so callers test the bounds
// first. KVSkipBlank and Language are lists here, although GetParamType reports them as
// PARAM_TYPE_NONE and PARAM_TYPE_INTERNAL.
bool IsRcListRow(int row)
{
  return row != ROW_COPIES && (row < ROW_BRIGHTNESS || row > ROW_SATURATION);
}

int GetParamType(int row, const RcInfo *pRcInfo)
{
  KV_ASSERT(pRcInfo != nullptr, "GetParamType");
  // Both bounds matter: the record may hold fewer rows than the table, and kRowKinds has just
  // KV_ROW_COUNT entries.
  if (row < 0 || row >= pRcInfo->nParamCount || row >= KV_ROW_COUNT)
    return PARAM_TYPE_NONE;
  return kRowKinds[row];
}

int16_t GetPjpInnerValue(int row, const RcInfo *pRcInfo)
{
  const Param *pParam = &pRcInfo->pParams[row];
  // Logged before the assertion so that the row at fault can be seen.
  if (pParam->nIndex < 0)
    DebugPrint("ID(%d) index(%d)\n", row, pParam->nIndex);
  KV_ASSERT(pParam->nIndex >= 0, "GetPjpInnerValue");
  // Turns the selected index into the printer code: MediaType at index 4 ("BOND") gives 6.
  return pParam->pnInnerValue[pParam->nIndex];
}

const char *GetParamValueByName(const char *key, const RcInfo *pRcInfo)
{
  // Goes through KV_ROW_COUNT rows whatever nParamCount says, so the record must have them all.
  for (int row = 0; row < KV_ROW_COUNT; ++row) {
    const Param &param = pRcInfo->pParams[row];
    if (std::strcmp(param.pszKey, key) == 0)
      return param.nIndex >= 0 && param.nIndex < param.nCount ? param.ppszValueKey[param.nIndex]
                                                                : nullptr;
  }
  return nullptr;
}

std::string_view SelectedPageSizeKey(const RcInfo &info)
{
  const char *key = GetParamValueByName("PageSize", &info);
  // No selection becomes an empty view, because a string_view must not be built from a null
  // pointer. Otherwise the view refers to the row's own key string and copies nothing.
  return key != nullptr ? key : "";
}

int SetListParam(int row, const char *valueKey, RcInfo *pRcInfo, int check)
{
  Param &param = pRcInfo->pParams[row];
  for (int i = 0; i < param.nCount; ++i) {
    // The match is exact, including case: "a4" does not select "A4".
    if (std::strcmp(param.ppszValueKey[i], valueKey) != 0)
      continue;
    if (check != 0 && param.nAvailable[i] != 1) {
      // A known but unavailable value clears the selection, while an unknown one (-1) leaves it
      // alone. After -2 the row has no index to look up until a later call sets one.
      param.nIndex = -1;
      return -2;
    }
    param.nIndex = static_cast<int16_t>(i);
    return 0;
  }
  return -1;
}

int32_t ParseDecimal(const char *text)
{
  // Stops at the first character that is not part of the number: "12abc" gives 12, and text
  // without digits gives 0. Values beyond long long are already held at its limits, so the
  // comparisons below still work.
  const long long value = std::strtoll(text, nullptr, 10);
  if (value > INT32_MAX)
    return INT32_MAX;
  if (value < INT32_MIN)
    return INT32_MIN;
  return static_cast<int32_t>(value);
}

int SetNumericalParam(int row, const char *text, RcInfo *pRcInfo, int check)
{
  Param &param = pRcInfo->pParams[row];
  const int32_t value = ParseDecimal(text);
  int result = 0;
  // Unchecked values keep their low 16 bits: 70000 is stored as 4464, and INT32_MAX as -1. A
  // checked value outside nMin to nMax leaves the old number in place and returns -3.
  if (check == 0 || (param.nMin <= value && value <= param.nMax))
    param.nValue = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(value)));
  else
    result = -3;
  // Logs the parsed number, which can differ from the 16 bits stored.
  DebugPrint("SetNumericalParam: check(%d) index(%d) val(%d) min(%d) max(%d) nResult(%d)\n", check,
             row, value, param.nMin, param.nMax, result);
  return result;
}

int GetParamIndexBySwitch(const char *switchText)
{
  for (int row = 0; row < g_rcInfo.nParamCount; ++row) {
    const char *sw = g_rcInfo.pParams[row].pszSwitch;
    // Language has no switch, so the null test must come before strcmp.
    if (sw != nullptr && std::strcmp(sw, switchText) == 0)
      return row;
  }
  return -1;
}
