//
// SIGTERM: the handler sets a flag and writes one byte into a pipe that no
// one drains, so every later poll on the pipe returns at once.
//
#include "cancel_signal.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace {

volatile sig_atomic_t g_cancelled = 0;
int g_wakePipe[2] = {-1, -1};  // read end, write end; both close on exec

// Only async-signal-safe calls here.
extern "C" void RecordCancel(int)
{
  const int savedErrno = errno;
  g_cancelled = 1;
  if (g_wakePipe[1] >= 0) {
    const char byte = 1;
    // A full pipe already wakes every poll: nothing is lost when this fails.
    [[maybe_unused]] const ssize_t written = write(g_wakePipe[1], &byte, 1);
  }
  errno = savedErrno;
}

}  // namespace

bool InstallCancelHandler()
{
  if (g_wakePipe[0] < 0 && pipe2(g_wakePipe, O_CLOEXEC | O_NONBLOCK) != 0)
    return false;
  struct sigaction action = {};
  action.sa_handler = RecordCancel;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // a blocked call returns with EINTR instead of going on
  return sigaction(SIGTERM, &action, nullptr) == 0;
}

bool CancelRequested()
{
  return g_cancelled != 0;
}

int CancelWakeFd()
{
  return g_wakePipe[0];
}
