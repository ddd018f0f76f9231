//
// Fuzz target: the model's ImagingArea and PaperDimension readers on
// arbitrary file contents, in a scratch model root.
//
// Input: byte 0 selects the page size (low five bits, as for paperinf); its
// bit 5 leaves ImagingArea out, bit 6 PaperDimension. The other bytes up to
// the first zero byte are ImagingArea, the rest PaperDimension.
// Properties: the result is one of the documented codes; a missing file is
// ERR_OPEN_FILE; the paper size is set only on success.
//
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <unistd.h>

#include "fuzz_support.h"
#include "paper_geometry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
  static const std::string inf = kvfuzz::MakeScratchModel("F");
  if (size == 0)
    return 0;

  const std::string_view rest(reinterpret_cast<const char *>(data) + 1, size - 1);
  const std::size_t split = std::min(rest.find('\0'), rest.size());
  const bool withImaging = (data[0] & 0x20) == 0;
  const bool withDimension = (data[0] & 0x40) == 0;
  const std::string imagingPath = inf + "/ImagingArea";
  const std::string dimensionPath = inf + "/PaperDimension";
  unlink(imagingPath.c_str());
  unlink(dimensionPath.c_str());
  if (withImaging)
    kvfuzz::WriteFile(imagingPath, rest.substr(0, split));
  if (withDimension)
    kvfuzz::WriteFile(dimensionPath, rest.substr(std::min(split + 1, rest.size())));

  RestoreCompiledInSettings();
  std::strcpy(g_rcInfo.szPrinterName, "F");
  kvfuzz::SelectPageSize(data[0]);

  JobSettings settings{};
  const int rc = ReadPaperGeometry(settings, g_rcInfo);
  FUZZ_CHECK(rc == 0 || rc == ERR_OPEN_FILE || rc == ERR_PAPER_NOT_FOUND ||
             rc == ERR_IMAGING_AREA_FORMAT || rc == ERR_PAPER_DIMENSION_FORMAT);
  if (!withImaging)
    FUZZ_CHECK(rc == ERR_OPEN_FILE);
  if (withImaging && !withDimension)
    FUZZ_CHECK(rc == ERR_OPEN_FILE || rc == ERR_IMAGING_AREA_FORMAT);
  if (rc != 0 || !withDimension)
    FUZZ_CHECK(settings.paperWidth == 0 && settings.paperHeight == 0);
  return 0;
}
