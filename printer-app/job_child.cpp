//
// The per-job CUPS filter: started with posix_spawn as CUPS starts a
// filter, fed on the job's thread, its printer stream copied to the
// device and its messages to the job's log, cancelled with SIGTERM.
//
#include "job_child.h"

#include <cups/cups.h>
#include <cups/raster.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace {

// How often a child that is busy is checked for the job's cancel.
constexpr int kCancelCheckMs = 200;
// The printer stream moves in pieces of this size, and raster written by
// the app is handed on in pieces of this size.
constexpr std::size_t kStreamChunk = std::size_t{256} * 1024;
constexpr int kChildPipeBytes = 1 << 20;
// How long the programs of a cancelled job may take to end the stream.
constexpr auto kTermPatience = std::chrono::seconds(60);

// A descriptor closed when it goes.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { Reset(); }
  Fd(Fd &&other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd &operator=(Fd &&other) noexcept
  {
    if (this != &other) {
      Reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd &) = delete;
  Fd &operator=(const Fd &) = delete;
  int get() const { return fd_; }
  bool open() const { return fd_ >= 0; }
  void Reset()
  {
    if (fd_ >= 0)
      close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read;
  Fd write;
};

std::optional<Pipe> MakePipe()
{
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0)
    return std::nullopt;
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

// A write to a child that has gone must fail with EPIPE, not end the app;
// PAPPL's own sockets do not rely on the signal either.
void IgnoreSigpipe()
{
  static std::once_flag once;
  std::call_once(once, [] { signal(SIGPIPE, SIG_IGN); });
}

// The CUPS filter: KV_BIN_DIR/rastertokv when KV_BIN_DIR is set and not
// empty, else where the driver installs it.
std::string RasterToKvPath()
{
  const char *dir = std::getenv("KV_BIN_DIR");
  if (dir != nullptr && *dir != '\0')
    return std::string(dir) + "/rastertokv";
  return KV_RASTERTOKV_INSTALL_PATH;
}

// The job's own folder under the spool directory (the child's TMPDIR):
// mode 0700, removed with everything in it however the job ends.
class JobFolder {
 public:
  JobFolder() = default;
  ~JobFolder()
  {
    if (!path_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(path_, ignored);
    }
  }
  JobFolder(const JobFolder &) = delete;
  JobFolder &operator=(const JobFolder &) = delete;

  // PAPPL names every file of a job in its spool directory; mode "x" only
  // makes the name.
  bool Create(pappl_job_t *job)
  {
    char name[1024];
    name[0] = '\0';
    papplJobOpenFile(job, name, sizeof name, nullptr, "kvtmp", "x");
    bool made = name[0] != '\0' && mkdir(name, 0700) == 0;
    if (!made && name[0] != '\0' && errno == EEXIST) {
      // Left by a run of the application that did not end cleanly.
      std::error_code ignored;
      std::filesystem::remove_all(name, ignored);
      made = mkdir(name, 0700) == 0;
    }
    if (!made) {
      papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "Cannot create the job's folder %s: %s", name,
                  std::strerror(errno));
      return false;
    }
    path_ = name;
    return true;
  }
  const std::string &path() const { return path_; }

 private:
  std::string path_;
};

// The message lines a program writes, each logged as CUPS logs a filter's:
// the prefix gives the level (Ghostscript's raster device writes the same
// prefixes), a line without one is logged at `plainLevel`. PAGE: lines
// count the job's impressions.
class MessageLog {
 public:
  MessageLog(pappl_job_t *job, std::string source, pappl_loglevel_t plainLevel, bool countPages)
      : job_(job), source_(std::move(source)), plainLevel_(plainLevel), countPages_(countPages)
  {
  }

  void Add(std::string_view text)
  {
    pending_.append(text);
    std::size_t start = 0;
    for (std::size_t end; (end = pending_.find('\n', start)) != std::string::npos; start = end + 1)
      Line(std::string_view(pending_).substr(start, end - start));
    pending_.erase(0, start);
    // A line longer than any message is logged in pieces.
    if (pending_.size() > 4096) {
      Line(pending_);
      pending_.clear();
    }
  }
  void End()
  {
    if (!pending_.empty())
      Line(pending_);
    pending_.clear();
  }
  const std::string &lastError() const { return lastError_; }
  const std::string &lastLine() const { return lastLine_; }

 private:
  struct Prefix {
    std::string_view text;
    pappl_loglevel_t level;
  };

  void Line(std::string_view line)
  {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
      line.remove_suffix(1);
    if (line.empty())
      return;
    static constexpr Prefix kPrefixes[] = {
        {"DEBUG2: ", PAPPL_LOGLEVEL_DEBUG}, {"DEBUG: ", PAPPL_LOGLEVEL_DEBUG},
        {"INFO: ", PAPPL_LOGLEVEL_INFO},    {"WARNING: ", PAPPL_LOGLEVEL_WARN},
        {"ERROR: ", PAPPL_LOGLEVEL_ERROR},  {"PAGE: ", PAPPL_LOGLEVEL_DEBUG},
    };
    pappl_loglevel_t level = plainLevel_;
    std::string_view text = line;
    for (const Prefix &prefix : kPrefixes) {
      if (line.starts_with(prefix.text)) {
        level = prefix.level;
        text = line.substr(prefix.text.size());
        if (prefix.text == "PAGE: ")
          CountPage(text);
        break;
      }
    }
    if (level == PAPPL_LOGLEVEL_ERROR)
      lastError_ = std::string(text);
    if (level >= PAPPL_LOGLEVEL_WARN)
      lastLine_ = std::string(text);
    // PAPPL's log formats plain %s only: no precision.
    const std::string message(text);
    papplLogJob(job_, level, "%s: %s", source_.c_str(), message.c_str());
  }

  // "PAGE: <page> <copies>": that many impressions more.
  void CountPage(std::string_view text)
  {
    if (!countPages_)
      return;
    int copies = 1;
    if (const std::size_t space = text.find(' '); space != std::string_view::npos) {
      const std::string_view number = text.substr(space + 1);
      if (std::from_chars(number.data(), number.data() + number.size(), copies).ec != std::errc())
        return;
    }
    if (copies > 0)
      papplJobSetImpressionsCompleted(job_, copies);
  }

  pappl_job_t *job_;
  std::string source_;
  pappl_loglevel_t plainLevel_;
  bool countPages_;
  std::string pending_;
  std::string lastError_;
  std::string lastLine_;
};

// How a process ended.
std::string DescribeEnd(int status)
{
  if (WIFEXITED(status))
    return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status))
    return std::string("signal ") + strsignal(WTERMSIG(status));
  return "status " + std::to_string(status);
}

int WaitFor(pid_t pid)
{
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR)
      return -1;
  }
  return status;
}

// One running CUPS filter of a job and the programs that feed it. Its
// standard output, the printer stream, is copied to the device; its standard
// error and the feeders' go to the job's log. Everything happens on the
// job's thread: a write to the child waits in poll() together with the
// child's output, so neither side can block the other.
class JobChild {
 public:
  JobChild(pappl_job_t *job, pappl_device_t *device, bool countPages)
      : job_(job), device_(device), log_(job, "rastertokv", PAPPL_LOGLEVEL_DEBUG, countPages)
  {
  }
  ~JobChild()
  {
    if (pid_ > 0)
      Cancel();
    for (Feeder &feeder : feeders_) {
      if (feeder.pid > 0) {
        kill(feeder.pid, SIGTERM);
        WaitFor(feeder.pid);
      }
    }
  }
  JobChild(const JobChild &) = delete;
  JobChild &operator=(const JobChild &) = delete;

  // False after the reason is logged.
  bool Start(const ChildJob &child, const ChildInput &input)
  {
    IgnoreSigpipe();
    Fd given(input.fd);
    if (!folder_.Create(job_))
      return false;
    std::optional<Pipe> in = input.fd < 0 ? MakePipe() : Pipe{std::move(given), Fd()};
    std::optional<Pipe> out = MakePipe();
    std::optional<Pipe> err = MakePipe();
    if (!in || !out || !err) {
      papplLogJob(job_, PAPPL_LOGLEVEL_ERROR, "Cannot make the pipes of the job's filter: %s", std::strerror(errno));
      return false;
    }
    const std::string path = RasterToKvPath();
    std::vector<std::string> argv = {"rastertokv",
                                     std::to_string(papplJobGetID(job_)),
                                     child.user,
                                     child.title,
                                     std::to_string(input.rasterIsDocument ? std::max(child.copies, 1) : 1),
                                     child.optionsText};
    if (input.rasterIsDocument)
      argv.emplace_back("/dev/stdin");
    const std::string extra[] = {"PPD=" + child.ppdPath, "CONTENT_TYPE=image/pwg-raster",
                                 "TMPDIR=" + folder_.path(),
                                 std::string("PRINTER=") + papplPrinterGetName(papplJobGetPrinter(job_))};
    const std::vector<std::string> env = ChildEnvironment(extra);
    // A larger pipe lets the page writer run ahead of the filter.
    static_cast<void>(fcntl(in->write.open() ? in->write.get() : in->read.get(), F_SETPIPE_SZ, kChildPipeBytes));
    pid_ = SpawnProgram(path, argv, env, in->read.get(), out->write.get(), err->write.get());
    if (pid_ < 0) {
      papplLogJob(job_, PAPPL_LOGLEVEL_ERROR, "Cannot start the CUPS filter %s: %s", path.c_str(),
                  std::strerror(errno));
      return false;
    }
    toChild_ = std::move(in->write);
    if (toChild_.open())
      static_cast<void>(fcntl(toChild_.get(), F_SETFL, fcntl(toChild_.get(), F_GETFL) | O_NONBLOCK));
    fromChild_ = std::move(out->read);
    childErrors_ = std::move(err->read);
    return true;
  }

  void AddFeeder(const FeederProcess &feeder)
  {
    auto log = std::make_unique<MessageLog>(job_, feeder.name, PAPPL_LOGLEVEL_WARN, false);
    feeders_.push_back(Feeder{feeder.pid, Fd(feeder.stderrFd), std::move(log), feeder.name});
  }

  // Raster to the child's standard input; false once the job is cancelled
  // or the child takes no more (its reason comes with Finish).
  bool Write(std::span<const unsigned char> data)
  {
    while (!data.empty()) {
      if (!toChild_.open() || JobStopped())
        return false;
      if (!Pump(&data))
        return false;
    }
    return true;
  }

  // The end of the raster: waits for the child (and feeders) to finish,
  // cancelling them if the job is cancelled meanwhile. True when the job
  // was printed, or cancelled with the stream ended as the filter ends it.
  bool Finish()
  {
    toChild_.Reset();
    while (OutputOpen()) {
      if (!terminated_ && JobStopped())
        Terminate();
      // A program that outlives its SIGTERM by far has hung: it is killed
      // rather than holding the printer.
      if (terminated_ && !killed_ && std::chrono::steady_clock::now() - terminatedAt_ > kTermPatience) {
        papplLogJob(job_, PAPPL_LOGLEVEL_ERROR, "The job's programs did not end after SIGTERM; killing them");
        Signal(SIGKILL);
        killed_ = true;
      }
      Pump(nullptr);
    }
    papplDeviceFlush(device_);
    return Reap();
  }

  // The spooler's cancel: SIGTERM to the filter, which ends the stream with
  // the printer's cancel marker, then to the feeders; the rest of the
  // stream still reaches the device.
  bool Cancel()
  {
    if (!terminated_)
      Terminate();
    return Finish();
  }

  bool Running() const { return pid_ > 0; }

 private:
  struct Feeder {
    pid_t pid;
    Fd errors;
    std::unique_ptr<MessageLog> log;
    std::string name;
  };

  bool JobStopped() const { return papplJobIsCanceled(job_); }

  void Terminate()
  {
    terminated_ = true;
    terminatedAt_ = std::chrono::steady_clock::now();
    Signal(SIGTERM);
    toChild_.Reset();
  }

  // The filter first: it ends the stream before its input goes.
  void Signal(int sig)
  {
    if (pid_ > 0)
      kill(pid_, sig);
    for (Feeder &feeder : feeders_) {
      if (feeder.pid > 0)
        kill(feeder.pid, sig);
    }
  }

  bool OutputOpen() const
  {
    if (fromChild_.open() || childErrors_.open())
      return true;
    return std::any_of(feeders_.begin(), feeders_.end(), [](const Feeder &f) { return f.errors.open(); });
  }

  // One wait for whatever can move: `pending` raster into the child, its
  // printer stream to the device, messages to the log. False when the
  // child's input is gone (the child ended or the job was cancelled).
  bool Pump(std::span<const unsigned char> *pending)
  {
    std::vector<pollfd> fds;
    const auto watch = [&fds](const Fd &fd, short events) {
      if (fd.open())
        fds.push_back(pollfd{fd.get(), events, 0});
    };
    const bool writing = pending != nullptr && toChild_.open();
    if (writing)
      watch(toChild_, POLLOUT);
    watch(fromChild_, POLLIN);
    watch(childErrors_, POLLIN);
    for (const Feeder &feeder : feeders_)
      watch(feeder.errors, POLLIN);
    if (fds.empty())
      return false;
    if (poll(fds.data(), fds.size(), kCancelCheckMs) < 0)
      return errno == EINTR;
    bool inputOpen = true;
    for (const pollfd &p : fds) {
      if (p.revents == 0)
        continue;
      if (writing && p.fd == toChild_.get()) {
        inputOpen = WriteSome(*pending);
      } else if (p.fd == fromChild_.get()) {
        CopyStream();
      } else if (p.fd == childErrors_.get()) {
        ReadMessages(childErrors_, log_);
      } else {
        for (Feeder &feeder : feeders_) {
          if (p.fd == feeder.errors.get())
            ReadMessages(feeder.errors, *feeder.log);
        }
      }
    }
    return inputOpen;
  }

  bool WriteSome(std::span<const unsigned char> &pending)
  {
    const ssize_t written = write(toChild_.get(), pending.data(), std::min(pending.size(), kStreamChunk));
    if (written > 0) {
      pending = pending.subspan(static_cast<std::size_t>(written));
      return true;
    }
    if (written < 0 && (errno == EAGAIN || errno == EINTR))
      return true;
    // EPIPE: the child has stopped reading; Finish tells why.
    toChild_.Reset();
    return false;
  }

  void CopyStream()
  {
    const ssize_t got = read(fromChild_.get(), buffer_.data(), buffer_.size());
    if (got < 0 && errno == EINTR)
      return;
    if (got <= 0) {
      fromChild_.Reset();
      return;
    }
    // Each piece goes to the printer at once (PAPPL's device buffer would
    // hold the job's header back), so the printer starts on the job while
    // the filter is still compressing.
    if (papplDeviceWrite(device_, buffer_.data(), static_cast<std::size_t>(got)) < 0) {
      // The printer is gone: the filter's next write fails and it ends the
      // job with its ERROR: line.
      papplLogJob(job_, PAPPL_LOGLEVEL_ERROR, "Cannot write the printer stream to the printer");
      deviceFailed_ = true;
      fromChild_.Reset();
      return;
    }
    papplDeviceFlush(device_);
  }

  void ReadMessages(Fd &fd, MessageLog &log)
  {
    char text[4096];
    const ssize_t got = read(fd.get(), text, sizeof text);
    if (got < 0 && errno == EINTR)
      return;
    if (got <= 0) {
      log.End();
      fd.Reset();
      return;
    }
    log.Add(std::string_view(text, static_cast<std::size_t>(got)));
  }

  // Waits for every process; true when the job printed (or was cancelled
  // and ended as the filter ends a cancelled job).
  bool Reap()
  {
    bool printed = true;
    if (pid_ > 0) {
      const int status = WaitFor(std::exchange(pid_, -1));
      if (status < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        printed = false;
        const std::string &error = log_.lastError();
        papplLogJob(job_, PAPPL_LOGLEVEL_ERROR, "The CUPS filter failed (%s)%s%s", DescribeEnd(status).c_str(),
                    error.empty() ? "" : ": ", error.c_str());
        if (!error.empty())
          papplJobSetMessage(job_, "%s", error.c_str());
      }
    }
    const bool childPrinted = printed;
    for (Feeder &feeder : feeders_) {
      if (feeder.pid <= 0)
        continue;
      const int status = WaitFor(std::exchange(feeder.pid, -1));
      const bool ok = status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
      if (ok || terminated_)
        continue;
      printed = false;
      // A feeder whose reader has failed dies of the broken pipe: the
      // filter's reason is the job's.
      const std::string &last = feeder.log->lastLine();
      papplLogJob(job_, childPrinted ? PAPPL_LOGLEVEL_ERROR : PAPPL_LOGLEVEL_DEBUG, "%s failed (%s)%s%s",
                  feeder.name.c_str(), DescribeEnd(status).c_str(), last.empty() ? "" : ": ", last.c_str());
      if (childPrinted)
        papplJobSetMessage(job_, "%s cannot read the document", feeder.name.c_str());
    }
    if (deviceFailed_)
      printed = false;
    return printed;
  }

  pappl_job_t *job_;
  pappl_device_t *device_;
  JobFolder folder_;
  pid_t pid_ = -1;
  Fd toChild_;
  Fd fromChild_;
  Fd childErrors_;
  MessageLog log_;
  std::vector<Feeder> feeders_;
  bool terminated_ = false;
  std::chrono::steady_clock::time_point terminatedAt_;
  bool killed_ = false;
  bool deviceFailed_ = false;
  std::array<unsigned char, kStreamChunk> buffer_{};
};

// --- the raster callbacks ---

// A page as the app hands it on: the header it writes, and how each of
// PAPPL's lines becomes a line of it.
struct PageFormat {
  cups_page_header2_t header;
  bool invert = false;  // black_8 (0 is white) written as sGray
};

// The raster of one job written by the app: the child, the PWG Raster
// writer over it, the page being written.
struct RasterJob {
  RasterJob(pappl_job_t *job, pappl_device_t *device, ChildJob child)
      : job(job), child(std::move(child)), process(job, device, false)
  {
  }
  ~RasterJob()
  {
    if (raster != nullptr)
      cupsRasterClose(raster);
  }
  RasterJob(const RasterJob &) = delete;
  RasterJob &operator=(const RasterJob &) = delete;

  pappl_job_t *job;
  ChildJob child;
  std::string pageSize;        // the PageSize choice of the options text, "" for none
  JobChild process;
  cups_raster_t *raster = nullptr;
  std::vector<unsigned char> out;  // PWG Raster not yet handed to the child
  bool failed = false;         // the child takes no more: its reason comes at the end
  bool stopped = false;        // cancelled: the child has ended the stream
  PageFormat page{};
  unsigned linesWritten = 0;
  unsigned pages = 0;
  std::vector<unsigned char> line;  // a converted line
};

RasterJob *JobOf(pappl_job_t *job)
{
  return static_cast<RasterJob *>(papplJobGetData(job));
}

void Stop(RasterJob &r);

// Hands the raster written so far to the child; false when the job was
// cancelled meanwhile (and is stopped) or the child takes no more.
bool Flush(RasterJob &r)
{
  if (r.stopped || r.failed)
    return false;
  if (!r.out.empty() && !r.process.Write(r.out)) {
    if (papplJobIsCanceled(r.job))
      Stop(r);
    else
      r.failed = true;
  }
  r.out.clear();
  return !r.stopped && !r.failed;
}

ssize_t WriteRaster(void *context, unsigned char *buffer, size_t length)
{
  auto &r = *static_cast<RasterJob *>(context);
  if (r.failed || r.stopped)
    return -1;
  r.out.insert(r.out.end(), buffer, buffer + length);
  if (r.out.size() >= kStreamChunk && !Flush(r))
    return -1;
  return static_cast<ssize_t>(length);
}

// The job ends early: a cancel, or raster that PAPPL could not read. The
// child ends the stream with the cancel marker.
void Stop(RasterJob &r)
{
  if (r.stopped)
    return;
  r.stopped = true;
  r.out.clear();
  if (r.process.Running())
    r.process.Cancel();
}

// The header of a page handed to the child: PAPPL's page header (the
// client's own raster header when it sent one), but of the page size the
// job asked for, named by its PPD choice, so the CUPS filter places the
// raster on the model's page for that size as it places a CUPS job's.
std::optional<PageFormat> ChildPage(pappl_job_t *job, const pappl_pr_options_t &options,
                                    const std::string &pageSize, unsigned page)
{
  PageFormat format{options.header, false};
  cups_page_header2_t &h = format.header;
  const unsigned space = h.cupsColorSpace;
  const bool gray = space == CUPS_CSPACE_SW || space == CUPS_CSPACE_W || space == CUPS_CSPACE_K;
  const bool rgb = space == CUPS_CSPACE_SRGB || space == CUPS_CSPACE_RGB || space == CUPS_CSPACE_ADOBERGB;
  const unsigned pixelBits = gray ? 8 : 24;
  if ((!gray && !rgb) || h.cupsBitsPerColor != 8 || h.cupsBitsPerPixel != pixelBits ||
      h.cupsColorOrder != CUPS_ORDER_CHUNKED || h.cupsWidth == 0 || h.cupsHeight == 0 ||
      h.cupsBytesPerLine != h.cupsWidth * (pixelBits / 8)) {
    papplLogJob(job, PAPPL_LOGLEVEL_ERROR,
                "Page %u cannot be printed: its raster is %ux%u pixels, colour space %u, %u bits per colour, "
                "%u bytes per line; the printer takes 8-bit sGray or sRGB",
                page, h.cupsWidth, h.cupsHeight, space, h.cupsBitsPerColor, h.cupsBytesPerLine);
    return std::nullopt;
  }
  if (space == CUPS_CSPACE_K) {
    h.cupsColorSpace = CUPS_CSPACE_SW;
    format.invert = true;
  }
  if (options.media.size_width > 0 && options.media.size_length > 0) {
    // Hundredths of millimetres to points.
    h.PageSize[0] = static_cast<unsigned>(std::lround(options.media.size_width * 72.0 / 2540.0));
    h.PageSize[1] = static_cast<unsigned>(std::lround(options.media.size_length * 72.0 / 2540.0));
    h.cupsPageSize[0] = static_cast<float>(h.PageSize[0]);
    h.cupsPageSize[1] = static_cast<float>(h.PageSize[1]);
  }
  // The raster covers the page from its top left corner.
  for (int i = 0; i < 4; ++i) {
    h.ImagingBoundingBox[i] = 0;
    h.cupsImagingBBox[i] = 0.0F;
  }
  std::memset(h.cupsPageSizeName, 0, sizeof h.cupsPageSizeName);
  std::snprintf(h.cupsPageSizeName, sizeof h.cupsPageSizeName, "%s", pageSize.c_str());
  h.NumCopies = 1;
  return format;
}

bool StartChild(RasterJob &r)
{
  if (!r.process.Start(r.child, ChildInput{}))
    return false;
  r.raster = cupsRasterOpenIO(WriteRaster, &r, CUPS_RASTER_WRITE_PWG);
  return r.raster != nullptr && !r.failed;
}

}  // namespace

std::optional<ChildJob> PrepareJobForChild(pappl_job_t *job, const pappl_pr_options_t &options)
{
  pappl_pr_options_t asked = options;
  const char *mode = nullptr;
  if (ipp_attribute_t *attr = papplJobGetAttribute(job, "print-color-mode"))
    mode = ippGetString(attr, 0, nullptr);
  pappl_pr_driver_data_t data;
  const bool autoMode = mode != nullptr ? std::strcmp(mode, "auto") == 0
                                        : papplPrinterGetDriverData(papplJobGetPrinter(job), &data) != nullptr &&
                                              data.color_default == PAPPL_COLOR_MODE_AUTO;
  if (autoMode)
    asked.print_color_mode = PAPPL_COLOR_MODE_AUTO;
  return PrepareChildJob(job, &asked);
}

std::string PageSizeChoice(const std::string &optionsText)
{
  cups_option_t *options = nullptr;
  const int count = cupsParseOptions(optionsText.c_str(), 0, &options);
  const char *value = cupsGetOption("PageSize", count, options);
  std::string choice = value != nullptr ? value : "";
  cupsFreeOptions(count, options);
  return choice;
}

std::vector<std::string> ChildEnvironment(std::span<const std::string> extra)
{
  static constexpr std::string_view kNames[] = {"PATH", "LANG", "LANGUAGE", "TZ", "HOME", "TMPDIR",
                                                "KV_PRINTERS_DIR", "KV_BIN_DIR", "KV_DEFLATE_THREADS"};
  static constexpr std::string_view kPrefixes[] = {"LC_", "GS_"};
  static constexpr std::string_view kSuffixes[] = {"SAN_OPTIONS"};
  std::vector<std::string> env;
  bool hasPath = false;
  for (char **entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view variable(*entry);
    const std::string_view name = variable.substr(0, variable.find('='));
    // What `extra` sets is the child's own (a variable twice would be read
    // as its first value).
    const bool given = std::any_of(extra.begin(), extra.end(), [name](const std::string &e) {
      return std::string_view(e).substr(0, e.find('=')) == name;
    });
    const bool wanted =
        !given && (std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames) ||
        std::any_of(std::begin(kPrefixes), std::end(kPrefixes), [name](auto p) { return name.starts_with(p); }) ||
        std::any_of(std::begin(kSuffixes), std::end(kSuffixes), [name](auto s) { return name.ends_with(s); }));
    if (wanted) {
      env.emplace_back(variable);
      hasPath = hasPath || name == "PATH";
    }
  }
  if (!hasPath)
    env.emplace_back("PATH=/usr/local/bin:/usr/bin:/bin");
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

pid_t SpawnProgram(const std::string &path, std::span<const std::string> argv, std::span<const std::string> env,
                   int stdinFd, int stdoutFd, int stderrFd)
{
  std::vector<char *> args;
  for (const std::string &arg : argv)
    args.push_back(const_cast<char *>(arg.c_str()));
  args.push_back(nullptr);
  std::vector<char *> envp;
  for (const std::string &variable : env)
    envp.push_back(const_cast<char *>(variable.c_str()));
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  const int targets[] = {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO};
  const int sources[] = {stdinFd, stdoutFd, stderrFd};
  for (int i = 0; i < 3; ++i) {
    if (sources[i] >= 0)
      posix_spawn_file_actions_adddup2(&actions, sources[i], targets[i]);
    else
      posix_spawn_file_actions_addopen(&actions, targets[i], "/dev/null", i == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  // Nothing else of the app (its clients' sockets, other jobs' pipes and
  // devices) reaches the child.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // PAPPL's threads block signals; the child must see the spooler's SIGTERM
  // and die of a broken pipe as programs do.
  sigset_t none;
  sigset_t defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGCHLD})
    sigaddset(&defaults, sig);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = -1;
  const bool search = path.find('/') == std::string::npos;
  const int error = search ? posix_spawnp(&pid, path.c_str(), &actions, &attr, args.data(), envp.data())
                           : posix_spawn(&pid, path.c_str(), &actions, &attr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (error != 0) {
    errno = error;
    return -1;
  }
  return pid;
}

bool RunChildJob(pappl_job_t *job, pappl_device_t *device, const ChildJob &child, ChildInput input,
                 std::span<FeederProcess> feeders)
{
  JobChild process(job, device, input.countPages);
  // The feeders are the child's from here, however the start goes.
  for (FeederProcess &feeder : feeders) {
    process.AddFeeder(feeder);
    feeder.stderrFd = -1;
    feeder.pid = -1;
  }
  if (!process.Start(child, input))
    return false;
  return process.Finish();
}

bool RasterStartJob(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device)
{
  std::optional<ChildJob> child = PrepareJobForChild(job, *options);
  if (!child)
    return false;
  auto r = std::make_unique<RasterJob>(job, device, std::move(*child));
  r->pageSize = PageSizeChoice(r->child.optionsText);
  papplJobSetData(job, r.release());
  return true;
}

bool RasterStartPage(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *, unsigned page)
{
  RasterJob *r = JobOf(job);
  if (r == nullptr)
    return false;
  if (r->stopped || papplJobIsCanceled(job)) {
    Stop(*r);
    return true;
  }
  std::optional<PageFormat> format = ChildPage(job, *options, r->pageSize, page);
  if (!format)
    return false;
  if (!r->process.Running() && !StartChild(*r))
    return false;
  r->page = *format;
  r->linesWritten = 0;
  r->line.resize(r->page.header.cupsBytesPerLine);
  if (!r->failed && cupsRasterWriteHeader2(r->raster, &r->page.header) == 0)
    r->failed = true;
  // The header goes at once: the filter prepares the page (and, for the
  // first, the job's settings) while its lines arrive.
  Flush(*r);
  if (r->stopped)
    return true;
  // A child that stopped taking raster has said why; the job ends there.
  return !r->failed;
}

bool RasterWriteLine(pappl_job_t *job, pappl_pr_options_t *, pappl_device_t *, unsigned y,
                     const unsigned char *line)
{
  RasterJob *r = JobOf(job);
  if (r == nullptr || r->stopped)
    return true;
  // Once the job is cancelled PAPPL pads the page with white lines: the
  // printer gets none of them.
  if (papplJobIsCanceled(job)) {
    Stop(*r);
    return true;
  }
  if (r->failed || r->raster == nullptr)
    return true;
  const cups_page_header2_t &header = r->page.header;
  if (y >= header.cupsHeight || y != r->linesWritten)
    return true;
  const unsigned char *pixels = line;
  if (r->page.invert) {
    std::transform(line, line + header.cupsBytesPerLine, r->line.begin(),
                   [](unsigned char c) { return static_cast<unsigned char>(255 - c); });
    pixels = r->line.data();
  }
  // libcups only reads the line it is given.
  if (cupsRasterWritePixels(r->raster, const_cast<unsigned char *>(pixels), header.cupsBytesPerLine) == 0 &&
      !r->stopped)
    r->failed = true;
  ++r->linesWritten;
  return true;
}

bool RasterEndPage(pappl_job_t *job, pappl_pr_options_t *, pappl_device_t *, unsigned page)
{
  RasterJob *r = JobOf(job);
  if (r == nullptr)
    return false;
  if (r->stopped || papplJobIsCanceled(job)) {
    Stop(*r);
    return true;
  }
  if (r->failed)
    return false;
  // PAPPL ends a page quietly when the client's raster stops within it (a
  // client that disconnected): the job is cancelled as the spooler cancels it.
  if (r->linesWritten < r->page.header.cupsHeight) {
    papplLogJob(job, PAPPL_LOGLEVEL_ERROR,
                "Page %u ended after %u of its %u lines (the client stopped sending); the job is cancelled", page,
                r->linesWritten, r->page.header.cupsHeight);
    papplJobSetMessage(job, "The document ended within page %u", page);
    Stop(*r);
    return false;
  }
  ++r->pages;
  if (Flush(*r) || r->stopped)
    return true;
  return false;
}

bool RasterEndJob(pappl_job_t *job, pappl_pr_options_t *, pappl_device_t *)
{
  std::unique_ptr<RasterJob> r(JobOf(job));
  papplJobSetData(job, nullptr);
  if (r == nullptr)
    return false;
  // A cancel, or raster that PAPPL found malformed (it aborts the job), ends
  // the stream with the cancel marker.
  if (r->stopped || papplJobIsCanceled(job)) {
    if (!r->stopped && !r->failed && papplJobGetState(job) == IPP_JSTATE_ABORTED)
      papplLogJob(job, PAPPL_LOGLEVEL_ERROR,
                  "The client's raster cannot be read after page %u; the printer stream ends as a cancelled "
                  "job's", r->pages);
    Stop(*r);
    return true;
  }
  if (!r->process.Running())
    return !r->failed;
  if (r->raster != nullptr) {
    cupsRasterClose(r->raster);
    r->raster = nullptr;
  }
  Flush(*r);
  if (r->stopped)
    return true;
  const bool printed = r->process.Finish();
  return printed && !r->failed;
}
