//
// Print settings library shared by rasterfilter and kvprintconf: the compiled-in
// settings table, the rc file reader and writer, the line helpers, error codes
// with their messages, the debug log, and the model's paths and name. The
// quiet readers of the model's files are in model_readers.h.
//
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

// Error codes. ReportError prints the fixed message of 1..12 and returns the
// code; 13 and 14 are the filter's paper-file results and print nothing.
enum : int {
  ERR_OPEN_FILE = 1,
  ERR_INVALID_OPTION = 2,
  ERR_EXCEPTION = 3,
  ERR_SECTION_NOT_FOUND = 4,
  ERR_INVALID_PRINTER_NAME = 5,
  ERR_PAPERINF_FORMAT = 6,
  ERR_PAPER_NOT_FOUND = 7,
  ERR_MODEL_NOT_SUPPORTED = 8,
  ERR_NO_MEMORY = 9,
  ERR_PRINT_PHASE = 10,
  ERR_PROHIBITED_ITEM = 11,
  ERR_OUT_OF_RANGE = 12,
  ERR_IMAGING_AREA_FORMAT = 13,
  ERR_PAPER_DIMENSION_FORMAT = 14,
};

// Row kinds as GetParamType reports them (a table by row number, not a field).
enum : int {
  PARAM_TYPE_LIST = 0,       // list row offered through the capability file
  PARAM_TYPE_NUMERICAL = 1,  // numerical row ranged through the capability file
  PARAM_TYPE_INTERNAL = 2,   // list row outside the capability file (Language)
  PARAM_TYPE_NONE = 3,       // KVSkipBlank, and every row number that does not exist
};

// Row numbers used across both programs.
enum : int {
  ROW_MEDIA_TYPE = 0,
  ROW_PAGE_SIZE = 1,
  ROW_INPUT_SLOT = 2,
  ROW_RESOLUTION = 3,
  ROW_COPIES = 4,
  ROW_COLLATE = 5,
  ROW_REVERSE = 6,
  ROW_MONO_COLOR = 7,
  ROW_COLOR_MATCHING = 8,
  ROW_GRAY = 9,
  ROW_ENHANCE_BLACK = 10,
  ROW_TONER_SAVE = 11,
  ROW_IMPROVE_OUTPUT = 12,
  ROW_BRIGHTNESS = 13,
  ROW_CONTRAST = 14,
  ROW_RED_KEY = 15,
  ROW_GREEN_KEY = 16,
  ROW_BLUE_KEY = 17,
  ROW_SATURATION = 18,
  ROW_DUPLEX = 19,
  ROW_SKIP_BLANK = 20,
  ROW_LANGUAGE = 21,
  KV_ROW_COUNT = 22,
};

enum : int {
  KV_MAX_VALUES = 30,          // values a list row may have
  KV_LINE_BUFFER_SIZE = 1024,  // text lines of at most 1023 characters
  KV_VALUE_BUFFER_SIZE = 1025, // key and value texts of at most 1024 characters
  KV_PATH_MAX = 1024,          // paths of at most 1024 characters
  KV_NAME_BUFFER_SIZE = 32,    // printer (model) name of at most 31 characters
};

// One row of the settings table. Texts and arrays are static constants; only
// the flags, bounds, value and selection change at run time.
struct Param {
  const char *pszKey;                   // key before "=" in the rc and capability files
  const char *pszSwitch;                // settings tool switch, or null (Language)
  int16_t nCount;                       // values of a list row; 0 in numerical rows
  const char *const *ppszDisplayName;   // nCount display names for the tool's usage text
  const char *const *ppszValueKey;      // nCount value keys for files and the command line
  const int16_t *pnInnerValue;          // nCount printer codes sent by the filter
  int16_t nAvailable[KV_MAX_VALUES];    // 1: the model offers the value; first nCount used
  int16_t nMax;                         // upper bound of a numerical row
  int16_t nMin;                         // lower bound of a numerical row
  int16_t nValue;                       // current number of a numerical row
  int16_t nIndex;                       // selected value of a list row; -1 numerical or refused
};

// The settings record: one per process, statically initialised with the
// compiled-in table and an empty printer name, kept until exit.
struct RcInfo {
  char szPrinterName[KV_NAME_BUFFER_SIZE];  // rc file section name, at most 31 characters
  int32_t nParamCount;                      // number of rows: 22
  Param *pParams;                           // the rows of the settings table
};

// The process-wide record.
extern RcInfo g_rcInfo;

// Puts the compiled-in rows and an empty printer name back into the
// process-wide record (a program never needs this; tests do between cases).
void RestoreCompiledInSettings();

// A settings record of the caller's own: copies the compiled-in rows into
// `rows` and returns a record over them with an empty printer name. Reads
// only the compiled-in table, never the process-wide record, so each thread
// can hold a model's settings of its own.
RcInfo CompiledInSettings(Param (&rows)[KV_ROW_COUNT]);

// Reporting.
int ReportError(int code, const char *subject);
int DebugLog(const char *format, ...) __attribute__((format(printf, 1, 2)));
int DebugPrint(const char *format, ...) __attribute__((format(printf, 1, 2)));
extern const char *const kDebugLogPath;  // "/tmp/kv_lprng_debuglog.txt"
// The debug log's messages end in the two characters YEN SIGN and "n", with
// no line feed: the printer side's log reader expects them run together.
#define KV_LOG_END "\xC2\xA5n"

// Settings table operations. Results: 0 success, -1 not found, -2 value not
// offered, -3 number out of range.
int GetParamType(int row, const RcInfo *pRcInfo);
int16_t GetPjpInnerValue(int row, const RcInfo *pRcInfo);
const char *GetParamValueByName(const char *key, const RcInfo *pRcInfo);
// The value key of the selected page size ("A4"), the name of its entries in
// the paper files; "" when none is selected.
std::string_view SelectedPageSizeKey(const RcInfo &info);
int SetListParam(int row, const char *valueKey, RcInfo *pRcInfo, int check);
int SetNumericalParam(int row, const char *text, RcInfo *pRcInfo, int check);
int GetParamIndexBySwitch(const char *switchText);

// True for the rows that the rc file holds as value keys (0-3, 5-12, 19-21);
// the others (4, 13-18) are numbers.
bool IsRcListRow(int row);

// Line helpers shared by the rc, capability and paper file readers.
char *ReadTextLine(char *buffer, int size, std::FILE *stream);
char *RemoveBlanks(char *line);
int SplitParamLine(const char *line, char (&valueBuffer)[KV_VALUE_BUFFER_SIZE]);
// The same split with the key looked up among the compiled-in keys, which
// every record shares: the readers that must not touch the process-wide
// record use this one.
int SplitSettingsLine(const char *line, char (&valueBuffer)[KV_VALUE_BUFFER_SIZE]);
// The row whose key is `key` (exact, case-sensitive), or -1.
int RowOfKey(std::string_view key);
// The next line of an rc or capability file that is neither blank nor a
// comment, with its blanks removed; null at the end of the file.
char *ReadSettingsLine(char (&line)[KV_LINE_BUFFER_SIZE], std::FILE *stream);

// The standard decimal conversion: leading white space, optional sign, digits
// up to the first non-digit; no digits give 0; saturated to 32 bits.
int32_t ParseDecimal(const char *text);

// Resource file: ReadRcFile (model_readers.h) that reports its failure.
int LoadRcFile(const char *path, RcInfo *pRcInfo);
// Writes the canonical 23 lines; returns 0, or -1 when a write failed.
int WriteRcFile(std::FILE *stream, const RcInfo *pRcInfo);

// Model files live under /opt/korvane/Printers, or under KV_PRINTERS_DIR when
// that variable is set and not empty.
std::string ModelRoot();
// "<root>/<model>/inf/<file>", e.g. ModelFilePath("X", "kvXrc").
std::string ModelFilePath(std::string_view model, std::string_view file);
// "<root>/<model>/inf/kv<model>rc" and "<root>/<model>/inf/kv<model>func".
std::string ModelRcFilePath(std::string_view model);
std::string ModelCapabilityFilePath(std::string_view model);
// The paper files every model has beside them.
inline constexpr std::string_view kImagingAreaFile = "ImagingArea";
inline constexpr std::string_view kPaperDimensionFile = "PaperDimension";

// What a model name is. kValid: 1 to 31 letters, digits, '.', '_', '+' or
// '-', a name that is safe in a path, a program name and a PPD string (the
// CUPS side takes only these). The settings tool takes any name that fits the
// record's 31 bytes, since it only builds paths from it: it refuses kTooLong
// alone. The length is judged before the characters.
enum class ModelNameCheck { kValid, kEmpty, kTooLong, kUnsafeCharacter };
ModelNameCheck CheckModelName(std::string_view name);
inline bool IsValidModelName(std::string_view name)
{
  return CheckModelName(name) == ModelNameCheck::kValid;
}

// A stream opened and closed within one operation.
struct FileCloser {
  void operator()(std::FILE *stream) const { std::fclose(stream); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Always-on assertion for programming errors; survives release builds.
[[noreturn]] void KvAssertFailed(const char *operation, const char *condition);
#define KV_ASSERT(cond, operation) \
  ((cond) ? static_cast<void>(0) : KvAssertFailed((operation), #cond))
