//
// Fuzz target: the whole job loop in-process, with the real encoder and
// spool, on arbitrary input bytes.
//
// Input: bytes 0 and 1 give the page width (1 to 300 pixels), byte 2 the
// height (1 to 24 lines), byte 3 the job: bits 0-1 the colour mode code,
// bits 2-3 the copies (0 to 3), bit 4 collate, bit 5 blank-page skipping.
// The rest is the job's input: PPM pages.
// Properties: the result is 0 or 1; no page file and no copies file is left
// behind; memory is released (the leak check of the sanitizer builds).
//
#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_support.h"
#include "job_loop.h"

namespace {

constexpr std::size_t kJobBytes = 4;

// The page files of this process, whatever their number.
std::size_t CountPageFiles()
{
  const std::string pattern = "/tmp/ec_tmppage_" + std::to_string(getpid()) + "_*";
  glob_t found = {};
  const std::size_t count = glob(pattern.c_str(), 0, nullptr, &found) == 0 ? found.gl_pathc : 0;
  globfree(&found);
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
  // Copies files go to TMPDIR: a folder of their own, so a left-over one shows.
  static const std::string copiesDir = [] {
    std::string dir = kvfuzz::ScratchDir() + "/copies";
    FUZZ_CHECK(mkdir(dir.c_str(), 0700) == 0);
    setenv("TMPDIR", dir.c_str(), 1);
    kvfuzz::SendStdoutToDevNull();
    return dir;
  }();
  if (size < kJobBytes)
    return 0;

  RestoreCompiledInSettings();
  const uint8_t flags = data[3];
  FUZZ_CHECK(SetListParam(ROW_SKIP_BLANK, (flags & 0x20) != 0 ? "ON" : "OFF", &g_rcInfo, 0) == 0);

  JobSettings settings{};
  settings.pixelWidth = static_cast<int16_t>(1 + (data[0] | data[1] << 8) % 300);
  settings.pixelHeight = static_cast<int16_t>(1 + data[2] % 24);
  settings.bytesPerLine = settings.pixelWidth * 3;
  settings.paperWidth = 595;
  settings.paperHeight = 842;
  settings.pageSizeCode = 9;
  settings.resolutionCode = 2;
  settings.colorModeCode = static_cast<int16_t>(flags & 3);
  settings.copies = static_cast<int16_t>((flags >> 2) & 3);
  settings.collateCode = static_cast<int16_t>((flags >> 4) & 1);
  settings.input = fmemopen(const_cast<uint8_t *>(data + kJobBytes), size - kJobBytes, "rb");
  FUZZ_CHECK(settings.input != nullptr);

  const int result = RunJob(settings);
  std::fclose(settings.input);

  FUZZ_CHECK(result == 0 || result == 1);
  FUZZ_CHECK(CountPageFiles() == 0);
  FUZZ_CHECK(kvfuzz::ListDir(copiesDir).empty());
  return 0;
}
