//
// kvinspect: reads a printer stream (PJL job header, gzip member of PWG
// Raster, trailer; one job or several after one another) and says what the
// printer receives; --check gives only the verdict, --png writes the pages
// as pictures.
//
#include <cstdio>
#include <exception>
#include <span>
#include <string>

#include "command_line.h"
#include "inspect.h"

namespace {

int Run(int argc, char **argv)
{
  std::string error;
  const std::optional<CommandLine> line =
      ParseCommandLine(std::span<const char *const>(argv + 1, static_cast<std::size_t>(argc > 0 ? argc - 1 : 0)), error);
  if (!line) {
    std::fprintf(stderr, "kvinspect: %s\n%s\n", error.c_str(), kUsage);
    return kExitCannotInspect;
  }
  if (line->help) {
    std::printf("%s\n", kUsage);
    return 0;
  }
  std::FILE *input = stdin;
  if (line->file && *line->file != "-") {
    input = std::fopen(line->file->c_str(), "rb");
    if (input == nullptr) {
      std::perror(("kvinspect: cannot open " + *line->file).c_str());
      return kExitCannotInspect;
    }
  }
  const int status = Inspect(line->options, input, stdout, stderr);
  if (input != stdin)
    std::fclose(input);
  return status;
}

}  // namespace

int main(int argc, char **argv)
{
  // Nothing leaves the inspector as an abort: a failure it did not foresee
  // (no memory, say) still ends with a message and its own status.
  try {
    return Run(argc, argv);
  } catch (const std::exception &failure) {
    std::fprintf(stderr, "kvinspect: %s\n", failure.what());
  } catch (...) {
    std::fputs("kvinspect: unknown failure\n", stderr);
  }
  return kExitCannotInspect;
}
