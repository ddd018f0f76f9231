//
// SIGTERM: the handler only records the request; the job loop runs the
// cancel sequence between its steps, where the output, the compressor and
// the allocator are not in use.
//
#include "job_cancel.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "job_settings.h"
#include "printer_stream.h"

namespace {

volatile sig_atomic_t g_cancelRequested = 0;
// Descriptor of the job's input while a page is processed, else -1.
volatile sig_atomic_t g_inputFd = -1;

// Records the cancel. A read blocked on the input returns at once (no
// SA_RESTART); one that was about to start would block until the spooler
// sends more, so the input is pointed at /dev/null: that read finds the end
// of the input at once and the loop sees the flag. Writes of the printer
// stream are cut short too, and go on where they stopped. Only
// async-signal-safe calls here.
extern "C" void RecordCancel(int)
{
  g_cancelRequested = 1;
  const int input = g_inputFd;
  if (input < 0)
    return;
  const int savedErrno = errno;
  const int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (devNull >= 0) {
    dup2(devNull, input);
    close(devNull);
  }
  errno = savedErrno;
}

void SetSigterm(void (*handler)(int))
{
  struct sigaction action = {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  sigaction(SIGTERM, &action, nullptr);
}

}  // namespace

void WatchForCancel(int inputFd)
{
  g_inputFd = inputFd;
  SetSigterm(RecordCancel);
}

void IgnoreCancel()
{
  SetSigterm(SIG_IGN);
  g_inputFd = -1;
}

bool CancelRequested()
{
  return g_cancelRequested != 0;
}

void EndCancelledJob(PageState *state)
{
  // Ignored first, so a second SIGTERM cannot cut the job's end short.
  IgnoreCancel();
  if (state != nullptr && g_outputHooks.endJob != nullptr) {
    state->flags |= PAGE_FLAG_CANCELLED;
    g_outputHooks.endJob(*state);
  }
  FlushPrinterStream();
}

void CancelJob(PageState *state)
{
  EndCancelledJob(state);
  g_cancelRequested = 0;
  std::exit(0);
}
