//
// rasterfilter: started by the print spooler for every job.
//
#include <signal.h>

#include <cstdio>
#include <exception>
#include <new>

#include "job_loop.h"
#include "job_settings.h"

namespace {

int Run(int argc, char *argv[])
{
  JobSettings settings{};
  if (const int rc = ParseCommandLine(argc, argv, settings); rc != 0)
    return rc;
  if (const int rc = LoadJobSettings(settings); rc != 0)
    return rc;
  return static_cast<int16_t>(RunJob(settings));
}

}  // namespace

int main(int argc, char *argv[])
{
  // The spooler reads standard error as the job's messages: make each one
  // reach it at once.
  std::setvbuf(stderr, nullptr, _IONBF, 0);
  // A printer connection that closes early is a failed write to report, not
  // a signal that ends the filter with its page files left behind.
  signal(SIGPIPE, SIG_IGN);

  // The exit handlers remove the job's files on these paths too.
  try {
    return Run(argc, argv);
  } catch (const std::bad_alloc &) {
    std::fputs("ERROR: Insufficient memory!\n", stderr);
  } catch (const std::exception &e) {
    std::fprintf(stderr, "ERROR: %s\n", e.what());
  } catch (...) {
    std::fputs("ERROR: Unexpected failure\n", stderr);
  }
  return 1;
}
