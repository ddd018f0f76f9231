//
// Fuzz target: the paperinf reader on arbitrary file contents.
//
// Input: byte 0 selects the page size (its low five bits: 0 to 24 one of
// the 25 sizes, the rest no selection), the other bytes are the file.
// Properties: the result is 0, ERR_PAPERINF_FORMAT or ERR_PAPER_NOT_FOUND,
// the latter two naming the key; on 0 the raster has at least one pixel and
// one line, otherwise nothing is set; the filter's printing reader gives the
// same answer.
//
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "model_readers.h"
#include "paper_geometry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
  static const std::string path = kvfuzz::ScratchDir() + "/paperinf";
  if (size == 0)
    return 0;

  RestoreCompiledInSettings();
  kvfuzz::SelectPageSize(data[0]);
  kvfuzz::WriteFile(path, {reinterpret_cast<const char *>(data) + 1, size - 1});

  const std::string_view key = SelectedPageSizeKey(g_rcInfo);
  const PaperInfRead read = ReadPaperInfEntry(path.c_str(), key);
  const int rc = read.status.code;
  FUZZ_CHECK(rc == 0 || rc == ERR_PAPERINF_FORMAT || rc == ERR_PAPER_NOT_FOUND);
  if (rc == 0) {
    FUZZ_CHECK(read.size.pixelWidth > 0 && read.size.pixelHeight > 0);
    FUZZ_CHECK(!read.status.subject);
  } else {
    FUZZ_CHECK(read.size.pixelWidth == 0 && read.size.pixelHeight == 0);
    FUZZ_CHECK(read.status.subject == key);
  }

  JobSettings settings{};
  FUZZ_CHECK(ReadPaperInf(path.c_str(), settings) == rc);
  FUZZ_CHECK(settings.pixelWidth == read.size.pixelWidth && settings.pixelHeight == read.size.pixelHeight);
  return 0;
}
