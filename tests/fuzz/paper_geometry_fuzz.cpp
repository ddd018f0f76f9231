//
// Fuzz target: the model's ImagingArea and PaperDimension readers on
// arbitrary file contents, in a scratch model root.
//
// Input: byte 0 selects the page size (low five bits, as for paperinf); its
// bit 5 leaves ImagingArea out, bit 6 PaperDimension. The other bytes up to
// the first zero byte are ImagingArea, the rest PaperDimension.
// Properties: the result is one of the documented codes; a missing file is
// ERR_OPEN_FILE; the paper size is set only on success; the listing of each
// file's entries finds the same first line of the key as the filter's lookup,
// and every number's low 16 bits are those of its value.
//
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <unistd.h>

#include "fuzz_support.h"
#include "model_readers.h"

namespace {

void CheckListingAgrees(const std::string &path, std::string_view key, std::size_t count)
{
  const PaperFileRead file = ReadPaperFile(path.c_str());
  const PaperEntryRead found = FindPaperFileEntry(path.c_str(), key, count);
  FUZZ_CHECK(file.status.code == found.status.code);
  if (!file.status.ok())
    return;
  PaperEntryMatch match = PaperEntryMatch::kOtherKey;
  for (const PaperFileEntry &entry : file.entries) {
    FUZZ_CHECK(!entry.name.empty());
    for (const PaperFileNumber &number : entry.numbers) {
      const int64_t limit = int64_t{1} << 40;
      FUZZ_CHECK(number.value >= -limit && number.value <= limit);
      if (number.value != limit && number.value != -limit)
        FUZZ_CHECK(number.bits16 == static_cast<int16_t>(static_cast<uint16_t>(number.value & 0xFFFF)));
    }
    match = MatchPaperEntry(entry, key, count);
    if (match != PaperEntryMatch::kOtherKey) {
      FUZZ_CHECK(found.entry.name == entry.name && found.entry.numbers.size() == entry.numbers.size());
      break;
    }
  }
  FUZZ_CHECK(match == found.match);
}

}  // namespace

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
  kvfuzz::SelectPageSize(data[0]);
  const std::string_view key = SelectedPageSizeKey(g_rcInfo);

  const PaperSizeRead read = ReadPaperSize("F", key);
  const int rc = read.status.code;
  FUZZ_CHECK(rc == 0 || rc == ERR_OPEN_FILE || rc == ERR_PAPER_NOT_FOUND ||
             rc == ERR_IMAGING_AREA_FORMAT || rc == ERR_PAPER_DIMENSION_FORMAT);
  if (!withImaging)
    FUZZ_CHECK(rc == ERR_OPEN_FILE && read.status.subject == imagingPath);
  if (withImaging && !withDimension)
    FUZZ_CHECK(rc == ERR_OPEN_FILE || rc == ERR_IMAGING_AREA_FORMAT);
  if (rc != 0 || !withDimension)
    FUZZ_CHECK(read.paperWidth == 0 && read.paperHeight == 0);
  if (rc == ERR_PAPER_NOT_FOUND || rc == ERR_PAPER_DIMENSION_FORMAT)
    FUZZ_CHECK(read.status.subject == key);

  if (withImaging)
    CheckListingAgrees(imagingPath, key, 4);
  if (withDimension)
    CheckListingAgrees(dimensionPath, key, 2);
  return 0;
}
