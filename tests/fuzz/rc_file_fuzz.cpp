//
// Fuzz target: the rc file reader on arbitrary file contents.
//
// Properties: the reader returns 0 or ERR_INVALID_PRINTER_NAME; the printer
// name fits its buffer; every list row keeps a selection and the availability
// flags and ranges stay compiled-in; a file that loads has a canonical form
// that loads back to itself.
//
#include <cstring>
#include <string>

#include "fuzz_support.h"

namespace {

Param g_compiledIn[KV_ROW_COUNT];

// The tool puts the model name in before the rc file is read; a file
// without a section line keeps it.
void ResetSettings()
{
  RestoreCompiledInSettings();
  std::strcpy(g_rcInfo.szPrinterName, "Fuzz");
}

void CheckRows()
{
  FUZZ_CHECK(std::memchr(g_rcInfo.szPrinterName, '\0', KV_NAME_BUFFER_SIZE) != nullptr);
  FUZZ_CHECK(g_rcInfo.szPrinterName[0] != '\0');
  for (int row = 0; row < KV_ROW_COUNT; ++row) {
    const Param &param = g_rcInfo.pParams[row];
    const Param &compiled = g_compiledIn[row];
    if (IsRcListRow(row))
      FUZZ_CHECK(param.nIndex >= 0 && param.nIndex < param.nCount);
    else
      FUZZ_CHECK(param.nIndex == -1);
    FUZZ_CHECK(std::memcmp(param.nAvailable, compiled.nAvailable, sizeof param.nAvailable) == 0);
    FUZZ_CHECK(param.nMin == compiled.nMin && param.nMax == compiled.nMax);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
  static const std::string path = [] {
    RestoreCompiledInSettings();
    std::memcpy(g_compiledIn, g_rcInfo.pParams, sizeof g_compiledIn);
    return kvfuzz::ScratchDir() + "/kvFuzzrc";
  }();

  kvfuzz::WriteFile(path, {reinterpret_cast<const char *>(data), size});
  ResetSettings();
  const int rc = LoadRcFile(path.c_str(), &g_rcInfo);
  FUZZ_CHECK(rc == 0 || rc == ERR_INVALID_PRINTER_NAME);
  CheckRows();
  if (rc != 0)
    return 0;

  // What kvprintconf would write back reads back as the same settings.
  const std::string canonical = kvfuzz::CanonicalRcText(g_rcInfo);
  kvfuzz::WriteFile(path, canonical);
  ResetSettings();
  FUZZ_CHECK(LoadRcFile(path.c_str(), &g_rcInfo) == 0);
  CheckRows();
  FUZZ_CHECK(kvfuzz::CanonicalRcText(g_rcInfo) == canonical);
  return 0;
}
