//
// rastertokv: the CUPS filter of the driver. CUPS raster in, the printer
// stream of rasterfilter out, with the job's options applied to a copy of
// the model's settings.
//
#include <signal.h>

#include <cstdio>
#include <exception>
#include <new>

#include "filter_job.h"

int main(int argc, char *argv[])
{
  // CUPS reads standard error as the job's messages: each reaches it at once.
  std::setvbuf(stderr, nullptr, _IONBF, 0);
  // A child that stops reading, or a printer connection gone, is a failed
  // write to report, not a signal that ends the job with files left behind.
  signal(SIGPIPE, SIG_IGN);
  try {
    return RunRasterToKv(argc, argv);
  } catch (const std::bad_alloc &) {
    std::fputs("ERROR: Insufficient memory\n", stderr);
  } catch (const std::exception &e) {
    std::fprintf(stderr, "ERROR: %s\n", e.what());
  } catch (...) {
    std::fputs("ERROR: Unexpected failure\n", stderr);
  }
  return 1;
}
