//
// Fuzz target: the capability file reader on arbitrary file contents.
//
// Properties: the reader returns 0; it only ever sets availability flags of
// existing values, to 1; KVSkipBlank and Language are untouched; numeric
// ranges are ordered; selections and numbers are not changed.
//
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "model_readers.h"

namespace {

Param g_compiledIn[KV_ROW_COUNT];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
  static const std::string path = [] {
    CompiledInSettings(g_compiledIn);
    return kvfuzz::ScratchDir() + "/kvFuzzfunc";
  }();

  kvfuzz::WriteFile(path, {reinterpret_cast<const char *>(data), size});
  Param rows[KV_ROW_COUNT];
  RcInfo info = CompiledInSettings(rows);
  const ReadStatus status = ReadCapabilityFile(path.c_str(), info);
  FUZZ_CHECK(status.ok() && !status.subject);

  for (int row = 0; row < KV_ROW_COUNT; ++row) {
    const Param &param = rows[row];
    const Param &compiled = g_compiledIn[row];
    FUZZ_CHECK(param.nIndex == compiled.nIndex && param.nValue == compiled.nValue);
    for (int i = 0; i < KV_MAX_VALUES; ++i) {
      FUZZ_CHECK(param.nAvailable[i] == compiled.nAvailable[i] ||
                 (i < param.nCount && compiled.nAvailable[i] == 0 && param.nAvailable[i] == 1));
    }
    const int kind = GetParamType(row, &info);
    if (kind == PARAM_TYPE_NUMERICAL)
      FUZZ_CHECK(param.nMin <= param.nMax);
    else
      FUZZ_CHECK(param.nMin == compiled.nMin && param.nMax == compiled.nMax);
    if (kind == PARAM_TYPE_NONE || kind == PARAM_TYPE_INTERNAL)
      FUZZ_CHECK(std::memcmp(param.nAvailable, compiled.nAvailable, sizeof param.nAvailable) == 0);
  }
  return 0;
}
