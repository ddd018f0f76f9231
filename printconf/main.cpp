//
// kvprintconf: lists, validates and changes a printer model's settings. One
// copy is installed per model as kvprintconf_<model>; the model comes from
// the name the program was started under.
//
#include <cstdio>
#include <exception>

#include "kvfiletool.h"
#include "run_printconf.h"

int main(int argc, char **argv)
{
  // Nothing may leave the tool as an abort: a failure the run did not foresee
  // (no memory for a path, say) still ends with a message and an error status.
  try {
    return RunPrintConf(argc, argv);
  } catch (const std::exception &error) {
    std::fprintf(stderr, "Error: %s !!\n", error.what());
  } catch (...) {
    std::fputs("Error: unknown failure !!\n", stderr);
  }
  return ReportError(ERR_EXCEPTION, nullptr);
}
