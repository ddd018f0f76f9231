//
// The settings tool's run called in-process: each run reads its model into a
// record of its own, so one run's model cannot leak into the next.
//
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "kvfiletool.h"
#include "run_printconf.h"
#include "test_support.h"

namespace {

int RunInProcess(std::vector<std::string> args, std::string &err)
{
  std::vector<char *> argv;
  for (std::string &arg : args)
    argv.push_back(arg.data());
  argv.push_back(nullptr);
  testing::internal::CaptureStderr();
  const int status = RunPrintConf(static_cast<int>(args.size()), argv.data());
  err = testing::internal::GetCapturedStderr();
  return status;
}

TEST(RunPrintConf, ARunSeesOnlyItsOwnModel)
{
  kvtest::TempDir root;
  const struct {
    std::string model;
    std::string func;
  } models[] = {
      {"X", "[SelectionItem]\nPageSize={A4,Letter}\nCopies={\"1~9\"}\n"},
      {"Y", "[SelectionItem]\nPageSize={Letter}\n"},
  };
  for (const auto &m : models) {
    const std::string inf = root / m.model + "/inf";
    std::filesystem::create_directories(inf);
    kvtest::WriteFile(inf + "/kv" + m.model + "func", m.func);
    kvtest::WriteFile(inf + "/kv" + m.model + "rc", "[" + m.model + "]\nPageSize=Letter\n");
  }
  setenv("KV_PRINTERS_DIR", root.path().c_str(), 1);
  const std::string yRc = root / "Y/inf/kvYrc";
  const std::string yBefore = kvtest::ReadFile(yRc);

  std::string err;
  ASSERT_EQ(RunInProcess({"kvprintconf_X", "-pt", "A4", "-copies", "9"}, err), 0) << err;
  // Y offers neither A4 nor any number of copies but 0, whatever X offered.
  EXPECT_EQ(RunInProcess({"kvprintconf_Y", "-pt", "A4"}, err), ERR_PROHIBITED_ITEM);
  EXPECT_EQ(err, "Error: -pt A4 :prohibited item is selected !!\n");
  EXPECT_EQ(RunInProcess({"kvprintconf_Y", "-copies", "9"}, err), ERR_OUT_OF_RANGE);
  EXPECT_EQ(err, "Error: -copies 9 :out of setting range !!\n");
  EXPECT_EQ(kvtest::ReadFile(yRc), yBefore);
  unsetenv("KV_PRINTERS_DIR");
}

}  // namespace
