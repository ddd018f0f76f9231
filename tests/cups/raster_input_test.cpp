//
// The CUPS filter's raster reader against libcups's: every kind of stream
// libcups writes, hand-written compressed lines that libcups's writer never
// makes, and streams cut off anywhere give the same headers and the same
// lines, or stop at the same line.
//
#include <cups/raster.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "raster_input.h"
#include "raster_io.h"

namespace {

using kvtest::AppendToString;

struct Page {
  unsigned width;
  unsigned height;
  cups_cspace_t space;
};

cups_page_header2_t HeaderOf(const Page &page)
{
  const bool gray = page.space == CUPS_CSPACE_SW || page.space == CUPS_CSPACE_W || page.space == CUPS_CSPACE_K;
  cups_page_header2_t h = {};
  std::snprintf(h.cupsPageSizeName, sizeof h.cupsPageSizeName, "iso_a4_210x297mm");
  h.HWResolution[0] = h.HWResolution[1] = 72;
  h.PageSize[0] = page.width;
  h.PageSize[1] = page.height;
  h.cupsWidth = page.width;
  h.cupsHeight = page.height;
  h.cupsColorSpace = page.space;
  h.cupsColorOrder = CUPS_ORDER_CHUNKED;
  h.cupsBitsPerColor = 8;
  h.cupsNumColors = gray ? 1 : 3;
  h.cupsBitsPerPixel = gray ? 8 : 24;
  h.cupsBytesPerLine = page.width * (gray ? 1 : 3);
  h.NumCopies = 1;
  return h;
}

// Line y of a page: bands of white, of repeated lines, of one-colour runs
// and of noise, so that every kind of compressed run comes out.
std::string Line(const cups_page_header2_t &h, unsigned y, unsigned seed)
{
  std::string line(h.cupsBytesPerLine, '\xff');
  const unsigned band = (y / 7 + seed) % 4;
  unsigned state = y * 2654435761u + seed;
  for (std::size_t x = 0; x < line.size(); ++x) {
    state = state * 1103515245u + 12345u;
    if (band == 1)
      line[x] = static_cast<char>((x / 40) * 37);  // runs, the same on every line of the band
    else if (band == 2)
      line[x] = static_cast<char>(state >> 16);  // noise
    else if (band == 3)
      line[x] = static_cast<char>(x % 5 == 0 ? state >> 16 : (x / 9) * 11);  // runs and literals mixed
  }
  return line;
}

std::string Written(cups_mode_t mode, const std::vector<Page> &pages)
{
  std::string out;
  cups_raster_t *raster = cupsRasterOpenIO(AppendToString, &out, mode);
  unsigned seed = 0;
  for (const Page &page : pages) {
    cups_page_header2_t h = HeaderOf(page);
    cupsRasterWriteHeader2(raster, &h);
    for (unsigned y = 0; y < page.height; ++y) {
      std::string line = Line(h, y, seed);
      cupsRasterWritePixels(raster, reinterpret_cast<unsigned char *>(line.data()), h.cupsBytesPerLine);
    }
    ++seed;
  }
  cupsRasterClose(raster);
  return out;
}

// What a reader gives: each page's header bytes and its lines, up to the
// first that does not read.
struct Decoded {
  std::vector<std::string> headers;
  std::vector<std::string> lines;
};

std::string Bytes(const cups_page_header2_t &h)
{
  return std::string(reinterpret_cast<const char *>(&h), sizeof h);
}

Decoded WithLibcups(std::string_view stream)
{
  Decoded decoded;
  cups_raster_t *raster = cupsRasterOpenIO(kvtest::ReadFromView, &stream, CUPS_RASTER_READ);
  cups_page_header2_t h;
  while (raster != nullptr && cupsRasterReadHeader2(raster, &h)) {
    decoded.headers.push_back(Bytes(h));
    std::string line(h.cupsBytesPerLine, '\0');
    unsigned y = 0;
    for (; y < h.cupsHeight; ++y) {
      if (cupsRasterReadPixels(raster, reinterpret_cast<unsigned char *>(line.data()), h.cupsBytesPerLine) !=
          h.cupsBytesPerLine)
        break;
      decoded.lines.push_back(line);
    }
    if (y < h.cupsHeight)
      break;
  }
  if (raster != nullptr)
    cupsRasterClose(raster);
  return decoded;
}

Decoded WithRasterInput(int fd)
{
  Decoded decoded;
  RasterInput input(fd);
  cups_page_header2_t h;
  if (!input.Open())
    return decoded;
  while (input.NextPage(h)) {
    decoded.headers.push_back(Bytes(h));
    std::string line(h.cupsBytesPerLine, '\0');
    unsigned y = 0;
    for (; y < h.cupsHeight; ++y) {
      if (!input.ReadLine(reinterpret_cast<unsigned char *>(line.data()), h.cupsBytesPerLine))
        break;
      decoded.lines.push_back(line);
    }
    if (y < h.cupsHeight)
      break;
  }
  return decoded;
}

// The stream from a file, as a spooled job's document.
Decoded FromFile(std::string_view stream)
{
  const int fd = memfd_create("raster", MFD_CLOEXEC);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, stream.data(), stream.size()), static_cast<ssize_t>(stream.size()));
  lseek(fd, 0, SEEK_SET);
  Decoded decoded = WithRasterInput(fd);
  close(fd);
  return decoded;
}

// The stream through a pipe, as from the rasterizer: reads end anywhere.
Decoded FromPipe(std::string_view stream)
{
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  std::thread writer([&] {
    for (std::size_t at = 0; at < stream.size();) {
      const std::size_t piece = std::min<std::size_t>(stream.size() - at, 1 + at % 70000);
      const ssize_t wrote = write(fds[1], stream.data() + at, piece);
      if (wrote <= 0)
        break;
      at += static_cast<std::size_t>(wrote);
    }
    close(fds[1]);
  });
  Decoded decoded = WithRasterInput(fds[0]);
  close(fds[0]);
  writer.join();
  return decoded;
}

void ExpectSame(const Decoded &expected, const Decoded &got, const std::string &what)
{
  ASSERT_EQ(got.headers.size(), expected.headers.size()) << what;
  for (std::size_t i = 0; i < expected.headers.size(); ++i)
    EXPECT_TRUE(got.headers[i] == expected.headers[i]) << what << ": header of page " << i + 1;
  ASSERT_EQ(got.lines.size(), expected.lines.size()) << what;
  for (std::size_t i = 0; i < expected.lines.size(); ++i)
    ASSERT_TRUE(got.lines[i] == expected.lines[i]) << what << ": line " << i;
}

struct StreamKind {
  const char *name;
  cups_mode_t mode;
};

constexpr StreamKind kKinds[] = {
    {"PWG Raster", CUPS_RASTER_WRITE_PWG},
    {"CUPS Raster v2 (compressed)", CUPS_RASTER_WRITE_COMPRESSED},
    {"CUPS Raster v3", CUPS_RASTER_WRITE},
    {"Apple raster", CUPS_RASTER_WRITE_APPLE},
};

// Pages of both kinds the filter prints, one larger than the 1 MiB read
// ahead, and a page of one pixel.
const std::vector<Page> kPages = {
    {1200, 400, CUPS_CSPACE_SRGB}, {333, 57, CUPS_CSPACE_SW}, {1, 1, CUPS_CSPACE_SRGB}, {97, 31, CUPS_CSPACE_RGB}};

TEST(RasterInput, ReadsEveryKindOfStreamAsLibcupsDoes)
{
  for (const StreamKind &kind : kKinds) {
    const std::string stream = Written(kind.mode, kPages);
    const Decoded expected = WithLibcups(stream);
    ASSERT_EQ(expected.headers.size(), kPages.size()) << kind.name;
    ExpectSame(expected, FromFile(stream), std::string(kind.name) + " from a file");
    ExpectSame(expected, FromPipe(stream), std::string(kind.name) + " through a pipe");
  }
  // Version 1 (RaSt), which libcups reads but no longer writes: the short
  // header, then the lines as they are.
  const std::string v3 = Written(CUPS_RASTER_WRITE, {{64, 9, CUPS_CSPACE_SRGB}, {5, 3, CUPS_CSPACE_SW}});
  uint32_t sync = CUPS_RASTER_SYNCv1;
  std::string v1(reinterpret_cast<const char *>(&sync), sizeof sync);
  std::size_t at = 4;
  for (const Page &page : std::vector<Page>{{64, 9, CUPS_CSPACE_SRGB}, {5, 3, CUPS_CSPACE_SW}}) {
    const std::size_t lines = static_cast<std::size_t>(HeaderOf(page).cupsBytesPerLine) * page.height;
    v1 += v3.substr(at, sizeof(cups_page_header_t));
    v1 += v3.substr(at + sizeof(cups_page_header2_t), lines);
    at += sizeof(cups_page_header2_t) + lines;
  }
  const Decoded expected = WithLibcups(v1);
  ASSERT_EQ(expected.headers.size(), 2u);
  ExpectSame(expected, FromFile(v1), "CUPS Raster v1");
}

// Compressed lines libcups's writer does not make but other rasterizers
// may: white to the end of the line, runs past the line's end, a line
// repeated past the page's end, white in a space whose white is zero.
TEST(RasterInput, HandWrittenCompressedLinesReadAsLibcupsReadsThem)
{
  struct Case {
    const char *name;
    Page page;
    std::string lines;  // the page's compressed lines
  };
  const std::string pixel = "\x10\x20\x30";
  const Case cases[] = {
      {"clear to the end of an RGB line", {8, 2, CUPS_CSPACE_SRGB},
       "\x00\x01" + pixel + "\x80" + std::string("\x00\xff", 2) + pixel + pixel + "\x80"},
      {"clear in black, whose white is zero", {6, 1, CUPS_CSPACE_K}, std::string("\x00\x02\x44\x80", 4)},
      {"a repeat run past the line's end", {4, 2, CUPS_CSPACE_SW}, std::string("\x00\x7f\x55\x00\x01\x11\x02\x22", 8)},
      {"a literal run past the line's end", {3, 2, CUPS_CSPACE_SRGB},
       std::string("\x00\x81", 2) + std::string(9, '\x42') + std::string("\x00\x02", 2) + pixel},
      {"a line repeated past the page's end", {2, 3, CUPS_CSPACE_SW}, std::string("\x09\x01\x77", 3)},
  };
  for (const Case &c : cases) {
    // libcups writes the header; the lines are the case's own.
    std::string stream;
    cups_page_header2_t h = HeaderOf(c.page);
    cups_raster_t *raster = cupsRasterOpenIO(AppendToString, &stream, CUPS_RASTER_WRITE_PWG);
    cupsRasterWriteHeader2(raster, &h);
    cupsRasterClose(raster);
    stream += c.lines;
    // A second page after it shows where the reader stopped in the stream.
    stream += Written(CUPS_RASTER_WRITE_PWG, {{5, 2, CUPS_CSPACE_SW}}).substr(4);
    const Decoded expected = WithLibcups(stream);
    ExpectSame(expected, FromFile(stream), c.name);
  }
}

TEST(RasterInput, StreamsCutOffAnywhereStopAtTheSameLine)
{
  for (const StreamKind &kind : kKinds) {
    const std::string stream = Written(kind.mode, {{61, 13, CUPS_CSPACE_SRGB}, {17, 40, CUPS_CSPACE_SW}});
    for (std::size_t length = 0; length < stream.size(); length += 1 + length / 23) {
      const std::string_view cut(stream.data(), length);
      ExpectSame(WithLibcups(cut), FromFile(cut), std::string(kind.name) + " cut at " + std::to_string(length));
    }
  }
}

TEST(RasterInput, AnEmptyInputIsToldFromOneThatIsNoRaster)
{
  for (const std::string &stream : {std::string(), std::string("%PDF-1.7\n")}) {
    const int fd = memfd_create("raster", MFD_CLOEXEC);
    ASSERT_EQ(write(fd, stream.data(), stream.size()), static_cast<ssize_t>(stream.size()));
    lseek(fd, 0, SEEK_SET);
    RasterInput input(fd);
    EXPECT_FALSE(input.Open());
    EXPECT_EQ(input.Empty(), stream.empty());
    close(fd);
  }
}

}  // namespace
