//
// The job and page loop (placeholder until the loop lands).
//
#include "job_loop.h"

#include <cstdlib>

uint8_t *g_bandBuffer = nullptr;
std::size_t g_bandBufferSize = 0;

int RunJob(JobSettings &)
{
  return 0;
}
