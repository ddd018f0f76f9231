//
// CUPS or PWG raster pages in, the job loop's pages out: every page exactly
// the paperinf pixel size, the raster placed where its imageable area lies,
// white around it, 8-bit gray widened to RGB, written straight into the
// loop's page buffer.
//
#pragma once

#include <cups/raster.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "model_files.h"
#include "raster_input.h"

// A fixed-size text field of a raster header (cupsPageSizeName, MediaType,
// ...) as a string. A raster may fill the field without a terminating zero,
// so nothing past its end is read; control bytes, which no name holds,
// become '?', so the text cannot break the message lines CUPS reads.
template <std::size_t N>
std::string HeaderString(const char (&field)[N])
{
  std::string text(field, strnlen(field, N));
  for (char &c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
      c = '?';
  }
  return text;
}

// Empty when the page can be converted; else what was received, for the
// ERROR: line ("CMYK, 8 bits per colour, chunked").
std::string UnconvertibleRaster(const cups_page_header2_t &header);
// "595x842 points, 4958x7017 pixels at 600x600 dpi, sRGB".
std::string DescribeRaster(const cups_page_header2_t &header);
// False when the raster's page, at its resolution, is not close to `page`
// pixels: a raster at another resolution than the paperinf file's.
bool ResolutionFits(const cups_page_header2_t &header, PixelSize page);

// Where the raster's first pixel lands on the printer's page (either offset
// may be negative: that part is cropped).
struct PagePlacement {
  PixelSize page;  // the printer's page, from the paperinf file
  int left;        // pixels from the left edge
  int top;         // lines from the top edge
};
PagePlacement PlaceOnPage(const cups_page_header2_t &header, PixelSize page);

// Bytes of one page of the printer's size in the loop's page buffer.
std::size_t PageBytes(PixelSize page);

// How far a raster page has been read into the printer's page: the page's
// lines placed so far and the raster lines read for them. Zero-filled at the
// page's start.
struct RasterPageProgress {
  long long linesPlaced = 0;
  long long rasterLinesRead = 0;
  std::vector<unsigned char> scratch;  // a raster line that is not read where it lands
};

// Places the page's next lines, as many as `lines` holds whole (lines of
// placement.page), reading the raster lines they need; with the page's last
// line also the raster lines below the page, so that the next page's header
// follows. False when the raster ends early, the job is cancelled, or
// `lines` is no run of whole lines within the page.
bool ReadRasterLines(RasterInput &input, const cups_page_header2_t &header,
                     const PagePlacement &placement, RasterPageProgress &progress,
                     std::span<uint8_t> lines);
// Reads every line of the raster page into `page` (PageBytes of
// placement.page); false when the raster ends early or the job is cancelled.
bool ReadRasterPage(RasterInput &input, const cups_page_header2_t &header,
                    const PagePlacement &placement, std::span<uint8_t> page);
