//
// Paper geometry as the old printing interface: the library's paper file
// readers (model_readers.h), each failure reported as it is found. The
// filter's setup asks the readers itself; the CUPS filter still uses these.
//
#include "paper_geometry.h"

#include "model_readers.h"

int ReadPaperInf(const char *path, JobSettings &settings)
{
  const PaperInfRead read = ReadPaperInfEntry(path, SelectedPageSizeKey(g_rcInfo));
  if (!read.status.ok())
    return ReportReadError(read.status);
  settings.pixelWidth = read.size.pixelWidth;
  settings.pixelHeight = read.size.pixelHeight;
  return 0;
}

int ReadPaperGeometry(JobSettings &settings, RcInfo &rcInfo)
{
  const PaperSizeRead read = ReadPaperSize(rcInfo.szPrinterName, SelectedPageSizeKey(rcInfo));
  if (!read.status.ok())
    return ReportReadError(read.status);
  settings.paperWidth = read.paperWidth;
  settings.paperHeight = read.paperHeight;
  return 0;
}
