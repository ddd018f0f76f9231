//
// CUPS raster to PPM: placement on the printer's page, gray widened, white
// around, line by line.
//
#include "raster_pages.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <vector>

#include "child_process.h"

namespace {

constexpr std::size_t kChunkBytes = std::size_t{256} * 1024;  // bytes handed to the sink at once
constexpr unsigned kLongestLine = 64u * 1024 * 1024;  // raster line bytes accepted
constexpr double kPointsPerInch = 72.0;
constexpr double kFullPageSlack = 2.0;  // pixels: a full page off by rounding

// The header's enumerations as the numbers the stream holds: a raster may
// carry any value there, which the enumeration types cannot hold.
unsigned ColorSpaceOf(const cups_page_header2_t &header)
{
  static_assert(sizeof header.cupsColorSpace == sizeof(unsigned));
  unsigned value = 0;
  std::memcpy(&value, &header.cupsColorSpace, sizeof value);
  return value;
}

unsigned ColorOrderOf(const cups_page_header2_t &header)
{
  static_assert(sizeof header.cupsColorOrder == sizeof(unsigned));
  unsigned value = 0;
  std::memcpy(&value, &header.cupsColorOrder, sizeof value);
  return value;
}

struct SpaceName {
  unsigned space;
  const char *name;
};

constexpr SpaceName kSpaceNames[] = {
    {CUPS_CSPACE_W, "W (gray)"},     {CUPS_CSPACE_RGB, "RGB"},
    {CUPS_CSPACE_RGBA, "RGBA"},      {CUPS_CSPACE_K, "K (black)"},
    {CUPS_CSPACE_CMY, "CMY"},        {CUPS_CSPACE_YMC, "YMC"},
    {CUPS_CSPACE_CMYK, "CMYK"},      {CUPS_CSPACE_YMCK, "YMCK"},
    {CUPS_CSPACE_KCMY, "KCMY"},      {CUPS_CSPACE_KCMYcm, "KCMYcm"},
    {CUPS_CSPACE_GMCK, "GMCK"},      {CUPS_CSPACE_GMCS, "GMCS"},
    {CUPS_CSPACE_WHITE, "White"},    {CUPS_CSPACE_GOLD, "Gold"},
    {CUPS_CSPACE_SILVER, "Silver"},  {CUPS_CSPACE_CIEXYZ, "CIE XYZ"},
    {CUPS_CSPACE_CIELab, "CIE Lab"}, {CUPS_CSPACE_RGBW, "RGBW"},
    {CUPS_CSPACE_SW, "sGray"},       {CUPS_CSPACE_SRGB, "sRGB"},
    {CUPS_CSPACE_ADOBERGB, "AdobeRGB"},
};

std::string ColorSpaceName(unsigned space)
{
  for (const SpaceName &entry : kSpaceNames) {
    if (entry.space == space)
      return entry.name;
  }
  return "colour space " + std::to_string(space);
}

bool IsGray(unsigned space)
{
  return space == CUPS_CSPACE_W || space == CUPS_CSPACE_SW;
}

bool IsRgb(unsigned space)
{
  return space == CUPS_CSPACE_RGB || space == CUPS_CSPACE_SRGB || space == CUPS_CSPACE_ADOBERGB;
}

double FullPagePixels(unsigned points, unsigned dpi)
{
  return points * static_cast<double>(dpi) / kPointsPerInch;
}

// Collects whole lines into chunks for the sink; the page header goes first.
class ChunkWriter {
 public:
  ChunkWriter(ByteSink &sink, std::string_view header) : sink_(sink)
  {
    buffer_.reserve(kChunkBytes + header.size());
    buffer_.assign(header.begin(), header.end());
  }
  bool Add(std::span<const unsigned char> line)
  {
    buffer_.insert(buffer_.end(), line.begin(), line.end());
    return buffer_.size() < kChunkBytes || Flush();
  }
  bool Flush()
  {
    const bool ok = buffer_.empty() || sink_.Write(buffer_);
    buffer_.clear();
    return ok;
  }

 private:
  ByteSink &sink_;
  std::vector<unsigned char> buffer_;
};

// One raster line onto one printer line: the overlap copied (gray widened),
// the rest white.
void PlaceLine(const unsigned char *raster, const cups_page_header2_t &header, int left,
               std::vector<unsigned char> &line)
{
  std::fill(line.begin(), line.end(), 0xFF);
  const long long width = static_cast<long long>(line.size() / 3);
  const long long first = std::max<long long>(0, left);
  const long long end = std::min<long long>(width, left + static_cast<long long>(header.cupsWidth));
  if (first >= end)
    return;
  const auto count = static_cast<std::size_t>(end - first);
  const auto from = static_cast<std::size_t>(first - left);
  unsigned char *out = line.data() + static_cast<std::size_t>(first) * 3;
  if (IsRgb(ColorSpaceOf(header))) {
    std::memcpy(out, raster + from * 3, count * 3);
    return;
  }
  const unsigned char *in = raster + from;
  for (std::size_t i = 0; i < count; ++i, out += 3)
    out[0] = out[1] = out[2] = in[i];
}

}  // namespace

RasterInput::~RasterInput()
{
  if (raster_ != nullptr)
    cupsRasterClose(raster_);
}

ssize_t RasterInput::Read(void *context, unsigned char *buffer, size_t length)
{
  auto *input = static_cast<RasterInput *>(context);
  for (;;) {
    if (!input->waiter_.WaitReadable(input->fd_))
      return -1;
    const ssize_t got = read(input->fd_, buffer, length);
    if (got > 0)
      input->bytesRead_ += static_cast<unsigned long long>(got);
    if (got >= 0 || (errno != EINTR && errno != EAGAIN))
      return got;
  }
}

bool RasterInput::Open()
{
  raster_ = cupsRasterOpenIO(Read, this, CUPS_RASTER_READ);
  return raster_ != nullptr;
}

bool RasterInput::NextPage(cups_page_header2_t &header)
{
  return cupsRasterReadHeader2(raster_, &header) != 0;
}

bool RasterInput::ReadLine(unsigned char *line, unsigned bytes)
{
  return cupsRasterReadPixels(raster_, line, bytes) == bytes;
}

std::string UnconvertibleRaster(const cups_page_header2_t &header)
{
  const unsigned space = ColorSpaceOf(header);
  const unsigned colorOrder = ColorOrderOf(header);
  const unsigned pixelBits = IsRgb(space) ? 24 : 8;
  std::string order = colorOrder == CUPS_ORDER_CHUNKED  ? "chunked"
                      : colorOrder == CUPS_ORDER_BANDED ? "banded"
                      : colorOrder == CUPS_ORDER_PLANAR ? "planar"
                                                        : "colour order " + std::to_string(colorOrder);
  std::string received = ColorSpaceName(space) + ", " + std::to_string(header.cupsBitsPerColor) +
                         " bits per colour, " + std::to_string(header.cupsBitsPerPixel) +
                         " bits per pixel, " + order;
  if ((!IsGray(space) && !IsRgb(space)) || header.cupsBitsPerColor != 8 ||
      header.cupsBitsPerPixel != pixelBits || colorOrder != CUPS_ORDER_CHUNKED)
    return received;
  if (header.cupsWidth == 0 || header.cupsHeight == 0)
    return "an empty page of " + std::to_string(header.cupsWidth) + "x" +
           std::to_string(header.cupsHeight) + " pixels";
  const unsigned long long lineBytes = static_cast<unsigned long long>(header.cupsWidth) *
                                       (pixelBits / 8);
  if (header.cupsBytesPerLine != lineBytes || lineBytes > kLongestLine)
    return std::to_string(header.cupsBytesPerLine) + " bytes per line for " +
           std::to_string(header.cupsWidth) + " pixels of " + received;
  return "";
}

std::string DescribeRaster(const cups_page_header2_t &header)
{
  return std::to_string(header.PageSize[0]) + "x" + std::to_string(header.PageSize[1]) +
         " points, " + std::to_string(header.cupsWidth) + "x" +
         std::to_string(header.cupsHeight) + " pixels at " +
         std::to_string(header.HWResolution[0]) + "x" + std::to_string(header.HWResolution[1]) +
         " dpi, " + ColorSpaceName(ColorSpaceOf(header));
}

bool ResolutionFits(const cups_page_header2_t &header, PixelSize page)
{
  // Without a page size in points there is nothing to compare.
  if (header.PageSize[0] == 0 || header.PageSize[1] == 0)
    return true;
  const auto fits = [](double pixels, int wanted) {
    return std::fabs(pixels - wanted) <= kFullPageSlack + 0.02 * wanted;
  };
  return fits(FullPagePixels(header.PageSize[0], header.HWResolution[0]), page.width) &&
         fits(FullPagePixels(header.PageSize[1], header.HWResolution[1]), page.height);
}

PagePlacement PlaceOnPage(const cups_page_header2_t &header, PixelSize page)
{
  PagePlacement placement{page, 0, 0};
  float box[4] = {header.cupsImagingBBox[0], header.cupsImagingBBox[1],
                  header.cupsImagingBBox[2], header.cupsImagingBBox[3]};
  if (box[2] <= box[0] || box[3] <= box[1]) {
    for (int i = 0; i < 4; ++i)
      box[i] = static_cast<float>(header.ImagingBoundingBox[i]);
  }
  if (box[2] <= box[0] || box[3] <= box[1] || header.PageSize[1] == 0)
    return placement;
  // A raster of the whole page (a rasterizer that ignores the imageable
  // area) keeps its position.
  const double fullWidth = FullPagePixels(header.PageSize[0], header.HWResolution[0]);
  const double fullHeight = FullPagePixels(header.PageSize[1], header.HWResolution[1]);
  if (std::fabs(header.cupsWidth - fullWidth) <= kFullPageSlack &&
      std::fabs(header.cupsHeight - fullHeight) <= kFullPageSlack)
    return placement;
  // cupsImagingBBox is left, bottom, right, top in points from the bottom
  // left corner: the raster's top line lies (page height - top) below the
  // paper's top edge.
  const double left = box[0];
  const double top = static_cast<double>(header.PageSize[1]) - box[3];
  placement.left = static_cast<int>(std::lround(left * header.HWResolution[0] / kPointsPerInch));
  placement.top = static_cast<int>(std::lround(top * header.HWResolution[1] / kPointsPerInch));
  return placement;
}

std::string PpmHeader(PixelSize page)
{
  return "P6\n" + std::to_string(page.width) + " " + std::to_string(page.height) + "\n255\n";
}

std::size_t PpmPageBytes(PixelSize page)
{
  return PpmHeader(page).size() + static_cast<std::size_t>(page.width) * page.height * 3;
}

PageResult WriteRasterPage(RasterInput &input, const cups_page_header2_t &header,
                           const PagePlacement &placement, ByteSink &sink)
{
  const PixelSize page = placement.page;
  std::vector<unsigned char> raster(header.cupsBytesPerLine);
  std::vector<unsigned char> line(static_cast<std::size_t>(page.width) * 3, 0xFF);
  ChunkWriter out(sink, PpmHeader(page));
  const long long rasterLines = header.cupsHeight;
  long long linesRead = 0;
  for (long long y = 0; y < page.height; ++y) {
    const long long wanted = y - placement.top;
    if (wanted < 0 || wanted >= rasterLines) {
      std::fill(line.begin(), line.end(), 0xFF);
    } else {
      // Lines above the page (a negative top) are read and dropped.
      while (linesRead <= wanted) {
        if (!input.ReadLine(raster.data(), header.cupsBytesPerLine))
          return PageResult::kInputFailed;
        ++linesRead;
      }
      PlaceLine(raster.data(), header, placement.left, line);
    }
    if (!out.Add(line))
      return PageResult::kOutputFailed;
  }
  if (!out.Flush())
    return PageResult::kOutputFailed;
  // Lines below the page are read too: the next page's header follows them.
  for (; linesRead < rasterLines; ++linesRead) {
    if (!input.ReadLine(raster.data(), header.cupsBytesPerLine))
      return PageResult::kInputFailed;
  }
  return PageResult::kWritten;
}

bool WriteWhitePage(PixelSize page, ByteSink &sink)
{
  const std::vector<unsigned char> line(static_cast<std::size_t>(page.width) * 3, 0xFF);
  ChunkWriter out(sink, PpmHeader(page));
  for (int y = 0; y < page.height; ++y) {
    if (!out.Add(line))
      return false;
  }
  return out.Flush();
}
