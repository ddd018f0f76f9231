//
// korvane: the CUPS driver program (installed in $(cups-config --serverbin)/driver/).
// cups-driverd runs it as
//   korvane list             one line per model under the model root, for lpinfo -m
//   korvane cat PPD-NAME     the PPD of that model, made from its current files
// so a new queue always gets the model's current defaults (kvprintconf_<model>
// changes them) and every model folder is offered without a PPD to install.
//
#include <cstdio>
#include <string>
#include <string_view>

#include "ppd_generator.h"

namespace {

// A list line as cups-driverd reads it: "name" language "make"
// "make-and-model" "device-id".
void PrintListing(std::string_view model)
{
  const ModelListing listing = ListingOf(model);
  std::printf("\"%s\" en \"%s\" \"%s\" \"%s\"\n", PpdName(model).c_str(), listing.make.c_str(),
              listing.makeAndModel.c_str(), listing.deviceId.c_str());
}

int List()
{
  for (const std::string &model : ModelsUnderRoot()) {
    // Only models whose files make a PPD are offered: a queue made from a
    // listed name must work.
    std::string error;
    if (GeneratePpd(model, error))
      PrintListing(model);
    else
      std::fprintf(stderr, "ERROR: %s: model %s is not offered: %s\n", kDriverProgramName.data(),
                   model.c_str(), error.c_str());
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}

int Cat(std::string_view ppdName)
{
  const std::optional<std::string> model = ModelOfPpdName(ppdName);
  if (!model) {
    std::fprintf(stderr, "ERROR: %s: no such PPD \"%.*s\" (the names are %s)\n", kDriverProgramName.data(),
                 static_cast<int>(ppdName.size()), ppdName.data(), PpdName("<model>").c_str());
    return 1;
  }
  std::string error;
  const std::optional<std::string> ppd = GeneratePpd(*model, error);
  if (!ppd) {
    std::fprintf(stderr, "ERROR: %s: model %s: %s\n", kDriverProgramName.data(), model->c_str(), error.c_str());
    return 1;
  }
  const bool written = std::fwrite(ppd->data(), 1, ppd->size(), stdout) == ppd->size();
  return std::fflush(stdout) == 0 && written ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv)
{
  const std::string_view command = argc > 1 ? argv[1] : "";
  if (argc == 2 && command == "list")
    return List();
  if (argc == 3 && command == "cat")
    return Cat(argv[2]);
  std::fprintf(stderr, "Usage: %s list\n       %s cat PPD-NAME\n", kDriverProgramName.data(),
               kDriverProgramName.data());
  return 1;
}
