//
// kvppdgen MODEL OUTPUT: writes the PPD of the model whose files lie under
// the model root (KV_PRINTERS_DIR, else /opt/korvane/Printers). The file is
// written beside OUTPUT and renamed onto it, so a failed run leaves no
// half-written PPD.
//
#include <unistd.h>

#include <cstdio>
#include <string>

#include "ppd_generator.h"

int main(int argc, char **argv)
{
  if (argc != 3) {
    std::fprintf(stderr, "Usage: kvppdgen MODEL OUTPUT.ppd\n");
    return 2;
  }
  std::string error;
  const std::optional<std::string> ppd = GeneratePpd(argv[1], error);
  if (!ppd) {
    std::fprintf(stderr, "kvppdgen: %s: %s\n", argv[1], error.c_str());
    return 1;
  }
  const std::string output = argv[2];
  const std::string partial = output + ".part" + std::to_string(getpid());
  std::FILE *file = std::fopen(partial.c_str(), "w");
  if (file == nullptr) {
    std::perror(("kvppdgen: " + partial).c_str());
    return 1;
  }
  const bool written = std::fwrite(ppd->data(), 1, ppd->size(), file) == ppd->size();
  if (std::fclose(file) != 0 || !written || std::rename(partial.c_str(), output.c_str()) != 0) {
    std::perror(("kvppdgen: " + output).c_str());
    std::remove(partial.c_str());
    return 1;
  }
  return 0;
}
