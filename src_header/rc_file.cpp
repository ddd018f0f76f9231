//
// The resource (rc) file: reader and canonical writer.
//
#include "kvfiletool.h"
#include "model_readers.h"

#include <cstring>

namespace {

// Takes the section name from a line starting with "[": the text up to the
// first "]", or to the end of the line. Refuses "[" alone, "[]" and names of
// more than 31 characters.
bool TakeSectionName(const char *line, RcInfo *pRcInfo)
{
  const char *name = line + 1;
  const char *close = std::strchr(name, ']');
  const std::size_t length = close != nullptr ? static_cast<std::size_t>(close - name)
                                              : std::strlen(name);
  // Checked before the copy, so a refused name leaves the record's old one intact and an accepted
  // one leaves room for the terminator.
  if (length == 0 || length > KV_NAME_BUFFER_SIZE - 1)
    return false;
  std::memcpy(pRcInfo->szPrinterName, name, length);
  pRcInfo->szPrinterName[length] = '\0';
  return true;
}

}  // namespace

ReadStatus ReadRcFile(const char *path, RcInfo &info)
{
  FilePtr file(std::fopen(path, "r"));
  if (!file)
    return {ERR_OPEN_FILE, path};

  bool sectionSeen = false;
  char line[KV_LINE_BUFFER_SIZE];
  char value[KV_VALUE_BUFFER_SIZE];
  while (ReadSettingsLine(line, file.get()) != nullptr) {
    if (line[0] == '[') {
      // sectionSeen is tested first, so a second section line cannot overwrite the name already
      // taken.
      if (sectionSeen || !TakeSectionName(line, &info))
        return {ERR_INVALID_PRINTER_NAME, std::nullopt};
      sectionSeen = true;
      continue;
    }
    if (!sectionSeen)
      return {ERR_INVALID_PRINTER_NAME, std::nullopt};
    const int row = SplitSettingsLine(line, value);
    // Lines without "=" (-2) and unknown keys (-1) are skipped, not treated as errors.
    if (row < 0 || row >= KV_ROW_COUNT)
      continue;
    // The results are ignored: a value key the row does not know leaves the earlier selection in
    // place.
    if (IsRcListRow(row))
      SetListParam(row, value, &info, 0);
    else
      SetNumericalParam(row, value, &info, 0);
  }
  return {};
}

int LoadRcFile(const char *path, RcInfo *pRcInfo)
{
  return ReportReadError(ReadRcFile(path, *pRcInfo));
}

int WriteRcFile(std::FILE *stream, const RcInfo *pRcInfo)
{
  bool ok = std::fprintf(stream, "[%s]\n", pRcInfo->szPrinterName) >= 0;
  for (int row = 0; row < pRcInfo->nParamCount && row < KV_ROW_COUNT; ++row) {
    const Param &param = pRcInfo->pParams[row];
    if (IsRcListRow(row)) {
      // SetListParam leaves -1 after refusing an unavailable value, and -1 has no key to write.
      KV_ASSERT(param.nIndex >= 0, "WriteRcFile");
      // The print stands before "&& ok", so later rows are still written after one fails, and the
      // failure is remembered.
      ok = std::fprintf(stream, "%s=%s\n", param.pszKey, param.ppszValueKey[param.nIndex]) >= 0 && ok;
    } else {
      ok = std::fprintf(stream, "%s=%d\n", param.pszKey, param.nValue) >= 0 && ok;
    }
  }
  return ok && std::ferror(stream) == 0 ? 0 : -1;
}
