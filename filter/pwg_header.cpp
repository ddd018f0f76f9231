//
// The 1796-byte PWG Raster page header, filled field by field.
//
#include "pwg_header.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace {

// Offsets of the fields the printer reads; every other byte stays 0.
enum : int {
  PWG_OFF_PWGRASTER = 0,
  PWG_OFF_MEDIATYPE = 128,
  PWG_OFF_HWRESOLUTION = 276,  // cross-feed, then feed
  PWG_OFF_PAGESIZE = 352,      // width, then height, in points
  PWG_OFF_WIDTH = 372,
  PWG_OFF_HEIGHT = 376,
  PWG_OFF_BITSPERCOLOR = 384,
  PWG_OFF_BITSPERPIXEL = 388,
  PWG_OFF_BYTESPERLINE = 392,
  PWG_OFF_COLORORDER = 396,
  PWG_OFF_COLORSPACE = 400,
  PWG_OFF_NUMCOLORS = 420,
  PWG_OFF_PAGESIZENAME = 1732,
};
static_assert(PWG_OFF_PAGESIZENAME + 64 == PWG_HEADER_SIZE, "header table ends at 1796");

enum : int32_t { PWG_CSPACE_SGRAY = 18, PWG_CSPACE_SRGB = 19 };

void putBE32(std::span<uint8_t, PWG_HEADER_SIZE> header, int offset, int32_t value)
{
  const auto u = static_cast<uint32_t>(value);
  header[offset] = static_cast<uint8_t>(u >> 24);
  header[offset + 1] = static_cast<uint8_t>(u >> 16);
  header[offset + 2] = static_cast<uint8_t>(u >> 8);
  header[offset + 3] = static_cast<uint8_t>(u);
}

// Text fields are 64 bytes, NUL-terminated and NUL-filled.
void putText(std::span<uint8_t, PWG_HEADER_SIZE> header, int offset, std::string_view text)
{
  std::memcpy(header.data() + offset, text.data(), std::min<std::size_t>(text.size(), 63));
}

}  // namespace

void fillPageHeader(const JobSettings &settings, std::span<uint8_t, PWG_HEADER_SIZE> header)
{
  const bool mono = settings.colorModeCode == 0;
  std::fill(header.begin(), header.end(), uint8_t{0});

  putText(header, PWG_OFF_PWGRASTER, "PwgRaster");
  putText(header, PWG_OFF_MEDIATYPE, "auto");
  // The printer always rasterises at 600 dpi, whatever KVResolution says.
  putBE32(header, PWG_OFF_HWRESOLUTION, 600);
  putBE32(header, PWG_OFF_HWRESOLUTION + 4, 600);
  putBE32(header, PWG_OFF_PAGESIZE, settings.paperWidth);
  putBE32(header, PWG_OFF_PAGESIZE + 4, settings.paperHeight);
  putBE32(header, PWG_OFF_WIDTH, settings.pixelWidth);
  putBE32(header, PWG_OFF_HEIGHT, settings.pixelHeight);
  putBE32(header, PWG_OFF_BITSPERCOLOR, 8);
  putBE32(header, PWG_OFF_BITSPERPIXEL, mono ? 8 : 24);
  putBE32(header, PWG_OFF_BYTESPERLINE, mono ? settings.pixelWidth : settings.bytesPerLine);
  putBE32(header, PWG_OFF_COLORORDER, 0);  // chunky
  putBE32(header, PWG_OFF_COLORSPACE, mono ? PWG_CSPACE_SGRAY : PWG_CSPACE_SRGB);
  putBE32(header, PWG_OFF_NUMCOLORS, mono ? 1 : 3);
}
