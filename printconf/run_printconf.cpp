//
// One whole run of the settings tool: model, capability file, rc file, then
// the usage text or the settings and the rc rewrite.
//
#include "run_printconf.h"

#include <cstdio>
#include <cstring>
#include <span>
#include <string>

#include "command_line.h"
#include "kvfiletool.h"
#include "model_readers.h"
#include "rc_rewrite.h"
#include "usage.h"

namespace {

// Paths longer than the tool's path buffers are refused before anything is
// read from them.
bool PathTooLong(const std::string &path, const char *what)
{
  if (path.size() <= KV_PATH_MAX)
    return false;
  std::fprintf(stderr, "Error: %s path is longer than %d characters !!\n", what, KV_PATH_MAX);
  return true;
}

}  // namespace

int RunPrintConf(int argc, char **argv)
{
  if (argc < 1 || argv[0] == nullptr)
    return ReportError(ERR_INVALID_OPTION, nullptr);
  const std::string_view programPath = argv[0];
  const std::span<const char *const> args(argv + 1, static_cast<std::size_t>(argc - 1));

  // The model name becomes the printer name until the rc file's section
  // name replaces it. Any name that fits is taken: it only names paths.
  const std::optional<std::string_view> model = ModelNameFromProgramPath(programPath);
  if (!model) {
    std::fputs("No printer!\n", stdout);
    return 1;
  }
  if (CheckModelName(*model) == ModelNameCheck::kTooLong) {
    std::fprintf(stderr, "Error: printer name is longer than %d bytes !!\n",
                 KV_NAME_BUFFER_SIZE - 1);
    return ERR_INVALID_PRINTER_NAME;
  }
  Param rows[KV_ROW_COUNT];
  RcInfo settings = CompiledInSettings(rows);
  std::memcpy(settings.szPrinterName, model->data(), model->size());
  settings.szPrinterName[model->size()] = '\0';

  // Without the capability file nothing can be checked, not even for usage.
  const std::string funcPath = FuncFilePath(settings.szPrinterName);
  if (PathTooLong(funcPath, "function list"))
    return ERR_OPEN_FILE;
  if (const ReadStatus rc = ReadCapabilityFile(funcPath.c_str(), settings); !rc.ok())
    return ReportReadError(rc);

  const std::optional<std::string_view> rcArgument = FindRcFileArgument(args);
  const std::string rcPath =
      rcArgument ? std::string(*rcArgument) : DefaultRcFilePath(settings.szPrinterName);
  if (PathTooLong(rcPath, "rc file"))
    return ERR_OPEN_FILE;
  if (const ReadStatus rc = ReadRcFile(rcPath.c_str(), settings); !rc.ok())
    return ReportReadError(rc);

  if (args.empty()) {
    PrintUsage(stdout, programPath, &settings);
    return 0;
  }
  // Checked only now, so a missing or malformed rc file is reported first.
  if (args.size() % 2 != 0)
    return ReportError(ERR_INVALID_OPTION, nullptr);

  if (const int rc = ApplyCommandParameters(args, &settings); rc != 0)
    return rc;
  return RewriteRcFile(rcPath, &settings);
}
