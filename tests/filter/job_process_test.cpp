//
// The real rasterfilter as a process: job results on its output, and the
// spooler's cancel by SIGTERM at the three points that behave differently.
//
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "kvfiletool.h"
#include "pwg_stream_helpers.h"
#include "test_support.h"

namespace {

const std::string kUel = "\x1b%-12345X";
const std::string kEnterLanguage = "@PJL ENTER LANGUAGE=PWGRASTER\n";
const std::string kPageHeader = "P6\n2 3\n255\n";
const std::string kReady = "INFO: The printer is ready to print.\n";
constexpr std::size_t kCancelZeros = 5768;

std::string Page(char marker)
{
  return kPageHeader + std::string(18, marker);
}

bool WaitForOutputText(kvtest::ChildProcess &child, const std::string &text)
{
  while (child.out().find(text) == std::string::npos) {
    if (!child.WaitForOutput(child.out().size() + 1))
      return false;
  }
  return true;
}

class JobProcessTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    kvtest::InstallSampleModel(root_.path());
    kvtest::WriteFile(paperInf_, "PAPERINF Sample 600 DPI\nA4: 2 3\n");
    std::filesystem::create_directory(tmpDir_);
  }

  void SetRc(const std::string &key, const std::string &value)
  {
    std::istringstream lines(kvtest::ReadFile(rcPath_));
    std::string out;
    for (std::string line; std::getline(lines, line);)
      out += (line.rfind(key + "=", 0) == 0 ? key + "=" + value : line) + "\n";
    kvtest::WriteFile(rcPath_, out);
  }

  std::vector<std::string> Args() const
  {
    return {RASTERFILTER_BIN, "-pi", paperInf_, "-rc", rcPath_};
  }

  std::vector<kvtest::EnvChange> Env(std::optional<std::string> title = std::nullopt) const
  {
    return {{"KV_PRINTERS_DIR", root_.path()}, {"TMPDIR", tmpDir_}, {"TITLE", title},
            {"OWNER", std::nullopt},          {"PASSWORD", std::nullopt},
            {"OUTPUTTRAY", std::nullopt}};
  }

  // Nothing of the job may stay behind: no copies file, no page file.
  void ExpectNoFilesLeft(pid_t pid) const
  {
    EXPECT_TRUE(std::filesystem::is_empty(tmpDir_));
    const std::string prefix = "ec_tmppage_" + std::to_string(pid) + "_";
    for (const auto &entry : std::filesystem::directory_iterator("/tmp"))
      EXPECT_NE(entry.path().filename().string().rfind(prefix, 0), 0u) << entry.path();
  }

  kvtest::TempDir root_;
  const std::string paperInf_ = root_ / "paperinf";
  const std::string rcPath_ = root_ / "Sample/inf/kvSamplerc";
  const std::string tmpDir_ = root_ / "tmp";
};

TEST_F(JobProcessTest, JobResults)
{
  struct ResultCase {
    const char *name;
    std::string input;
    int exitCode;
    std::string err;
  };
  const ResultCase cases[] = {
      {"no pages", "", 1, "ERROR: No pages found!\n"},
      {"two pages, three uncollated copies", Page('a') + Page('b'), 0, kReady},
  };
  SetRc("Copies", "3");
  for (const ResultCase &c : cases) {
    SCOPED_TRACE(c.name);
    kvtest::ChildProcess child;
    child.Start(Args(), Env());
    ASSERT_TRUE(child.Write(c.input));
    const kvtest::ProcessResult result = child.Finish();
    EXPECT_EQ(result.exitCode, c.exitCode);
    EXPECT_EQ(result.err, c.err);
    if (c.exitCode == 1) {
      EXPECT_EQ(result.out, "");
    } else {
      EXPECT_EQ(result.out.rfind(kUel + "@PJL \n@PJL SET HOLD=OFF\n", 0), 0u);
      EXPECT_NE(result.out.find(kEnterLanguage), std::string::npos);
      EXPECT_TRUE(result.out.ends_with(kUel + kUel + "\n"));
    }
    ExpectNoFilesLeft(child.pid());
  }
}

TEST_F(JobProcessTest, SigtermBeforeTheFirstPageEndsByTheSignal)
{
  kvtest::ChildProcess child;
  child.Start(Args(), Env());
  ASSERT_TRUE(kvtest::WaitUntilBlockedOnInput(child.pid())) << "waiting for the first header";
  child.Signal(SIGTERM);
  const kvtest::ProcessResult result = child.Finish();
  EXPECT_EQ(result.termSignal, SIGTERM);
  EXPECT_EQ(result.out, "");
}

TEST_F(JobProcessTest, SigtermWhileWaitingForPixelsCancelsTheJob)
{
  SetRc("Copies", "2");  // uncollated: a copies file is open during the page
  kvtest::ChildProcess child;
  child.Start(Args(), Env("Report 7"));
  ASSERT_TRUE(child.Write(kPageHeader + "abcde"));
  ASSERT_TRUE(kvtest::WaitUntilBlockedOnInput(child.pid())) << "waiting for the rest of the pixels";
  child.Signal(SIGTERM);

  // The filter ends without more input: its output closes while our end of
  // its input is still open.
  child.WaitForOutput(SIZE_MAX);
  const std::string trailer = kUel + "@PJL EOJ NAME=\"Report 7\"\n" + kUel + "\n";
  EXPECT_TRUE(child.out().ends_with(trailer));
  const kvtest::ProcessResult result = child.Finish();
  EXPECT_EQ(result.termSignal, 0);
  EXPECT_EQ(result.exitCode, 0);

  // Header, the cancel marker, a complete gzip member without pages (the
  // only page was not finished), trailer.
  const std::string &out = result.out;
  EXPECT_EQ(out.rfind(kUel + "@PJL \n", 0), 0u);
  const std::size_t header = out.find(kEnterLanguage);
  ASSERT_NE(header, std::string::npos);
  const std::size_t zeros = header + kEnterLanguage.size();
  ASSERT_GE(out.size(), zeros + kCancelZeros + trailer.size());
  EXPECT_EQ(out.substr(zeros, kCancelZeros), std::string(kCancelZeros, '\0'));
  const std::size_t member = zeros + kCancelZeros;
  const pwgtest::Gunzipped inflated =
      pwgtest::Gunzip(std::string_view(out).substr(member, out.size() - trailer.size() - member));
  EXPECT_TRUE(inflated.complete) << "one gzip member between the marker and the trailer";
  EXPECT_EQ(inflated.data, "");
  EXPECT_EQ(result.err, "");
  ExpectNoFilesLeft(child.pid());
}

TEST_F(JobProcessTest, SigtermBetweenPagesIsIgnored)
{
  kvtest::ChildProcess child;
  child.Start(Args(), Env());
  ASSERT_TRUE(child.Write(Page('a')));
  // The header reaches the output when the first page has ended.
  ASSERT_TRUE(WaitForOutputText(child, kEnterLanguage));
  child.Signal(SIGTERM);
  ASSERT_TRUE(child.Write(Page('b')));
  const kvtest::ProcessResult result = child.Finish();
  EXPECT_EQ(result.termSignal, 0);
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.err, kReady);
  const std::size_t header = result.out.find(kEnterLanguage);
  ASSERT_NE(header, std::string::npos);
  const std::size_t after = header + kEnterLanguage.size();
  ASSERT_LT(after, result.out.size());
  EXPECT_NE(result.out[after], '\0') << "no cancel zeros after the header";
  EXPECT_TRUE(result.out.ends_with(kUel + kUel + "\n"));
  ExpectNoFilesLeft(child.pid());
}

// A printer connection that goes away: the filter does not die of SIGPIPE
// with its files left; the write fails, the job ends at the next page start
// and is reported as failed.
TEST_F(JobProcessTest, PrinterClosingEarlyFailsTheJobAndLeavesNothing)
{
  SetRc("Copies", "2");  // uncollated: a copies file is open when the write fails
  kvtest::ChildProcess child;
  child.Start(Args(), Env());
  // Closed before the first page is sent: nothing can reach the pipe before.
  child.CloseStdout();
  ASSERT_TRUE(child.Write(Page('a') + Page('b') + Page('c')));
  const kvtest::ProcessResult result = child.Finish();
  EXPECT_EQ(result.termSignal, 0);
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.err, "ERROR: The printer stream could not be written: Broken pipe\n");
  ExpectNoFilesLeft(child.pid());
}

// The debug log cannot be opened (a link planted under its name is refused)
// when the failed write is to be logged: the filter ends with status 1 as the
// log demands, and still takes its page files and copies file with it. Run
// in a private mount namespace with its own /tmp, so needs root.
TEST_F(JobProcessTest, FatalDebugLogFailureLeavesNothing)
{
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root for a private /tmp";
  // Everything the child needs from outside, taken before /tmp is replaced
  // (the build may itself live under /tmp).
  const int program = open(RASTERFILTER_BIN, O_RDONLY);
  ASSERT_GE(program, 0);
  std::vector<std::pair<std::string, std::string>> model;
  for (const char *name : {"kvSamplerc", "kvSamplefunc", "ImagingArea", "PaperDimension"})
    model.emplace_back(name, kvtest::ReadFile(kvtest::SampleModelDir() + "/inf/" + name));

  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", "/tmp", "tmpfs", 0, nullptr) != 0 ||
        symlink("/tmp/redirected", kDebugLogPath) != 0)
      _exit(77);
    mkdir("/tmp/root", 0700);
    mkdir("/tmp/root/Sample", 0700);
    mkdir("/tmp/root/Sample/inf", 0700);
    mkdir("/tmp/spool", 0700);
    for (const auto &[name, contents] : model)
      kvtest::WriteFile("/tmp/root/Sample/inf/" + name, contents);
    std::string rc = model[0].second;
    rc.replace(rc.find("Copies=1"), 8, "Copies=2");
    kvtest::WriteFile("/tmp/root/Sample/inf/kvSamplerc", rc);
    kvtest::WriteFile("/tmp/paperinf", "PAPERINF Sample 600 DPI\nA4: 2 3\n");
    kvtest::ChildProcess filter;
    filter.Start({"/proc/self/fd/" + std::to_string(program), "-pi", "/tmp/paperinf", "-rc",
                  "/tmp/root/Sample/inf/kvSamplerc"},
                 {{"KV_PRINTERS_DIR", "/tmp/root"}, {"TMPDIR", "/tmp/spool"}});
    // Closed before the first page is sent, so the first write fails.
    filter.CloseStdout();
    filter.Write(Page('a') + Page('b'));
    const kvtest::ProcessResult result = filter.Finish();
    if (result.exitCode != 1)
      _exit(10);
    if (result.err != "\n!!! log file open error.!!! [/tmp/kv_lprng_debuglog.txt]\n")
      _exit(11);
    if (!std::filesystem::is_empty("/tmp/spool"))
      _exit(12);
    for (const auto &entry : std::filesystem::directory_iterator("/tmp")) {
      if (entry.path().filename().string().rfind("ec_tmppage_", 0) == 0)
        _exit(13);
    }
    _exit(0);
  }
  close(program);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  // 10 wrong exit status, 11 wrong message, 12 copies file left, 13 page file left.
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
