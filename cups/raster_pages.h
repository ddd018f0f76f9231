//
// CUPS raster pages in, the PPM pages rasterfilter reads out: every page
// exactly the paperinf pixel size, the raster placed where its imageable
// area lies, white around it, 8-bit gray widened to RGB. Pages go through
// line by line; no page is ever held whole.
//
#pragma once

#include <cups/raster.h>
#include <sys/types.h>

#include <cstddef>
#include <cstring>
#include <span>
#include <string>

#include "model_files.h"

class FilterProcess;

// Where page bytes go: rasterfilter's input, the copy spool, or both.
class ByteSink {
 public:
  ByteSink() = default;
  virtual ~ByteSink() = default;
  ByteSink(const ByteSink &) = delete;
  ByteSink &operator=(const ByteSink &) = delete;
  virtual bool Write(std::span<const unsigned char> bytes) = 0;
};

// The job's raster stream, read with libcups. Every read waits through the
// FilterProcess, so the child's messages flow meanwhile and a SIGTERM ends
// the wait.
class RasterInput {
 public:
  RasterInput(int fd, FilterProcess &waiter) : fd_(fd), waiter_(waiter) {}
  ~RasterInput();
  RasterInput(const RasterInput &) = delete;
  RasterInput &operator=(const RasterInput &) = delete;
  // False when the input is no CUPS raster stream, or the job was cancelled.
  bool Open();
  // False at the end of the stream (or a cut-off header, or a cancel).
  bool NextPage(cups_page_header2_t &header);
  bool ReadLine(unsigned char *line, unsigned bytes);
  // Nothing at all arrived (an empty document), as against something else
  // than raster.
  bool Empty() const { return bytesRead_ == 0; }

 private:
  static ssize_t Read(void *context, unsigned char *buffer, size_t length);
  int fd_;
  FilterProcess &waiter_;
  cups_raster_t *raster_ = nullptr;
  unsigned long long bytesRead_ = 0;
};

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

// "P6\n<width> <height>\n255\n".
std::string PpmHeader(PixelSize page);
// Bytes of one PPM page of the printer's size, header included.
std::size_t PpmPageBytes(PixelSize page);

enum class PageResult { kWritten, kInputFailed, kOutputFailed };
// Reads every line of the raster page and writes the whole PPM page.
PageResult WriteRasterPage(RasterInput &input, const cups_page_header2_t &header,
                           const PagePlacement &placement, ByteSink &sink);
// A white PPM page of the printer's size; false when the sink failed.
bool WriteWhitePage(PixelSize page, ByteSink &sink);
