//
// Filter entry and job setup: the command line, the settings taken from the
// rc file and the paper files, and the table of output operations.
//
#include "job_settings.h"

#include <cstring>

#include "kvfiletool.h"
#include "paper_geometry.h"
#include "pjl_job.h"
#include "pwg_encoder.h"

OutputHooks g_outputHooks = {};

void SetOutputHooks()
{
  g_outputHooks = OutputHooks{beginJob, endJob, beginPage, endPage, writeBand};
}

void ClearOutputHooks()
{
  g_outputHooks = {};
}

int ParseCommandLine(int argc, char *argv[], JobSettings &settings)
{
  settings.input = stdin;
  settings.paperInfPath = nullptr;
  settings.rcPath = nullptr;
  if (argc < 2)
    return ReportError(ERR_INVALID_OPTION, nullptr);

  bool inputOpened = false;
  for (int i = 1; i < argc; ++i) {
    const char *arg = argv[i];
    if (std::strcmp(arg, "-pi") == 0) {
      settings.paperInfPath = i + 1 < argc ? argv[++i] : nullptr;
    } else if (std::strcmp(arg, "-rc") == 0) {
      settings.rcPath = i + 1 < argc ? argv[++i] : nullptr;
    } else {
      // Any other word, a lone "-" included, names the input file.
      if (inputOpened)
        return ReportError(ERR_INVALID_OPTION, arg);
      std::FILE *input = std::fopen(arg, "rb");
      if (input == nullptr)
        return ReportError(ERR_OPEN_FILE, arg);
      settings.input = input;
      inputOpened = true;
    }
  }
  if (settings.paperInfPath == nullptr || settings.rcPath == nullptr)
    return ReportError(ERR_INVALID_OPTION, nullptr);
  return 0;
}

int LoadJobSettings(JobSettings &settings)
{
  if (const int rc = LoadRcFile(settings.rcPath, &g_rcInfo); rc != 0)
    return rc;

  // The filter loads without availability checks, so every list row keeps a
  // selection and these reads cannot fail.
  const RcInfo *info = &g_rcInfo;
  settings.mediaCode = GetPjpInnerValue(ROW_MEDIA_TYPE, info);
  settings.pageSizeCode = GetPjpInnerValue(ROW_PAGE_SIZE, info);
  settings.inputSlotCode = GetPjpInnerValue(ROW_INPUT_SLOT, info);
  settings.resolutionCode = GetPjpInnerValue(ROW_RESOLUTION, info);
  settings.copies = info->pParams[ROW_COPIES].nValue;
  settings.collateCode = GetPjpInnerValue(ROW_COLLATE, info);
  settings.colorModeCode = GetPjpInnerValue(ROW_MONO_COLOR, info);
  settings.colorMatchingCode = GetPjpInnerValue(ROW_COLOR_MATCHING, info);
  settings.grayCode = GetPjpInnerValue(ROW_GRAY, info);
  settings.enhanceBlackCode = GetPjpInnerValue(ROW_ENHANCE_BLACK, info);
  settings.tonerSaveCode = GetPjpInnerValue(ROW_TONER_SAVE, info);
  settings.improveOutputCode = GetPjpInnerValue(ROW_IMPROVE_OUTPUT, info);
  settings.brightness = info->pParams[ROW_BRIGHTNESS].nValue;
  settings.contrast = info->pParams[ROW_CONTRAST].nValue;
  settings.redKey = info->pParams[ROW_RED_KEY].nValue;
  settings.greenKey = info->pParams[ROW_GREEN_KEY].nValue;
  settings.blueKey = info->pParams[ROW_BLUE_KEY].nValue;
  settings.duplexCode = GetPjpInnerValue(ROW_DUPLEX, info);

  if (const int rc = ReadPaperInf(settings.paperInfPath, settings); rc != 0)
    return rc;
  if (const int rc = ReadPaperGeometry(settings, g_rcInfo); rc != 0)
    return rc;
  settings.bytesPerLine = static_cast<int32_t>(settings.pixelWidth) * 3;
  return 0;
}
