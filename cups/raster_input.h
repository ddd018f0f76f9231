//
// The job's raster stream: CUPS Raster (v1, v2, v3, either byte order) and
// PWG Raster, whose lines are decoded here; Apple raster through libcups.
// Headers are parsed by libcups, so a page header means what it means to
// every other CUPS filter.
//
#pragma once

#include <cups/raster.h>
#include <sys/types.h>

#include <cstddef>
#include <cstring>
#include <vector>

// A header enumeration (cupsColorSpace, cupsColorOrder) as the number the
// stream holds: a raster may carry any value there, which the enumeration
// type cannot hold.
template <typename Enum>
unsigned RasterEnumValue(const Enum &field)
{
  static_assert(sizeof field == sizeof(unsigned));
  unsigned value = 0;
  std::memcpy(&value, &field, sizeof value);
  return value;
}

// A SIGTERM ends a read: the cancel handler points the descriptor at
// /dev/null, and a read stops once the cancel is recorded.
class RasterInput {
 public:
  explicit RasterInput(int fd) : fd_(fd) {}
  ~RasterInput();
  RasterInput(const RasterInput &) = delete;
  RasterInput &operator=(const RasterInput &) = delete;
  // False when the input is no CUPS raster stream, or the job was cancelled.
  bool Open();
  // False at the end of the stream (or a cut-off header, or a cancel).
  bool NextPage(cups_page_header2_t &header);
  // The page's next line, `bytes` being the header's cupsBytesPerLine; false
  // when the stream ends within it, the page has no more lines, or the job
  // was cancelled.
  bool ReadLine(unsigned char *line, unsigned bytes);
  // Nothing at all arrived (an empty document), as against something else
  // than raster.
  bool Empty() const { return bytesRead_ == 0; }
  int fd() const { return fd_; }

 private:
  enum class Lines { kPlain, kCompressed, kLibcups };

  static ssize_t Read(void *context, unsigned char *buffer, size_t length);
  ssize_t ReadFd(unsigned char *buffer, size_t length);
  bool Refill();
  bool Take(unsigned char *out, std::size_t length);
  int TakeByte()
  {
    if (aheadStart_ == aheadEnd_ && !Refill())
      return -1;
    return ahead_[aheadStart_++];
  }
  bool DecodeLine(unsigned char *line);

  int fd_;
  // Read ahead 1 MiB at a time: a 600-dpi page of uncompressed CUPS raster
  // is 7,000 reads otherwise.
  std::vector<unsigned char> ahead_;
  std::size_t aheadStart_ = 0;
  std::size_t aheadEnd_ = 0;
  unsigned long long bytesRead_ = 0;

  Lines lines_ = Lines::kPlain;
  cups_raster_t *raster_ = nullptr;  // Apple raster only
  unsigned char sync_[4] = {};
  std::size_t headerBytes_ = sizeof(cups_page_header2_t);
  // The page being read.
  unsigned bytesPerLine_ = 0;
  unsigned pixelBytes_ = 1;       // the unit of a compressed run
  unsigned char clearByte_ = 0;   // what "clear to the end of the line" fills with
  unsigned long long linesLeft_ = 0;
  unsigned repeatsLeft_ = 0;      // further copies of repeatLine_ before the next line
  std::vector<unsigned char> repeatLine_;
};
