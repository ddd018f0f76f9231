//
// The job and page loop: pages from the page source in, output operations
// driven, uncollated copies through a copies file.
//
#include "job_loop.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>

#include "band_buffer.h"
#include "copy_file.h"
#include "job_cancel.h"
#include "kvfiletool.h"
#include "page_source.h"
#include "page_spool.h"
#include "printer_stream.h"

namespace {

// Process-wide loop state: one job at a time.
struct JobLoop {
  int copiesPerPage;     // how often each input page is emitted; fixed at the first header
  int pageIndex;         // 0-based number of the current input page
  int copyIndex;         // 0-based number of the copy being emitted
  PageState *pageState;  // the job's PageState, for the cancel sequence; null outside a job
  const PageSource *source;  // the job's pages; null outside a job
  bool fellShort;        // an embedded job lost a page or copy (its ERROR: line is written)
};

JobLoop g_loop = {1, 0, 0, nullptr, nullptr, false};

// Thrown once an embedded job's cancel sequence has run, caught where the
// job started: RunJobWithHooks then returns 0.
struct EmbeddedJobCancelled {};

// The cancel sequence: rasterfilter ends there; an embedded job returns.
[[noreturn]] void EndAsCancelled()
{
  if (g_loop.source == nullptr || !g_loop.source->embedded)
    CancelJob(g_loop.pageState);
  EndCancelledJob(g_loop.pageState);
  throw EmbeddedJobCancelled{};
}

void CancelIfRequested()
{
  if (CancelRequested())
    EndAsCancelled();
}

void NoteShortfall()
{
  g_loop.fellShort = true;
}

// However the process ends inside a job (the cancel, a fatal debug-log
// failure, an exception), its temporary files go with it: a 600-dpi page
// file or copies file is about 100 MB.
void RemoveJobFilesAtExit()
{
  RemoveCopyFile();
  if (g_loop.pageState != nullptr)
    removeJobPageFiles(g_loop.pageState->pageFileNumber);
}

// An exception that leaves RunJob (out of memory in a hook) takes the job's
// files with it and leaves no pointer to the job's state behind.
struct JobScope {
  JobScope() = default;
  JobScope(const JobScope &) = delete;
  JobScope &operator=(const JobScope &) = delete;
  ~JobScope()
  {
    RemoveJobFilesAtExit();
    g_loop.pageState = nullptr;
    g_loop.source = nullptr;
  }
};

// Reads the next band of copy 0 from the page source: 0 when the page goes
// on, else (no pixels at all) the message has been written. Once the input
// has ended within the page, the rest of the page is white and nothing more
// is read for it.
int ReadBandFromInput(std::span<uint8_t> band, bool firstBand, bool &inputEnded)
{
  std::size_t got = 0;
  if (!inputEnded) {
    const PageSource &source = *g_loop.source;
    const ssize_t filled = source.fillPage(source.context, band);
    // A SIGTERM cuts a blocked read short: that is a cancel, not the input's end.
    CancelIfRequested();
    // A page the source cannot complete must not print as a whole page.
    if (filled < 0)
      EndAsCancelled();
    got = std::min(static_cast<std::size_t>(filled), band.size());
    if (got == 0 && firstBand) {
      std::fputs("ERROR:   Reading pixels failed\n", stderr);
      NoteShortfall();
      return 1;
    }
    inputEnded = got < band.size();
  }
  // A cut-short page is completed with white, not with black.
  if (got < band.size())
    std::memset(band.data() + got, 0xFF, band.size() - got);

  if (g_copyFile.fd != -1 && !WriteCopy(band)) {
    std::fputs(
        "ERROR: Writing raster data to temporary file failed,just ONE copy will be printed!\n",
        stderr);
    NoteShortfall();
    RemoveCopyFile();
  }
  return 0;
}

// Reads the next band of a later copy from the copies file: 0, or 1 after
// the message.
int ReadBandFromCopyFile(std::span<uint8_t> band)
{
  if (g_copyFile.fd == -1)
    return 1;
  if (!ReadCopy(band)) {
    std::fputs("ERROR: Reading raster data from temporary file failed!\n", stderr);
    return 1;
  }
  return 0;
}

// Emits every copy of the current page; false when the job ends.
bool EmitPageCopies(JobSettings &settings, PageState &state)
{
  const bool copiesWithFile = settings.collateCode == 0 && g_loop.copiesPerPage > 1;

  for (int copy = 0; copy < g_loop.copiesPerPage; ++copy) {
    // The printer can no longer receive the job: nothing more is read for it.
    if (PrinterStreamFailed())
      return false;
    g_loop.copyIndex = copy;
    if (copiesWithFile) {
      if (copy == 0) {
        g_copyFile.fd = CreateCopyFile(g_copyFile.path, sizeof g_copyFile.path);
        if (g_copyFile.fd == -1) {
          std::fputs("ERROR: Unable to create a temporay file\n", stderr);
          NoteShortfall();
        }
      } else if (g_copyFile.fd != -1) {
        RewindCopyFile();
      }
    }

    const long long number =
        static_cast<long long>(g_loop.pageIndex) * g_loop.copiesPerPage + copy + 1;
    const int status = StartPage(settings, number > INT_MAX ? INT_MAX : static_cast<int>(number),
                                 state);
    CancelIfRequested();
    if (HookFailed(status)) {
      NoteShortfall();
      return false;
    }

    const int pageResult = PrintPageBands(settings, state);
    CancelIfRequested();
    FinishPage(settings, state);
    CancelIfRequested();

    if (copiesWithFile && copy == g_loop.copiesPerPage - 1)
      RemoveCopyFile();
    if (HookFailed(pageResult)) {
      NoteShortfall();
      return false;
    }
  }
  return true;
}

// Leaves nothing behind: no copies file, no band buffer, no hooks.
void EndJobResources()
{
  RemoveCopyFile();
  FreeBandBuffer();
  g_loop.pageState = nullptr;
  g_loop.source = nullptr;
  ClearOutputHooks();
}

int DriveJob(JobSettings &settings, PageState &state)
{
  const PageSource &source = *g_loop.source;
  for (;;) {
    if (PrinterStreamFailed())
      break;
    const int header = source.nextPage(source.context);
    CancelIfRequested();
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
  FlushPrinterStream();
  EndJobResources();
  // A job the printer did not receive is a failed job, not a printed one.
  if (PrinterStreamFailed()) {
    std::fprintf(stderr, "ERROR: The printer stream could not be written: %s\n",
                 std::strerror(PrinterStreamError()));
    return 1;
  }
  // The front end that runs the loop in its own job fails a job that lost
  // a page or copy; rasterfilter's status says only whether it printed.
  if (source.embedded && g_loop.fellShort)
    return 1;
  std::fputs("INFO: The printer is ready to print.\n", stderr);
  return 0;
}

}  // namespace

int RunJobWithHooks(JobSettings &settings, const OutputHooks &hooks, const PageSource &source)
{
  static const bool exitHandlerInstalled = std::atexit(RemoveJobFilesAtExit) == 0;
  static_cast<void>(exitHandlerInstalled);

  PageState state = {};
  g_outputHooks = hooks;
  // The loop points at the job's state and source only while the job runs:
  // the scope declared next clears the pointers before either goes.
  // cppcheck-suppress danglingLifetime
  g_loop = JobLoop{1, 0, 0, &state, &source, false};
  const JobScope scope;
  ResetPrinterStream();
  try {
    return DriveJob(settings, state);
  } catch (const EmbeddedJobCancelled &) {
    EndJobResources();
    return 0;
  }
}

int RunJobWithHooks(JobSettings &settings, const OutputHooks &hooks)
{
  const PageSource source = PpmPageSource(settings.input);
  return RunJobWithHooks(settings, hooks, source);
}

int RunJob(JobSettings &settings)
{
  SetOutputHooks();
  return RunJobWithHooks(settings, g_outputHooks);
}

int RunJob(JobSettings &settings, const PageSource &source)
{
  SetOutputHooks();
  return RunJobWithHooks(settings, g_outputHooks, source);
}

int StartPage(JobSettings &settings, int outputPageNumber, PageState &state)
{
  WatchForCancel(g_loop.source != nullptr ? g_loop.source->inputFd : -1);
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
  const int height = settings.pixelHeight;
  const int bandHeight = state.bandHeight > 0 && state.bandHeight < height ? state.bandHeight : height;
  // The band buffer holds one band (with one band the whole page); it stays
  // allocated for the next band and page of the same size, and the job's end
  // releases it.
  if (AllocBandBuffer(settings.bytesPerLine, static_cast<int16_t>(bandHeight)) != 0)
    return 1;
  const auto lineBytes = static_cast<std::size_t>(settings.bytesPerLine);
  // Each band is encoded as soon as it has been read: the page's header
  // goes after its first band, and a band that fails ends the page.
  bool inputEnded = false;
  int result = 0;
  for (int start = 0; start < height; start += bandHeight) {
    const int lines = std::min(bandHeight, height - start);
    const std::span<uint8_t> band(g_bandBuffer, lineBytes * lines);
    if (g_loop.copyIndex == 0) {
      if (ReadBandFromInput(band, start == 0, inputEnded) != 0)
        return result;
    } else if (ReadBandFromCopyFile(band) != 0) {
      return 1;
    }

    if (start == 0) {
      const int status = g_outputHooks.beginPage(settings, state);
      CancelIfRequested();
      if (HookFailed(status)) {
        std::fputs("ERROR: Initializing the printer for new page failed.\n", stderr);
        return status;
      }
    }
    state.bandStart = static_cast<int16_t>(start);
    result = g_outputHooks.writeBand(settings, state);
    state.bandStart = 0;
    CancelIfRequested();
    if (HookFailed(result))
      return result;
  }
  return result;
}

int FinishPage(JobSettings &settings, PageState &state)
{
  const int status = g_outputHooks.endPage(settings, state);
  CancelIfRequested();
  if (!HookFailed(status)) {
    // Ignored before the flush: once the page is on its way to the printer,
    // a cancel can no longer cut into it. An embedded job keeps it for the
    // next step, where the page is whole.
    if (g_loop.source == nullptr || !g_loop.source->embedded)
      IgnoreCancel();
    FlushPrinterStream();
  }
  return status;
}
