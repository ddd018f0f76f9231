//
// The job and page loop: PPM pages in, output operations driven, uncollated
// copies through a copies file, cancellation by SIGTERM.
//
#include "job_loop.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "kvfiletool.h"
#include "pjl_job.h"
#include "write_all.h"

uint8_t *g_bandBuffer = nullptr;
std::size_t g_bandBufferSize = 0;

namespace {

// The current page's copies file: the raw pixels of its first copy, read
// back for the later ones.
struct CopyFile {
  int fd;           // -1 when none is open
  char path[1024];  // name of the open file
};

// Process-wide loop state: one job per process.
struct JobLoop {
  int copiesPerPage;     // how often each input page is emitted; fixed at the first header
  int pageIndex;         // 0-based number of the current input page
  int copyIndex;         // 0-based number of the copy being emitted
  CopyFile copyFile;     // the current page's copies file
  PageState *pageState;  // the job's PageState, for the cancel sequence; null outside a job
};

JobLoop g_loop = {1, 0, 0, {-1, {}}, nullptr};

// Set by the SIGTERM handler; the loop looks at it after every step.
volatile sig_atomic_t g_cancelRequested = 0;
// Descriptor of the job's input while a page is processed, else -1.
volatile sig_atomic_t g_inputFd = -1;

// Records the cancel. A read blocked on the input returns at once (no
// SA_RESTART); one that was about to start would block until the spooler
// sends more, so the input is pointed at /dev/null: that read finds the end
// of the input at once and the loop sees the flag. Only async-signal-safe
// calls here.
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

// Without SA_RESTART, so that a read blocked on the input returns at once.
void SetSigterm(void (*handler)(int))
{
  struct sigaction action = {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  sigaction(SIGTERM, &action, nullptr);
}

void CancelIfRequested()
{
  if (g_cancelRequested)
    CancelJob();
}

// A 600-dpi page is about 100 MB: in huge pages the kernel fills it with a
// few dozen page faults instead of some 25,000. Only a hint; small bands
// are left alone.
void AskForHugePages(uint8_t *buffer, std::size_t size)
{
  constexpr std::size_t kHugePage = 2u << 20;
  if (size < 2 * kHugePage)
    return;
  const auto start = reinterpret_cast<std::uintptr_t>(buffer);
  const std::uintptr_t alignedStart = (start + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t alignedEnd = (start + size) & ~(kHugePage - 1);
  if (alignedEnd > alignedStart)
    madvise(reinterpret_cast<void *>(alignedStart), alignedEnd - alignedStart, MADV_HUGEPAGE);
}

void RemoveCopyFile()
{
  CopyFile &file = g_loop.copyFile;
  if (file.fd == -1)
    return;
  close(file.fd);
  std::remove(file.path);
  file.fd = -1;
}

// Fills the band buffer from the copies file; false on a failure or its end.
bool ReadCopy(int fd, uint8_t *data, std::size_t size)
{
  while (size > 0) {
    const ssize_t got = read(fd, data, size);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
      CancelIfRequested();
      continue;
    }
    if (got <= 0)
      return false;
    data += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

// Reads the band of copy 0 from the input: 0 when bytes arrived, else the
// message has been written.
int ReadBandFromInput(const JobSettings &settings)
{
  const std::size_t got = std::fread(g_bandBuffer, 1, g_bandBufferSize, settings.input);
  // A SIGTERM cuts a blocked read short: that is a cancel, not the input's end.
  CancelIfRequested();
  if (got == 0) {
    std::fputs("ERROR:   Reading pixels failed\n", stderr);
    return 1;
  }
  // A cut-short page is completed with white, not with black.
  if (got < g_bandBufferSize)
    std::memset(g_bandBuffer + got, 0xFF, g_bandBufferSize - got);

  CopyFile &file = g_loop.copyFile;
  if (file.fd != -1 && !WriteAll(file.fd, {g_bandBuffer, g_bandBufferSize})) {
    std::fputs(
        "ERROR: Writing raster data to temporary file failed,just ONE copy will be printed!\n",
        stderr);
    RemoveCopyFile();
  }
  return 0;
}

// Emits every copy of the current page; false when the job ends.
bool EmitPageCopies(JobSettings &settings, PageState &state)
{
  const bool copiesWithFile = settings.collateCode == 0 && g_loop.copiesPerPage > 1;
  CopyFile &file = g_loop.copyFile;

  for (int copy = 0; copy < g_loop.copiesPerPage; ++copy) {
    g_loop.copyIndex = copy;
    if (copiesWithFile) {
      if (copy == 0) {
        file.fd = CreateCopyFile(file.path, sizeof file.path);
        if (file.fd == -1)
          std::fputs("ERROR: Unable to create a temporay file\n", stderr);
      } else if (file.fd != -1) {
        lseek(file.fd, 0, SEEK_SET);
      }
    }

    const long long number =
        static_cast<long long>(g_loop.pageIndex) * g_loop.copiesPerPage + copy + 1;
    const int status = StartPage(settings, number > INT_MAX ? INT_MAX : static_cast<int>(number),
                                 state);
    CancelIfRequested();
    if (HookFailed(status))
      return false;

    const int pageResult = PrintPageBands(settings, state);
    CancelIfRequested();
    FinishPage(settings, state);
    CancelIfRequested();

    if (copiesWithFile && copy == g_loop.copiesPerPage - 1)
      RemoveCopyFile();
    if (HookFailed(pageResult))
      return false;
  }
  return true;
}

// Leaves nothing behind: no copies file, no band buffer, no hooks.
void EndJobResources()
{
  RemoveCopyFile();
  FreeBandBuffer();
  g_loop.pageState = nullptr;
  ClearOutputHooks();
}

}  // namespace

int RunJobWithHooks(JobSettings &settings, const OutputHooks &hooks)
{
  PageState state = {};
  g_outputHooks = hooks;
  g_loop = JobLoop{1, 0, 0, {-1, {}}, &state};
  g_cancelRequested = 0;

  for (;;) {
    const int header = ReadPpmHeader(settings.input);
    if (header == -1)
      ReportError(ERR_PRINT_PHASE, nullptr);
    if (header != 0) {
      if (g_loop.pageIndex > 0)
        break;
      EndJobResources();
      std::fputs("ERROR: No pages found!\n", stderr);
      return 1;
    }
    if (g_loop.pageIndex == 0) {
      g_loop.copiesPerPage =
          settings.collateCode == 1 || settings.copies <= 1 ? 1 : settings.copies;
    }
    if (!EmitPageCopies(settings, state))
      break;
    ++g_loop.pageIndex;
  }

  // The copies file goes first: the job may have ended before the page's
  // last copy, and nothing may stay in TMPDIR.
  RemoveCopyFile();
  g_outputHooks.endJob(state);
  std::fflush(stdout);
  EndJobResources();
  std::fputs("INFO: The printer is ready to print.\n", stderr);
  return 0;
}

int RunJob(JobSettings &settings)
{
  SetOutputHooks();
  return RunJobWithHooks(settings, g_outputHooks);
}

int StartPage(JobSettings &settings, int outputPageNumber, PageState &state)
{
  g_inputFd = settings.input != nullptr ? fileno(settings.input) : -1;
  SetSigterm(RecordCancel);
  if (outputPageNumber == 1) {
    const int status = g_outputHooks.beginJob(settings, state);
    if (HookFailed(status)) {
      std::fputs("ERROR: Initializing printer for new job failed.\n", stderr);
      return status;
    }
  }
  return 0;
}

int PrintPageBands(JobSettings &settings, PageState &state)
{
  if (settings.pixelHeight == 0)
    return 0;
  int result = 0;
  int linesDone = 0;
  for (;;) {
    if (AllocBandBuffer(settings.bytesPerLine, state.bandHeight) != 0)
      return 1;
    if (g_loop.copyIndex == 0) {
      if (ReadBandFromInput(settings) != 0)
        return result;
    } else {
      if (g_loop.copyFile.fd == -1)
        return 1;
      if (!ReadCopy(g_loop.copyFile.fd, g_bandBuffer, g_bandBufferSize)) {
        std::fputs("ERROR: Reading raster data from temporary file failed!\n", stderr);
        return 1;
      }
    }
    if (HookFailed(result))
      return result;

    const int status = g_outputHooks.beginPage(settings, state);
    CancelIfRequested();
    if (HookFailed(status)) {
      std::fputs("ERROR: Initializing the printer for new page failed.\n", stderr);
      return status;
    }
    result = g_outputHooks.writeBand(settings, state);
    CancelIfRequested();
    // The band buffer stays allocated for the next band or page of the
    // same size; the job's end releases it.
    linesDone += state.bandHeight;
    if (linesDone >= settings.pixelHeight)
      return result;
  }
}

int FinishPage(JobSettings &settings, PageState &state)
{
  const int status = g_outputHooks.endPage(settings, state);
  CancelIfRequested();
  if (!HookFailed(status)) {
    // Ignored before the flush: once the page is visible on the output, a
    // cancel can no longer cut into it.
    SetSigterm(SIG_IGN);
    std::fflush(stdout);
  }
  return status;
}

int CreateCopyFile(char *pathBuffer, int bufferSize)
{
  if (bufferSize < 2)
    return -1;
  const char *dir = std::getenv("TMPDIR");
  if (dir == nullptr)
    dir = "/tmp";
  for (int attempt = 0; attempt < 1000; ++attempt) {
    timeval now = {};
    gettimeofday(&now, nullptr);
    std::snprintf(pathBuffer, static_cast<std::size_t>(bufferSize - 1), "%s/%08lx%05lx", dir,
                  static_cast<unsigned long>(now.tv_sec), static_cast<unsigned long>(now.tv_usec));
    const int fd = open(pathBuffer, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0)
      return fd;
    if (errno != EEXIST)
      return -1;
  }
  return -1;
}

int AllocBandBuffer(int32_t bytesPerLine, int16_t lines)
{
  // Zero lines would never finish a page.
  if (bytesPerLine <= 0 || lines <= 0) {
    std::fputs("Invalid Parameter(s).\n", stderr);
    return 1;
  }
  // 32767 lines of 98301 bytes exceed 2^31: 64-bit arithmetic.
  const uint64_t size = static_cast<uint64_t>(bytesPerLine) * static_cast<uint64_t>(lines);
  if (g_bandBuffer != nullptr && g_bandBufferSize == size)
    return 0;
  FreeBandBuffer();
  // Not zero-filled: every byte is read or set to white before it is used,
  // and a page is about 100 MB.
  void *buffer = size <= SIZE_MAX ? std::malloc(static_cast<std::size_t>(size)) : nullptr;
  if (buffer == nullptr) {
    std::fputs("ERROR: Insufficient memory!\n", stderr);
    return 1;
  }
  g_bandBuffer = static_cast<uint8_t *>(buffer);
  g_bandBufferSize = static_cast<std::size_t>(size);
  AskForHugePages(g_bandBuffer, g_bandBufferSize);
  return 0;
}

void FreeBandBuffer()
{
  std::free(g_bandBuffer);
  g_bandBuffer = nullptr;
  g_bandBufferSize = 0;
}

// Runs from the loop, never from the handler: it writes buffered output,
// drives the compressor and frees memory.
void CancelJob()
{
  // Ignored first, so a second SIGTERM cannot cut the trailer's writes short.
  SetSigterm(SIG_IGN);
  g_cancelRequested = 0;
  static const char kZeros[5768] = {};
  WriteOutput(std::string_view(kZeros, sizeof kZeros));
  if (g_loop.pageState != nullptr && g_outputHooks.endJob != nullptr)
    g_outputHooks.endJob(*g_loop.pageState);
  std::fflush(stdout);
  RemoveCopyFile();
  FreeBandBuffer();
  std::exit(0);
}
