//
// Fuzz target: the CUPS filter's own handling of a job's raster, in-process
// and without rasterfilter: the first page's header checked and described,
// the page size chosen from it, the copies planned (the job's rc copy made
// and changed by the real settings tool where it must), then the job's page
// source over every later header and page, driven as the job loop drives
// it, into a page buffer of the job's size.
//
// Input: byte 0 is the job: bits 0-1 the copies (1 to 4), bit 2 Collate,
// bit 3 two-sided (KVDuplex), bit 4 KVSkipBlank, bit 5 the user's default
// page size A5 instead of A4, bit 6 the raster is the job's own document.
// The rest is the raster stream. The paperinf file gives tiny pages: A4
// 40 x 57, A5 28 x 40, Letter 42 x 55 (about 5 dpi).
//
// Properties: a job that is refused goes no further; a prepared job's page
// is one of the paperinf sizes; every page the source gives fills the
// whole buffer; the source ends done or on bad input, never on a failed
// spool; nothing stays in the temporary folder.
//
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "filter_job.h"
#include "fuzz_support.h"
#include "job_pages.h"
#include "raster_pages.h"

namespace {

constexpr const char *kModel = "Sample";
constexpr std::size_t kJobBytes = 1;
constexpr PixelSize kSizes[] = {{40, 57}, {28, 40}, {42, 55}};

struct Scratch {
  ModelFiles files;
  std::string rcTemplate;  // the Sample model's rc file
  std::string tmp;         // TMPDIR: the job's folder goes here, and with the job
};

const Scratch &Setup()
{
  static const Scratch scratch = [] {
    Scratch s;
    const std::string inf = kvfuzz::MakeScratchModel(kModel);
    const std::string source = std::string(KV_SAMPLE_MODEL_DIR) + "/inf/";
    std::string text;
    FUZZ_CHECK(kvfuzz::ReadFile(source + "kvSamplefunc", text));
    kvfuzz::WriteFile(inf + "/kvSamplefunc", text);
    FUZZ_CHECK(kvfuzz::ReadFile(source + "kvSamplerc", s.rcTemplate));
    kvfuzz::WriteFile(inf + "/kvSamplerc", s.rcTemplate);
    kvfuzz::WriteFile(inf + "/paperinf600", "PAPERINF Sample 600 DPI\nA4: 40 57\nA5: 28 40\nLetter: 42 55\n");
    // The settings tool, under the name the filter runs it by.
    const std::string bin = kvfuzz::ScratchDir() + "/bin";
    std::filesystem::create_directory(bin);
    std::filesystem::create_symlink(KV_PRINTCONF_PROGRAM, bin + "/kvprintconf_" + kModel);
    setenv("KV_BIN_DIR", bin.c_str(), 1);
    s.tmp = kvfuzz::ScratchDir() + "/tmp";
    std::filesystem::create_directory(s.tmp);
    setenv("TMPDIR", s.tmp.c_str(), 1);
    const std::optional<ModelFiles> files = FindModelFiles(kModel);
    FUZZ_CHECK(files.has_value());
    s.files = *files;
    return s;
  }();
  return scratch;
}

// The model's rc file with `key` set to `value`.
void SetDefault(std::string &rc, const std::string &key, const std::string &value)
{
  const std::size_t at = rc.find("\n" + key + "=");
  FUZZ_CHECK(at != std::string::npos);
  const std::size_t start = at + key.size() + 2;
  rc.replace(start, rc.find('\n', start) - start, value);
}

// Drives the source as the job loop does: a header, then the page's
// pixels. True when it ended at the end of the document, false on bad input.
bool DrivePages(const PageSource &source, PixelSize page)
{
  std::vector<uint8_t> buffer(PageBytes(page));
  for (;;) {
    const int header = source.nextPage(source.context);
    FUZZ_CHECK(header == 0 || header == 1);
    if (header == 1)
      return true;
    const ssize_t filled = source.fillPage(source.context, buffer);
    FUZZ_CHECK(filled == -1 || filled == static_cast<ssize_t>(buffer.size()));
    if (filled == -1)
      return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
  const Scratch &scratch = Setup();
  if (size < kJobBytes)
    return 0;
  const uint8_t flags = data[0];
  const int copies = 1 + (flags & 3);
  const bool collate = (flags & 4) != 0;
  const bool duplex = (flags & 8) != 0;
  // The defaults as the plan will want them, so that the settings tool runs
  // only for what the raster itself changes.
  std::string rc = scratch.rcTemplate;
  SetDefault(rc, "Collate", collate ? "ON" : "OFF");
  SetDefault(rc, "KVDuplex", duplex ? "DuplexNoTumble" : "None");
  SetDefault(rc, "KVSkipBlank", (flags & 16) != 0 && !(duplex && copies > 1) ? "ON" : "OFF");
  SetDefault(rc, "PageSize", (flags & 32) != 0 ? "A5" : "A4");
  SetDefault(rc, "Copies", !collate && !duplex ? std::to_string(copies) : "1");
  kvfuzz::WriteFile(scratch.files.rc, rc);

  const int fd = memfd_create("raster", MFD_CLOEXEC);
  FUZZ_CHECK(fd >= 0);
  FUZZ_CHECK(write(fd, data + kJobBytes, size - kJobBytes) == static_cast<ssize_t>(size - kJobBytes));
  FUZZ_CHECK(lseek(fd, 0, SEEK_SET) == 0);
  {
    RasterInput input(fd);
    cups_page_header2_t first;
    if (input.Open() && input.NextPage(first)) {
      JobOptions job;
      job.copies = copies;
      job.rasterIsDocument = (flags & 64) != 0;
      JobFolder folder;
      FUZZ_CHECK(folder.Create());
      JobRcFile jobRc(kModel, ProgramPath(std::string("kvprintconf_") + kModel));
      FUZZ_CHECK(jobRc.Create(scratch.files.rc, scratch.files.function, folder));
      if (const std::optional<PreparedJob> prepared = PrepareJob(jobRc, job, first, scratch.files)) {
        const PixelSize page = prepared->page;
        bool known = false;
        for (const PixelSize &size : kSizes)
          known = known || (size.width == page.width && size.height == page.height);
        FUZZ_CHECK(known);
        FUZZ_CHECK(prepared->plan.copies >= 1 && prepared->plan.copies <= copies);
        JobPages pages(input, first, page, prepared->plan, folder);
        // A source that gives a page up has said why, as a failure of its pages.
        FUZZ_CHECK(DrivePages(pages.Source(), page) || pages.Failed());
      }
    }
  }
  close(fd);
  FUZZ_CHECK(kvfuzz::ListDir(scratch.tmp).empty());
  return 0;
}
