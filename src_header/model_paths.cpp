//
// Where a model's files are, and what a model name may be.
//
#include "kvfiletool.h"

#include <algorithm>
#include <cstdlib>

// Builds the paths of a model's files and checks model names. The rc and capability paths go
// through ModelFilePath, which asks ModelRoot afresh, so a changed KV_PRINTERS_DIR counts from the
// next call. CheckModelName is a separate step: the path functions join the name as given.
std::string ModelRoot()
{
  const char *root = std::getenv("KV_PRINTERS_DIR");
  return root != nullptr && *root != '\0' ? std::string(root) : std::string("/opt/korvane/Printers");
}

std::string ModelFilePath(std::string_view model, std::string_view file)
{
  std::string path = ModelRoot();
  path += '/';
  path += model;
  path += "/inf/";
  path += file;
  return path;
}

std::string ModelRcFilePath(std::string_view model)
{
  // Model "X1" gives "<root>/X1/inf/kvX1rc".
  return ModelFilePath(model, "kv" + std::string(model) + "rc");
}

std::string ModelCapabilityFilePath(std::string_view model)
{
  return ModelFilePath(model, "kv" + std::string(model) + "func");
}

ModelNameCheck CheckModelName(std::string_view name)
{
  if (name.empty())
    return ModelNameCheck::kEmpty;
  if (name.size() > KV_NAME_BUFFER_SIZE - 1)
    return ModelNameCheck::kTooLong;
  // Explicit ranges keep the answer independent of the locale.
  const bool safe = std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           c == '.' || c == '_' || c == '+' || c == '-';
  });
  return safe ? ModelNameCheck::kValid : ModelNameCheck::kUnsafeCharacter;
}
