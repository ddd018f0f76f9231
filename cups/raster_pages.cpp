//
// Raster pages into the job loop's page buffer: placement on the printer's
// page, gray widened, white around.
//
#include "raster_pages.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

constexpr unsigned kLongestLine = 64u * 1024 * 1024;  // raster line bytes accepted
constexpr double kPointsPerInch = 72.0;
constexpr double kFullPageSlack = 2.0;  // pixels: a full page off by rounding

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

// The part of a printer line a raster line covers, in pixels.
struct LineOverlap {
  std::size_t first;  // first printer pixel covered
  std::size_t count;  // pixels covered (0: none)
  std::size_t from;   // the raster pixel that lands on `first`
};

LineOverlap Overlap(const cups_page_header2_t &header, int left, int width)
{
  const long long first = std::max<long long>(0, left);
  const long long end = std::min<long long>(width, left + static_cast<long long>(header.cupsWidth));
  if (first >= end)
    return {0, 0, 0};
  return {static_cast<std::size_t>(first), static_cast<std::size_t>(end - first),
          static_cast<std::size_t>(first - left)};
}

// One raster line onto one printer line whose white around the overlap is
// set already: the overlap copied, gray widened.
void PlaceLine(const unsigned char *raster, bool rgb, const LineOverlap &overlap, uint8_t *line)
{
  uint8_t *out = line + overlap.first * 3;
  if (rgb) {
    std::memcpy(out, raster + overlap.from * 3, overlap.count * 3);
    return;
  }
  const unsigned char *in = raster + overlap.from;
  for (std::size_t i = 0; i < overlap.count; ++i, out += 3)
    out[0] = out[1] = out[2] = in[i];
}

}  // namespace

std::string UnconvertibleRaster(const cups_page_header2_t &header)
{
  const unsigned space = RasterEnumValue(header.cupsColorSpace);
  const unsigned colorOrder = RasterEnumValue(header.cupsColorOrder);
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
         " dpi, " + ColorSpaceName(RasterEnumValue(header.cupsColorSpace));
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

std::size_t PageBytes(PixelSize page)
{
  return static_cast<std::size_t>(page.width) * static_cast<std::size_t>(page.height) * 3;
}

bool ReadRasterLines(RasterInput &input, const cups_page_header2_t &header,
                     const PagePlacement &placement, RasterPageProgress &progress,
                     std::span<uint8_t> lines)
{
  const PixelSize size = placement.page;
  const std::size_t lineBytes = static_cast<std::size_t>(size.width) * 3;
  const long long first = progress.linesPlaced;
  const long long count = lineBytes == 0 ? size.height - first : static_cast<long long>(lines.size() / lineBytes);
  if (first < 0 || (lineBytes > 0 && lines.size() % lineBytes != 0) || first + count > size.height)
    return false;
  const bool rgb = IsRgb(RasterEnumValue(header.cupsColorSpace));
  const LineOverlap overlap = Overlap(header, placement.left, size.width);
  // An RGB line that lies wholly on the page is read where it lands; any
  // other goes through the scratch line first.
  const bool direct = rgb && overlap.count == header.cupsWidth;
  // Lines read and dropped go into `line` there: a raster line is no longer.
  if (!direct && progress.scratch.size() < header.cupsBytesPerLine)
    progress.scratch.resize(header.cupsBytesPerLine);
  const long long rasterLines = header.cupsHeight;
  for (long long y = first; y < first + count; ++y) {
    uint8_t *line = lines.data() + static_cast<std::size_t>(y - first) * lineBytes;
    unsigned char *scratch = direct ? line : progress.scratch.data();
    const long long wanted = y - placement.top;
    if (wanted < 0 || wanted >= rasterLines) {
      std::memset(line, 0xFF, lineBytes);
      progress.linesPlaced = y + 1;
      continue;
    }
    // Lines above the page (a negative top) are read and dropped.
    for (; progress.rasterLinesRead <= wanted; ++progress.rasterLinesRead) {
      if (!input.ReadLine(progress.rasterLinesRead == wanted && direct ? line + overlap.first * 3 : scratch,
                          header.cupsBytesPerLine))
        return false;
    }
    std::memset(line, 0xFF, overlap.first * 3);
    const std::size_t end = (overlap.first + overlap.count) * 3;
    std::memset(line + end, 0xFF, lineBytes - end);
    if (!direct)
      PlaceLine(progress.scratch.data(), rgb, overlap, line);
    progress.linesPlaced = y + 1;
  }
  if (progress.linesPlaced < size.height)
    return true;
  // Lines below the page are read too: the next page's header follows them.
  if (progress.scratch.size() < header.cupsBytesPerLine)
    progress.scratch.resize(header.cupsBytesPerLine);
  for (; progress.rasterLinesRead < rasterLines; ++progress.rasterLinesRead) {
    if (!input.ReadLine(progress.scratch.data(), header.cupsBytesPerLine))
      return false;
  }
  return true;
}

bool ReadRasterPage(RasterInput &input, const cups_page_header2_t &header,
                    const PagePlacement &placement, std::span<uint8_t> page)
{
  if (page.size() < PageBytes(placement.page))
    return false;
  RasterPageProgress progress;
  return ReadRasterLines(input, header, placement, progress, page.first(PageBytes(placement.page)));
}
