//
// Filter entry and job setup: the command line, the settings taken from the
// rc file and the paper files, and the table of output operations.
//
#include "job_settings.h"

#include <cstring>
#include <string_view>

#include "kvfiletool.h"
#include "model_readers.h"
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
  // The settings stay in the process-wide record: the blank-page test reads
  // KVSkipBlank there during the job.
  if (const ReadStatus rc = ReadRcFile(settings.rcPath, g_rcInfo); !rc.ok())
    return ReportReadError(rc);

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

  // Both paper files are looked up by the selected page size's value key.
  const std::string_view pageSizeKey = SelectedPageSizeKey(*info);
  const PaperInfRead raster = ReadPaperInfEntry(settings.paperInfPath, pageSizeKey);
  if (!raster.status.ok())
    return ReportReadError(raster.status);
  settings.pixelWidth = raster.size.pixelWidth;
  settings.pixelHeight = raster.size.pixelHeight;
  const PaperSizeRead paper = ReadPaperSize(info->szPrinterName, pageSizeKey);
  if (!paper.status.ok())
    return ReportReadError(paper.status);
  settings.paperWidth = paper.paperWidth;
  settings.paperHeight = paper.paperHeight;
  settings.bytesPerLine = static_cast<int32_t>(settings.pixelWidth) * 3;
  return 0;
}
