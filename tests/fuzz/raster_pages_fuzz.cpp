//
// Fuzz target: the CUPS filter's raster pages, read with libcups from
// arbitrary bytes and placed on a printer page of 40 x 57 pixels, page after
// page, as the job loop of rastertokv does.
//
// Properties: a page that reads fills the printer's page; pixels outside the raster's placement are white; a
// gray page gives gray pixels; nothing crashes or reads out of bounds
// (under the sanitizers) whatever the header says. The filter's own line
// decoder gives libcups's headers and lines, and stops where libcups stops,
// on every page the filter prints.
//
// Pages larger than 1 MiB of raster are skipped (the run would only take
// long: every line is read either way).
//
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "raster_pages.h"

namespace {

constexpr PixelSize kPage = {40, 57};
constexpr unsigned long long kLargestRaster = 1024ull * 1024;

// The pixel (x, y) of the page.
std::string Pixel(const std::vector<uint8_t> &page, int x, int y)
{
  const std::size_t at = (static_cast<std::size_t>(y) * kPage.width + x) * 3;
  return std::string(page.begin() + static_cast<std::ptrdiff_t>(at), page.begin() + static_cast<std::ptrdiff_t>(at + 3));
}

struct Bytes {
  const uint8_t *data;
  std::size_t size;
  std::size_t at = 0;
};

ssize_t ReadBytes(void *context, unsigned char *buffer, size_t length)
{
  auto *bytes = static_cast<Bytes *>(context);
  const std::size_t count = std::min(length, bytes->size - bytes->at);
  std::memcpy(buffer, bytes->data + bytes->at, count);
  bytes->at += count;
  return static_cast<ssize_t>(count);
}

// A header as the bytes it is made of: both readers parse the same bytes,
// so even a NaN among its numbers comes out the same.
std::array<unsigned char, sizeof(cups_page_header2_t)> HeaderBytes(const cups_page_header2_t &header)
{
  std::array<unsigned char, sizeof header> bytes{};
  std::memcpy(bytes.data(), &header, sizeof header);
  return bytes;
}

// The same stream read by libcups and by RasterInput, page by page and line
// by line, up to the first page the filter would not print.
void CompareWithLibcups(int fd, const uint8_t *data, std::size_t size)
{
  FUZZ_CHECK(lseek(fd, 0, SEEK_SET) == 0);
  Bytes bytes{data, size};
  cups_raster_t *raster = cupsRasterOpenIO(ReadBytes, &bytes, CUPS_RASTER_READ);
  RasterInput input(fd);
  FUZZ_CHECK(input.Open() == (raster != nullptr));
  if (raster == nullptr)
    return;
  for (;;) {
    cups_page_header2_t expected;
    cups_page_header2_t got;
    const bool more = cupsRasterReadHeader2(raster, &expected) != 0;
    FUZZ_CHECK(input.NextPage(got) == more);
    if (!more)
      break;
    FUZZ_CHECK(HeaderBytes(expected) == HeaderBytes(got));
    const unsigned long long rasterBytes =
        static_cast<unsigned long long>(got.cupsBytesPerLine) * got.cupsHeight;
    if (!UnconvertibleRaster(got).empty() || rasterBytes > kLargestRaster)
      break;
    std::vector<unsigned char> a(got.cupsBytesPerLine), b(got.cupsBytesPerLine);
    bool whole = true;
    for (unsigned y = 0; y < got.cupsHeight && whole; ++y) {
      whole = cupsRasterReadPixels(raster, a.data(), got.cupsBytesPerLine) == got.cupsBytesPerLine;
      FUZZ_CHECK(input.ReadLine(b.data(), got.cupsBytesPerLine) == whole);
      FUZZ_CHECK(!whole || a == b);
    }
    if (!whole)
      break;
  }
  cupsRasterClose(raster);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
  const int fd = memfd_create("raster", MFD_CLOEXEC);
  FUZZ_CHECK(fd >= 0);
  FUZZ_CHECK(write(fd, data, size) == static_cast<ssize_t>(size));
  FUZZ_CHECK(lseek(fd, 0, SEEK_SET) == 0);
  {
    RasterInput input(fd);
    cups_page_header2_t header;
    const bool opened = input.Open();
    while (opened && input.NextPage(header)) {
      const unsigned long long rasterBytes =
          static_cast<unsigned long long>(header.cupsBytesPerLine) * header.cupsHeight;
      if (!UnconvertibleRaster(header).empty() || rasterBytes > kLargestRaster)
        break;
      const PagePlacement placement = PlaceOnPage(header, kPage);
      // Not white to start with: a pixel outside the raster left unset shows.
      std::vector<uint8_t> page(PageBytes(kPage), 0x5A);
      if (!ReadRasterPage(input, header, placement, page))
        break;
      // Known to be one of the accepted spaces once the page is converted.
      const bool gray = header.cupsColorSpace == CUPS_CSPACE_W || header.cupsColorSpace == CUPS_CSPACE_SW;
      for (int y = 0; y < kPage.height; ++y) {
        for (int x = 0; x < kPage.width; ++x) {
          const std::string px = Pixel(page, x, y);
          const long long rx = static_cast<long long>(x) - placement.left;
          const long long ry = static_cast<long long>(y) - placement.top;
          if (rx < 0 || ry < 0 || rx >= header.cupsWidth || ry >= header.cupsHeight)
            FUZZ_CHECK(px == "\xff\xff\xff");
          else if (gray)
            FUZZ_CHECK(px[0] == px[1] && px[1] == px[2]);
        }
      }
    }
  }
  CompareWithLibcups(fd, data, size);
  close(fd);
  return 0;
}
