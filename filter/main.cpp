//
// rasterfilter: started by the print spooler for every job.
//
#include <cstdio>

#include "job_loop.h"
#include "job_settings.h"

int main(int argc, char *argv[])
{
  // The spooler reads standard error as the job's messages: make each one
  // reach it at once.
  std::setvbuf(stderr, nullptr, _IONBF, 0);

  JobSettings settings{};
  if (const int rc = ParseCommandLine(argc, argv, settings); rc != 0)
    return rc;
  if (const int rc = LoadJobSettings(settings); rc != 0)
    return rc;
  return static_cast<int16_t>(RunJob(settings));
}
