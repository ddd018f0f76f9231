//
// A print job reading the rc file while kvprintconf rewrites it must always
// find a complete file.
//
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "kvfiletool.h"
#include "tool_fixture.h"

namespace kvtool {
namespace {

constexpr int kRewrites = 200;

// The two states the writer alternates between.
struct RcState {
  const char *gray;
  const char *copies;
};
constexpr RcState kStates[2] = {{"ON", "7"}, {"OFF", "3"}};

class RcConcurrency : public ToolTest {};

TEST_F(RcConcurrency, ReaderNeverSeesAMissingOrPartialFile)
{
  ASSERT_EQ(Run({"-gray", kStates[1].gray, "-copies", kStates[1].copies}).exitCode, 0);

  std::atomic<bool> done{false};
  std::vector<kvtest::ProcessResult> runs;
  std::thread writer([&] {
    for (int i = 0; i < kRewrites; ++i) {
      const RcState &state = kStates[i % 2];
      runs.push_back(Run({"-gray", state.gray, "-copies", state.copies}));
    }
    done = true;
  });

  // Like the filter: a record of its own, loaded from the file each time.
  // Sentinels show a row the file did not set.
  int loads = 0, failures = 0, incomplete = 0;
  Param rows[KV_ROW_COUNT];
  while (!done) {
    std::memcpy(rows, g_rcInfo.pParams, sizeof rows);
    for (int row = 0; row < KV_ROW_COUNT; ++row) {
      rows[row].nIndex = -1;
      rows[row].nValue = INT16_MIN;
    }
    RcInfo info{"", KV_ROW_COUNT, rows};
    ++loads;
    if (LoadRcFile(RcPath().c_str(), &info) != 0) {
      ++failures;
      continue;
    }
    bool complete = std::strcmp(info.szPrinterName, "Sample") == 0;
    for (int row = 0; row < KV_ROW_COUNT; ++row)
      complete = complete && (IsRcListRow(row) ? rows[row].nIndex >= 0 : rows[row].nValue != INT16_MIN);
    if (complete) {
      const std::string gray = rows[ROW_GRAY].ppszValueKey[rows[ROW_GRAY].nIndex];
      const std::string copies = std::to_string(rows[ROW_COPIES].nValue);
      complete = (gray == kStates[0].gray && copies == kStates[0].copies) ||
                 (gray == kStates[1].gray && copies == kStates[1].copies);
    }
    incomplete += complete ? 0 : 1;
  }
  writer.join();

  EXPECT_GT(loads, 0);
  EXPECT_EQ(failures, 0) << "of " << loads << " loads";
  EXPECT_EQ(incomplete, 0) << "of " << loads << " loads";
  ASSERT_EQ(runs.size(), static_cast<std::size_t>(kRewrites));
  for (const kvtest::ProcessResult &r : runs) {
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }
  const RcState &last = kStates[(kRewrites - 1) % 2];
  EXPECT_EQ(kvtest::ReadFile(RcPath()),
            CanonicalRc("Sample", {{"KVGray", last.gray}, {"Copies", last.copies}}));
  EXPECT_EQ(FileMode(RcPath()), 0666u);
  EXPECT_EQ(Names(Inf("")), kSampleInfNames);
}

}  // namespace
}  // namespace kvtool
