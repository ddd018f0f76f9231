//
// Fuzz target: the stream inspector on arbitrary printer streams.
//
// Input: the stream.
// Properties: the report and the verdict both end with status 0
// (well-formed) or 1 (a problem), never with the inspector's own failure,
// and with the same status: --check says no more and no less than the report.
//
#include <cstdio>

#include "fuzz_support.h"
#include "inspect.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
  static std::FILE *const devNull = std::fopen("/dev/null", "w");
  FUZZ_CHECK(devNull != nullptr);
  int status[2] = {-1, -1};
  for (int check = 0; check < 2; ++check) {
    // fmemopen takes no empty buffer: an empty stream is /dev/null read.
    std::FILE *input = size == 0 ? std::fopen("/dev/null", "rb")
                                 : fmemopen(const_cast<uint8_t *>(data), size, "rb");
    FUZZ_CHECK(input != nullptr);
    InspectOptions options;
    options.check = check == 1;
    status[check] = Inspect(options, input, devNull, devNull);
    std::fclose(input);
  }
  FUZZ_CHECK(status[0] == kExitWellFormed || status[0] == kExitProblem);
  FUZZ_CHECK(status[0] == status[1]);
  return 0;
}
