//
// The job and page loop driven through a recording hook table: order of the
// output operations and pages, copies, short input, copies-file failures.
//
#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "band_buffer.h"
#include "copy_file.h"
#include "job_loop.h"
#include "pjl_job.h"
#include "pwg_encoder.h"
#include "pwg_stream_helpers.h"
#include "test_support.h"

#if defined(__SANITIZE_ADDRESS__)
// A refused allocation returns null, as it does without the sanitizer, so
// the filter's own out-of-memory handling is what runs.
extern "C" const char *__asan_default_options()
{
  return "allocator_may_return_null=1";
}
#endif

namespace {

using Calls = std::vector<std::string>;

// Captures what the code under test writes to a standard stream.
class StreamCapture {
 public:
  explicit StreamCapture(std::FILE *stream) : stream_(stream), fd_(fileno(stream))
  {
    std::fflush(stream_);
    saved_ = dup(fd_);
    file_ = std::tmpfile();
    dup2(fileno(file_), fd_);
  }
  ~StreamCapture() { Finish(); }
  StreamCapture(const StreamCapture &) = delete;
  StreamCapture &operator=(const StreamCapture &) = delete;

  std::string Finish()
  {
    if (saved_ >= 0) {
      std::fflush(stream_);
      dup2(saved_, fd_);
      close(saved_);
      saved_ = -1;
      std::rewind(file_);
      for (int c; (c = std::getc(file_)) != EOF;)
        text_ += static_cast<char>(c);
      std::fclose(file_);
    }
    return text_;
  }

 private:
  std::FILE *stream_;
  int fd_;
  int saved_ = -1;
  std::FILE *file_ = nullptr;
  std::string text_;
};

// Sets or unsets one environment variable for a test's lifetime.
class ScopedEnv {
 public:
  ScopedEnv(const char *name, const std::optional<std::string> &value) : name_(name)
  {
    if (const char *old = std::getenv(name))
      old_ = old;
    if (value)
      setenv(name, value->c_str(), 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv()
  {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char *name_;
  std::optional<std::string> old_;
};

// What the recording hooks saw, and the failures they are told to return.
struct Recorder {
  Calls calls;
  std::vector<std::string> bands;        // bandBuffer at every beginPage
  std::vector<std::size_t> copiesFiles;  // files in TMPDIR at every beginPage
  std::string tmpDir;
  int beginJobStatus = 0;
  int beginPageStatus = 0;
  int writeBandStatus = 0;
};
Recorder g_recorder;

std::size_t CountFiles(const std::string &dir)
{
  std::error_code ignored;
  std::size_t count = 0;
  for (auto it = std::filesystem::directory_iterator(dir, ignored);
       it != std::filesystem::directory_iterator(); ++it)
    ++count;
  return count;
}

int RecordBeginJob(const JobSettings &settings, PageState &state)
{
  g_recorder.calls.push_back("beginJob");
  state.bandHeight = settings.pixelHeight;  // as the filter's own beginJob does
  return g_recorder.beginJobStatus;
}

int RecordEndJob(PageState &)
{
  g_recorder.calls.push_back("endJob");
  return 0;
}

int RecordBeginPage(const JobSettings &, PageState &)
{
  const std::string band(reinterpret_cast<const char *>(g_bandBuffer), g_bandBufferSize);
  g_recorder.bands.push_back(band);
  g_recorder.copiesFiles.push_back(CountFiles(g_recorder.tmpDir));
  g_recorder.calls.push_back("beginPage " + band.substr(0, 1));
  return g_recorder.beginPageStatus;
}

int RecordEndPage(const JobSettings &, PageState &)
{
  g_recorder.calls.push_back("endPage");
  return 0;
}

int RecordWriteBand(const JobSettings &, PageState &)
{
  g_recorder.calls.push_back("writeBand");
  return g_recorder.writeBandStatus;
}

constexpr OutputHooks kRecordingHooks = {RecordBeginJob, RecordEndJob, RecordBeginPage,
                                         RecordEndPage, RecordWriteBand};

// Pages of 2 x 3 pixels: 18 bytes, every byte the page's marker.
constexpr int kWidth = 2;
constexpr int kHeight = 3;
constexpr std::size_t kPageBytes = kWidth * kHeight * 3;
const std::string kHeader = "P6\n2 3\n255\n";

std::string Page(char marker)
{
  return kHeader + std::string(kPageBytes, marker);
}

// The calls of one emitted page whose band starts with marker.
Calls PageCalls(char marker)
{
  return {std::string("beginPage ") + marker, "writeBand", "endPage"};
}

Calls Job(std::string_view markers)
{
  Calls calls{"beginJob"};
  for (const char m : markers) {
    const Calls page = PageCalls(m);
    calls.insert(calls.end(), page.begin(), page.end());
  }
  calls.push_back("endJob");
  return calls;
}

class JobLoopTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    sigaction(SIGTERM, nullptr, &savedSigterm_);
    std::filesystem::create_directory(tmpDir_);
    g_recorder = Recorder{};
    g_recorder.tmpDir = tmpDir_;
    settings_.pixelWidth = kWidth;
    settings_.pixelHeight = kHeight;
    settings_.bytesPerLine = kWidth * 3;
    settings_.copies = 1;
    settings_.collateCode = 0;
  }
  void TearDown() override { sigaction(SIGTERM, &savedSigterm_, nullptr); }

  int Run(const std::string &input)
  {
    const std::string path = dir_ / "job.ppm";
    kvtest::WriteFile(path, input);
    settings_.input = std::fopen(path.c_str(), "rb");
    StreamCapture err(stderr);
    const int result = RunJobWithHooks(settings_, kRecordingHooks);
    err_ = err.Finish();
    std::fclose(settings_.input);
    return result;
  }

  kvtest::TempDir dir_;
  const std::string tmpDir_ = dir_ / "tmp";
  ScopedEnv tmpdirEnv_{"TMPDIR", tmpDir_};
  JobSettings settings_{};
  std::string err_;
  struct sigaction savedSigterm_ = {};
};

TEST_F(JobLoopTest, CopiesAndCollate)
{
  struct CopiesCase {
    const char *name;
    int16_t copies;
    int16_t collateCode;
    const char *pages;  // the markers of the emitted pages, in order
    std::size_t copiesFiles;  // files in TMPDIR while a page is emitted
  };
  const CopiesCase cases[] = {
      {"3 uncollated", 3, 0, "aaabbb", 1},
      {"3 collated", 3, 1, "ab", 0},
      {"1", 1, 0, "ab", 0},
      {"0", 0, 0, "ab", 0},
      {"negative", -2, 0, "ab", 0},
  };
  for (const CopiesCase &c : cases) {
    SCOPED_TRACE(c.name);
    g_recorder = Recorder{};
    g_recorder.tmpDir = tmpDir_;
    settings_.copies = c.copies;
    settings_.collateCode = c.collateCode;

    EXPECT_EQ(Run(Page('a') + Page('b')), 0);
    EXPECT_EQ(g_recorder.calls, Job(c.pages));
    for (std::size_t i = 0; i < g_recorder.bands.size(); ++i)
      EXPECT_EQ(g_recorder.bands[i], std::string(kPageBytes, c.pages[i])) << "page " << i;
    EXPECT_EQ(g_recorder.copiesFiles, std::vector<std::size_t>(std::strlen(c.pages), c.copiesFiles));
    EXPECT_EQ(CountFiles(tmpDir_), 0u);
    EXPECT_EQ(err_, "INFO: The printer is ready to print.\n");
  }
}

TEST_F(JobLoopTest, ShortLastPageIsCompletedWithWhite)
{
  settings_.copies = 2;
  EXPECT_EQ(Run(Page('a') + kHeader + "cccccccccc"), 0);
  EXPECT_EQ(g_recorder.calls, Job("aacc"));
  // The second copy comes from the copies file, white fill included.
  const std::string completed = std::string(10, 'c') + std::string(kPageBytes - 10, '\xFF');
  ASSERT_EQ(g_recorder.bands.size(), 4u);
  EXPECT_EQ(g_recorder.bands[2], completed);
  EXPECT_EQ(g_recorder.bands[3], completed);
  EXPECT_EQ(err_, "INFO: The printer is ready to print.\n");
}

TEST_F(JobLoopTest, HeaderWithoutPixelsEmitsNoPage)
{
  struct NoPixelCase {
    const char *name;
    std::string input;
    Calls calls;
  };
  Calls afterPageA = Job("a");
  afterPageA.insert(afterPageA.end() - 1, "endPage");
  const NoPixelCase cases[] = {
      {"first page", kHeader, {"beginJob", "endPage", "endJob"}},
      {"last page", Page('a') + kHeader, afterPageA},
  };
  for (const NoPixelCase &c : cases) {
    SCOPED_TRACE(c.name);
    g_recorder = Recorder{};
    EXPECT_EQ(Run(c.input), 0);
    EXPECT_EQ(g_recorder.calls, c.calls);
    EXPECT_EQ(err_, "ERROR:   Reading pixels failed\nINFO: The printer is ready to print.\n");
  }
}

TEST_F(JobLoopTest, MalformedLaterHeaderEndsTheJob)
{
  EXPECT_EQ(Run(Page('a') + "P6  2 3 255 " + std::string(kPageBytes, 'b')), 0);
  EXPECT_EQ(g_recorder.calls, Job("a"));
  EXPECT_EQ(err_, "Error: error occurred at print phase !!\nINFO: The printer is ready to print.\n");
}

TEST_F(JobLoopTest, NoPagesFound)
{
  struct NoPageCase {
    const char *name;
    std::string input;
    std::string err;
  };
  const NoPageCase cases[] = {
      {"empty input", "", "ERROR: No pages found!\n"},
      {"CR LF header", "P6\r\n2 3\r\n255\r\n" + std::string(kPageBytes, 'a'),
       "Error: error occurred at print phase !!\nERROR: No pages found!\n"},
  };
  for (const NoPageCase &c : cases) {
    SCOPED_TRACE(c.name);
    g_recorder = Recorder{};
    EXPECT_EQ(Run(c.input), 1);
    EXPECT_TRUE(g_recorder.calls.empty());
    EXPECT_EQ(err_, c.err);
    EXPECT_EQ(g_outputHooks.endJob, nullptr) << "the hook table is emptied";
  }
}

TEST_F(JobLoopTest, CopiesFileFailures)
{
  struct FailureCase {
    const char *name;
    std::optional<std::string> tmpdir;  // TMPDIR for the job
    std::string input;
    Calls calls;
    std::string err;
  };
  const std::string missingDir = dir_ / "missing";
  const FailureCase cases[] = {
      // Copy 0 is still printed; copy 1 has nothing to read and ends the job.
      {"TMPDIR cannot be written", missingDir, Page('a') + Page('b'),
       {"beginJob", "beginPage a", "writeBand", "endPage", "endPage", "endJob"},
       "ERROR: Unable to create a temporay file\nINFO: The printer is ready to print.\n"},
      // No pixels: the copies file stays empty and copy 1 finds its end.
      {"copies file ends early", tmpDir_, kHeader,
       {"beginJob", "endPage", "endPage", "endJob"},
       "ERROR:   Reading pixels failed\n"
       "ERROR: Reading raster data from temporary file failed!\n"
       "INFO: The printer is ready to print.\n"},
  };
  for (const FailureCase &c : cases) {
    SCOPED_TRACE(c.name);
    g_recorder = Recorder{};
    g_recorder.tmpDir = tmpDir_;
    ScopedEnv tmpdir("TMPDIR", c.tmpdir);
    settings_.copies = 3;
    EXPECT_EQ(Run(c.input), 0);
    EXPECT_EQ(g_recorder.calls, c.calls);
    EXPECT_EQ(err_, c.err);
    EXPECT_EQ(CountFiles(tmpDir_), 0u);
    EXPECT_FALSE(kvtest::FileExists(missingDir));
  }
}

TEST_F(JobLoopTest, FailedOperationsEndTheJobWithoutLeavingCopiesFiles)
{
  struct HookCase {
    const char *name;
    int beginJob, beginPage, writeBand;
    Calls calls;
    std::string err;
  };
  const std::string ready = "INFO: The printer is ready to print.\n";
  const HookCase cases[] = {
      {"beginJob", 3, 0, 0, {"beginJob", "endJob"},
       "ERROR: Initializing printer for new job failed.\n" + ready},
      {"beginPage", 0, 2, 0, {"beginJob", "beginPage a", "endPage", "endJob"},
       "ERROR: Initializing the printer for new page failed.\n" + ready},
      {"writeBand", 0, 0, 1, Job("a"), ready},
      // Only the low 16 bits of a status count.
      {"writeBand 0x10000", 0, 0, 0x10000, Job("aaabbb"), ready},
  };
  for (const HookCase &c : cases) {
    SCOPED_TRACE(c.name);
    g_recorder = Recorder{};
    g_recorder.tmpDir = tmpDir_;
    g_recorder.beginJobStatus = c.beginJob;
    g_recorder.beginPageStatus = c.beginPage;
    g_recorder.writeBandStatus = c.writeBand;
    settings_.copies = 3;
    EXPECT_EQ(Run(Page('a') + Page('b')), 0);
    EXPECT_EQ(g_recorder.calls, c.calls);
    EXPECT_EQ(err_, c.err);
    EXPECT_EQ(CountFiles(tmpDir_), 0u) << "the copies file is removed when the job ends early";
  }
}

TEST(BandBufferTest, InvalidSizesAndReuse)
{
  {
    StreamCapture err(stderr);
    EXPECT_EQ(AllocBandBuffer(0, 3), 1);
    EXPECT_EQ(AllocBandBuffer(6, 0), 1);
    EXPECT_EQ(err.Finish(), "Invalid Parameter(s).\nInvalid Parameter(s).\n");
  }
  ASSERT_EQ(AllocBandBuffer(6, 3), 0);
  uint8_t *first = g_bandBuffer;
  EXPECT_EQ(g_bandBufferSize, 18u);
  // Pages of one size keep one buffer: no fresh allocation per page.
  ASSERT_EQ(AllocBandBuffer(6, 3), 0);
  EXPECT_EQ(g_bandBuffer, first);
  ASSERT_EQ(AllocBandBuffer(9, 3), 0);
  EXPECT_EQ(g_bandBufferSize, 27u);
  FreeBandBuffer();
  EXPECT_EQ(g_bandBuffer, nullptr);
  EXPECT_EQ(g_bandBufferSize, 0u);
}

// Runs in a child whose address space is limited, so the result does not
// depend on how much memory the machine has or lends.
[[noreturn]] void AllocateTooLargePages()
{
#if !defined(__SANITIZE_ADDRESS__)
  // The sanitizer's shadow memory needs the address space; there only its
  // own size limit refuses the 70 TB below.
  const rlimit limit = {1u << 30, 1u << 30};
  if (setrlimit(RLIMIT_AS, &limit) != 0)
    _exit(90);
  // The largest page a paperinf file can give: 3.2 GB.
  if (AllocBandBuffer(32767 * 3, INT16_MAX) != 1 || g_bandBuffer != nullptr)
    _exit(91);
#endif
  // 70 TB: the size must be computed in 64 bits and refused, not wrapped.
  if (AllocBandBuffer(INT32_MAX, INT16_MAX) != 1 || g_bandBuffer != nullptr)
    _exit(92);
  _exit(0);
}

TEST(BandBufferTest, PageTooLargeForMemory)
{
  EXPECT_EXIT(AllocateTooLargePages(), testing::ExitedWithCode(0),
              "ERROR: Insufficient memory!\n");
}

TEST(CopyFileTest, NameModeAndDirectory)
{
  kvtest::TempDir dir;
  char path[1024];
  {
    ScopedEnv tmpdir("TMPDIR", dir.path());
    const int fd = CreateCopyFile(path, sizeof path);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_TRUE(std::regex_match(path, std::regex(dir.path() + "/[0-9a-f]{8,}[0-9a-f]{5,}")))
        << path;
    struct stat info = {};
    ASSERT_EQ(stat(path, &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // The name is cut to the buffer size less two.
    char shortPath[64];
    const int size = static_cast<int>(dir.path().size()) + 1 + 6 + 2;
    const int shortFd = CreateCopyFile(shortPath, size);
    ASSERT_GE(shortFd, 0);
    close(shortFd);
    EXPECT_EQ(std::strlen(shortPath), static_cast<std::size_t>(size - 2));
  }
  {
    ScopedEnv tmpdir("TMPDIR", std::nullopt);
    const int fd = CreateCopyFile(path, sizeof path);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_EQ(std::string(path).rfind("/tmp/", 0), 0u) << path;
    std::remove(path);
  }
  {
    ScopedEnv tmpdir("TMPDIR", dir / "missing");
    EXPECT_EQ(CreateCopyFile(path, sizeof path), -1);
  }
}

}  // namespace

namespace {

// A SIGTERM that lands after the page started but before the pixel read
// began must not leave the read blocked on a spooler that sends nothing more.
// The child's input is a pipe whose writer stays open and silent; the alarm
// turns a hang into a failure. The real output operations run, so the
// cancelled job's stream is checked too: header, cancel marker, a complete
// gzip member without pages, trailer.
int BeginJobThenSigterm(const JobSettings &settings, PageState &state)
{
  const int status = beginJob(settings, state);
  raise(SIGTERM);
  return status;
}

TEST(CancelTest, SigtermJustBeforeThePixelReadDoesNotBlock)
{
  kvtest::TempDir dir;
  const std::string outPath = dir / "printer";
  JobSettings settings{};
  settings.pixelWidth = 2;
  settings.pixelHeight = 2;
  settings.bytesPerLine = 6;
  settings.pageSizeCode = 9;
  settings.colorModeCode = 1;
  const OutputHooks hooks = {BeginJobThenSigterm, endJob, beginPage, endPage, writeBand};
  EXPECT_EXIT(
      {
        alarm(20);
        int pipeFds[2];
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (pipe(pipeFds) != 0 || out < 0 || dup2(out, 1) != 1)
          _exit(90);
        const std::string header = "P6\n2 2\n255\n";
        if (write(pipeFds[1], header.data(), header.size()) != static_cast<ssize_t>(header.size()))
          _exit(90);
        settings.input = fdopen(pipeFds[0], "rb");
        RunJobWithHooks(settings, hooks);
        _exit(91);  // the cancel sequence never returns
      },
      testing::ExitedWithCode(0), "");

  const std::string stream = kvtest::ReadFile(outPath);
  const std::string head = JobHeader(settings);
  const std::string tail = JobTrailer();
  ASSERT_GE(stream.size(), head.size() + CANCEL_MARKER_SIZE + tail.size());
  EXPECT_EQ(stream.substr(0, head.size()), head);
  EXPECT_EQ(stream.substr(head.size(), CANCEL_MARKER_SIZE), std::string(CANCEL_MARKER_SIZE, '\0'));
  EXPECT_EQ(stream.substr(stream.size() - tail.size()), tail);
  const std::size_t member = head.size() + CANCEL_MARKER_SIZE;
  const pwgtest::Gunzipped inflated =
      pwgtest::Gunzip(std::string_view(stream).substr(member, stream.size() - tail.size() - member));
  EXPECT_TRUE(inflated.complete);
  EXPECT_EQ(inflated.data, "");
}

}  // namespace
