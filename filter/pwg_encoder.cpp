//
// PWG Raster page encoder (placeholder).
//
#include "pwg_encoder.h"

int beginPage(const JobSettings &, PageState &)
{
  return 0;
}

int writeBand(const JobSettings &, PageState &)
{
  return 0;
}

int endPage(const JobSettings &, PageState &)
{
  return 0;
}
