//
// PJL job header and trailer (placeholder).
//
#include "pjl_job.h"

#include <cstdio>

void WriteOutput(std::string_view piece)
{
  if (!piece.empty())
    std::fwrite(piece.data(), 1, piece.size(), stdout);
}

int beginJob(const JobSettings &, PageState &)
{
  return 0;
}

int endJob(PageState &)
{
  return 0;
}
