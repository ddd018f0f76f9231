//
// Fuzz target: the stream inspector on arbitrary printer streams, of one
// job or of several.
//
// Input: the stream.
// Properties: the report and the verdict both end with status 0
// (well-formed) or 1 (a problem), never with the inspector's own failure,
// and with the same status; and --check says no more and no less than the
// report: its line is the report's verdict when the stream is well-formed,
// the first problem the report lists when it is not.
//
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_support.h"
#include "inspect.h"

namespace {

// The run's status; what it printed in `text`.
int Run(const uint8_t *data, std::size_t size, bool check, std::string &text)
{
  static std::FILE *const devNull = std::fopen("/dev/null", "w");
  FUZZ_CHECK(devNull != nullptr);
  // fmemopen takes no empty buffer: an empty stream is /dev/null read.
  std::FILE *input = size == 0 ? std::fopen("/dev/null", "rb") : fmemopen(const_cast<uint8_t *>(data), size, "rb");
  FUZZ_CHECK(input != nullptr);
  char *buffer = nullptr;
  std::size_t length = 0;
  std::FILE *out = open_memstream(&buffer, &length);
  FUZZ_CHECK(out != nullptr);
  InspectOptions options;
  options.check = check;
  const int status = Inspect(options, input, out, devNull);
  std::fclose(input);
  std::fclose(out);
  text.assign(buffer, length);
  std::free(buffer);
  return status;
}

// The line after the report's "== verdict: " line: the first problem.
std::string FirstListedProblem(const std::string &report)
{
  const std::size_t verdict = report.rfind("\n== verdict: ");
  FUZZ_CHECK(verdict != std::string::npos);
  const std::size_t line = report.find('\n', verdict + 1) + 1;
  FUZZ_CHECK(report.compare(line, 2, "  ") == 0);
  return report.substr(line + 2, report.find('\n', line) - line - 2);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
  std::string report, check;
  const int status = Run(data, size, false, report);
  FUZZ_CHECK(status == kExitWellFormed || status == kExitProblem);
  FUZZ_CHECK(Run(data, size, true, check) == status);
  const std::string prefix = "standard input: ";
  FUZZ_CHECK(check.starts_with(prefix) && check.ends_with("\n"));
  const std::string said = check.substr(prefix.size(), check.size() - prefix.size() - 1);
  if (status == kExitWellFormed)
    FUZZ_CHECK(report.ends_with("\n== verdict: " + said + "\n"));
  else
    FUZZ_CHECK(FirstListedProblem(report) == said);
  return 0;
}
