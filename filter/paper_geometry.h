//
// Paper geometry: the raster size from the paperinf file and the paper size
// from the model's ImagingArea and PaperDimension files.
//
#pragma once

#include "job_settings.h"
#include "kvfiletool.h"

// 0, ERR_OPEN_FILE, ERR_PAPERINF_FORMAT or ERR_PAPER_NOT_FOUND; on 0 the
// pixel size is set.
int ReadPaperInf(const char *path, JobSettings &settings);
// 0, ERR_OPEN_FILE, ERR_PAPER_NOT_FOUND, ERR_IMAGING_AREA_FORMAT or
// ERR_PAPER_DIMENSION_FORMAT; on 0 the paper size is set (0 x 0 when only
// ImagingArea has the entry).
int ReadPaperGeometry(JobSettings &settings, RcInfo &rcInfo);
