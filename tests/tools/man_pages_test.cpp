//
// Every manual page renders without a warning: groff with all warnings on,
// output thrown away (-z), must say nothing.
//
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

TEST(ManPages, EveryPageRendersWithoutWarnings)
{
  std::vector<std::string> pages;
  for (const auto &entry : std::filesystem::directory_iterator(KV_MAN_DIR)) {
    const std::string extension = entry.path().extension().string();
    // Only a dot and one digit from 1 to 8 counts as a manual section, so other files in the
    // folder are passed over.
    if (extension.size() == 2 && extension[1] >= '1' && extension[1] <= '8')
      pages.push_back(entry.path().filename().string());
  }
  // Directory order is unspecified, and the comparison below needs a fixed one.
  std::sort(pages.begin(), pages.end());
  // A new or removed page must be entered here too. The list also keeps an empty folder from
  // passing with nothing rendered.
  EXPECT_EQ((std::vector<std::string>{"korvane-printer-app.1", "kvinspect.1", "kvprintconf.1", "rasterfilter.1",
                                      "rastertokv.8"}),
            pages);
  for (const std::string &page : pages) {
    SCOPED_TRACE(page);
    const kvtest::ProcessResult result =
        kvtest::RunProcess({"/usr/bin/groff", "-z", "-ww", "-man", std::string(KV_MAN_DIR) + "/" + page});
    EXPECT_EQ(0, result.exitCode);
    EXPECT_EQ("", result.err);
    EXPECT_EQ("", result.out);
  }
}

}  // namespace
