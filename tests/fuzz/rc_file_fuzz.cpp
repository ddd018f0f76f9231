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
#include "model_readers.h"

namespace {

Param g_compiledIn[KV_ROW_COUNT];

// A record of the target's own. The tool puts the model name in before the
// rc file is read; a file without a section line keeps it.
RcInfo FreshSettings(Param (&rows)[KV_ROW_COUNT])
{
  RcInfo info = CompiledInSettings(rows);
  std::strcpy(info.szPrinterName, "Fuzz");
  return info;
}

void CheckRows(const RcInfo &info)
{
  FUZZ_CHECK(std::memchr(info.szPrinterName, '\0', KV_NAME_BUFFER_SIZE) != nullptr);
  FUZZ_CHECK(info.szPrinterName[0] != '\0');
  for (int row = 0; row < KV_ROW_COUNT; ++row) {
    const Param &param = info.pParams[row];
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
    CompiledInSettings(g_compiledIn);
    return kvfuzz::ScratchDir() + "/kvFuzzrc";
  }();

  kvfuzz::WriteFile(path, {reinterpret_cast<const char *>(data), size});
  Param rows[KV_ROW_COUNT];
  RcInfo info = FreshSettings(rows);
  const ReadStatus status = ReadRcFile(path.c_str(), info);
  FUZZ_CHECK(status.code == 0 || status.code == ERR_INVALID_PRINTER_NAME);
  FUZZ_CHECK(!status.subject);
  CheckRows(info);
  if (!status.ok())
    return 0;

  // What kvprintconf would write back reads back as the same settings.
  const std::string canonical = kvfuzz::CanonicalRcText(info);
  kvfuzz::WriteFile(path, canonical);
  Param again[KV_ROW_COUNT];
  RcInfo reread = FreshSettings(again);
  FUZZ_CHECK(ReadRcFile(path.c_str(), reread).ok());
  CheckRows(reread);
  FUZZ_CHECK(kvfuzz::CanonicalRcText(reread) == canonical);
  return 0;
}
