//
// The settings tool's usage text.
//
#include "usage.h"

#include <string>

#include "command_line.h"

// Writes the two file paths of the printer named in the RcInfo, then a usage line and one block
// per row that has a switch, changing nothing in the RcInfo.
void PrintUsage(std::FILE *out, std::string_view programPath, const RcInfo *pRcInfo)
{
  const char *name = pRcInfo->szPrinterName;
  std::fprintf(out, "function list : %s\n", FuncFilePath(name).c_str());
  std::fprintf(out, "resource file : %s\n", DefaultRcFilePath(name).c_str());
  std::fprintf(out, "\n");
  std::fprintf(out, "Usage on %s:\n", name);
  // The view need not end in a null byte, so %s gets a string copy.
  std::fprintf(out, "%s <[option command] [setting]>...\n", std::string(programPath).c_str());

  // Language has no switch and is left out.
  for (int row = 0; row < pRcInfo->nParamCount && row < KV_ROW_COUNT; ++row) {
    const Param &param = pRcInfo->pParams[row];
    if (param.pszSwitch == nullptr)
      continue;
    std::fprintf(out, " %-6s : %s\n", param.pszSwitch, param.pszKey);
    // A row without listed values takes a number, and the loop below then prints nothing.
    if (param.nCount <= 0)
      std::fprintf(out, "   numerical value\n");
    for (int i = 0; i < param.nCount; ++i)
      std::fprintf(out, "   %-9s : %s\n", param.ppszValueKey[i], param.ppszDisplayName[i]);
  }
  std::fprintf(out, " %-6s \n", "-rcfile");
  std::fprintf(out, " %-9s\n", "The rc file full path");
}
