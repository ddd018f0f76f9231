//
// Error messages, the debug log and the silent debug texts.
//
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kvfiletool.h"
#include "test_support.h"

namespace {

struct MessageCase {
  int code;
  const char *subject;
  const char *expected;
};

TEST(ReportError, PrintsEachCodesMessageAndReturnsTheCode)
{
  const MessageCase cases[] = {
      {0, "x", ""},
      {-1, nullptr, ""},
      {13, "A4", ""},
      {14, nullptr, ""},
      {1, nullptr, "Error: cannot open file !!\n"},
      {1, "/x/rc", "Error: /x/rc :cannot open file !!\n"},
      {2, nullptr, "Error: invalid option !!\n"},
      {2, "-md x", "Error: -md x :invalid option !!\n"},
      {3, "x", "Error: exception handling !!\n"},
      {4, "x", "Error: section not found !!\n"},
      {5, "x", "Error: invalid printer name at rc-file !!\n"},
      {6, "A4", "Error: A4 :invalid format found in paperinf !!\n"},
      {7, "A4", "Error: A4: paper info not found in paperinf !!\n"},
      {8, "M", "Error: M: this model is not supported !!\n"},
      {9, "x", "Error: memory allocation failed !!\n"},
      {10, nullptr, "Error: error occurred at print phase !!\n"},
      {11, nullptr, "Error: prohibited item is selected !!\n"},
      {11, "-pt A4", "Error: -pt A4 :prohibited item is selected !!\n"},
      {12, nullptr, "Error: out of setting range !!\n"},
      {12, "-copies 0", "Error: -copies 0 :out of setting range !!\n"},
  };
  for (const MessageCase &c : cases) {
    SCOPED_TRACE(testing::Message() << "code " << c.code);
    testing::internal::CaptureStderr();
    const int result = ReportError(c.code, c.subject);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.expected);
    EXPECT_EQ(result, c.code);
  }
}

TEST(DebugLog, AppendsEachCallInOrderAndKeepsEarlierContent)
{
  struct stat before{};
  const bool existed = stat(kDebugLogPath, &before) == 0;
  const std::string earlier = existed ? kvtest::ReadFile(kDebugLogPath) : std::string();

  EXPECT_EQ(DebugLog("first %d|", 1), 8);
  EXPECT_EQ(DebugLog("plain text"), 10);
  const std::string now = kvtest::ReadFile(kDebugLogPath);
  ASSERT_GE(now.size(), earlier.size());
  EXPECT_EQ(now.compare(0, earlier.size(), earlier), 0);
  EXPECT_NE(now.find("first 1|plain text", earlier.size()), std::string::npos);
  if (!existed)
    unlink(kDebugLogPath);  // leave /tmp as the test found it
}

// In a private mount namespace with its own /tmp, a symbolic link planted
// under the log's name must not be followed: the log refuses to open, says so
// on standard error (standard output is the printer's stream) and exits 1.
TEST(DebugLog, RefusesALinkPlantedUnderItsName)
{
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root for a private /tmp";
  // A re-executed child starts with the log not yet open.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", "/tmp", "tmpfs", 0, nullptr) != 0 ||
            symlink("/tmp/redirected", kDebugLogPath) != 0)
          _exit(77);
        DebugLog("text");
        _exit(access("/tmp/redirected", F_OK) == 0 ? 3 : 0);
      },
      testing::ExitedWithCode(1), "\n!!! log file open error.!!! \\[/tmp/kv_lprng_debuglog.txt\\]");
}

TEST(DebugPrint, WritesNothing)
{
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_EQ(DebugPrint("ID(%d) index(%d)\n", 3, -1), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
