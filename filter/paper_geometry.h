//
// Paper geometry: the raster size from the paperinf file and the paper size
// from the model's ImagingArea and PaperDimension files, each failure
// reported as it is found. These print; the library's readers behind them
// (ReadPaperInfEntry, ReadPaperSize in model_readers.h) do not.
//
#pragma once

#include "job_settings.h"
#include "kvfiletool.h"

// 0, ERR_OPEN_FILE, ERR_PAPERINF_FORMAT or ERR_PAPER_NOT_FOUND; on 0 the
// pixel size is set. The page size is the one selected in g_rcInfo.
int ReadPaperInf(const char *path, JobSettings &settings);
// 0, ERR_OPEN_FILE, ERR_PAPER_NOT_FOUND, ERR_IMAGING_AREA_FORMAT or
// ERR_PAPER_DIMENSION_FORMAT; on 0 the paper size is set (0 x 0 when only
// ImagingArea has the entry).
int ReadPaperGeometry(JobSettings &settings, RcInfo &rcInfo);
