//
// The raster stream, read ahead in 1 MiB blocks. Compressed lines are
// decoded here rather than by libcups, which fills a run one pixel at a time
// and copies every line out of a buffer of its own: on a 600-dpi page of
// graphics that took four times as long as filling runs by doubling copies.
//
#include "raster_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <span>

#include "job_cancel.h"

namespace {

constexpr std::size_t kReadAheadBytes = std::size_t{1} << 20;
constexpr int kInputPipeBytes = 1 << 20;  // asked for a pipe the raster comes through

// One page header with the stream's sync word before it, for libcups to
// parse as a stream of its own.
struct HeaderBytes {
  std::span<const unsigned char> bytes;
  std::size_t at = 0;
};

ssize_t ReadHeaderBytes(void *context, unsigned char *buffer, size_t length)
{
  auto *header = static_cast<HeaderBytes *>(context);
  const std::size_t count = std::min(length, header->bytes.size() - header->at);
  std::memcpy(buffer, header->bytes.data() + header->at, count);
  header->at += count;
  return static_cast<ssize_t>(count);
}

// The colour spaces whose white is all ones; "clear to the end of the line"
// is white, as libcups decodes it.
bool WhiteIsOnes(unsigned space)
{
  switch (space) {
    case CUPS_CSPACE_W:
    case CUPS_CSPACE_RGB:
    case CUPS_CSPACE_SW:
    case CUPS_CSPACE_SRGB:
    case CUPS_CSPACE_RGBW:
    case CUPS_CSPACE_ADOBERGB:
      return true;
    default:
      return false;
  }
}

// Repeats the first `filled` bytes of `run` until it is `length` bytes long.
void FillRun(unsigned char *run, std::size_t filled, std::size_t length)
{
  while (filled < length) {
    const std::size_t count = std::min(filled, length - filled);
    std::memcpy(run + filled, run, count);
    filled += count;
  }
}

}  // namespace

RasterInput::~RasterInput()
{
  if (raster_ != nullptr)
    cupsRasterClose(raster_);
}

ssize_t RasterInput::ReadFd(unsigned char *buffer, size_t length)
{
  for (;;) {
    if (CancelRequested())
      return -1;
    const ssize_t got = read(fd_, buffer, length);
    if (got > 0)
      bytesRead_ += static_cast<unsigned long long>(got);
    if (got >= 0 || errno != EINTR)
      return got;
  }
}

bool RasterInput::Refill()
{
  const ssize_t got = ReadFd(ahead_.data(), ahead_.size());
  if (got <= 0)
    return false;
  aheadStart_ = 0;
  aheadEnd_ = static_cast<std::size_t>(got);
  return true;
}

bool RasterInput::Take(unsigned char *out, std::size_t length)
{
  while (length > 0) {
    if (aheadStart_ == aheadEnd_) {
      if (length >= ahead_.size()) {
        const ssize_t got = ReadFd(out, length);
        if (got <= 0)
          return false;
        out += got;
        length -= static_cast<std::size_t>(got);
        continue;
      }
      if (!Refill())
        return false;
    }
    const std::size_t count = std::min(length, aheadEnd_ - aheadStart_);
    std::memcpy(out, ahead_.data() + aheadStart_, count);
    aheadStart_ += count;
    out += count;
    length -= count;
  }
  return true;
}

// libcups's reader, for Apple raster.
ssize_t RasterInput::Read(void *context, unsigned char *buffer, size_t length)
{
  auto *input = static_cast<RasterInput *>(context);
  if (input->aheadStart_ == input->aheadEnd_) {
    if (length >= input->ahead_.size())
      return input->ReadFd(buffer, length);
    if (!input->Refill())
      return CancelRequested() ? -1 : 0;
  }
  const std::size_t count = std::min(length, input->aheadEnd_ - input->aheadStart_);
  std::memcpy(buffer, input->ahead_.data() + input->aheadStart_, count);
  input->aheadStart_ += count;
  return static_cast<ssize_t>(count);
}

bool RasterInput::Open()
{
  // A larger pipe lets the rasterizer run further ahead; the default size
  // serves where the system refuses, and anything but a pipe is left alone.
  struct stat info = {};
  if (fstat(fd_, &info) == 0 && S_ISFIFO(info.st_mode) && fcntl(fd_, F_GETPIPE_SZ) < kInputPipeBytes)
    static_cast<void>(fcntl(fd_, F_SETPIPE_SZ, kInputPipeBytes));
  ahead_.resize(kReadAheadBytes);
  while (aheadEnd_ < sizeof sync_) {
    const ssize_t got = ReadFd(ahead_.data() + aheadEnd_, ahead_.size() - aheadEnd_);
    if (got <= 0)
      return false;
    aheadEnd_ += static_cast<std::size_t>(got);
  }
  uint32_t sync = 0;
  std::memcpy(&sync, ahead_.data(), sizeof sync);
  switch (sync) {
    case CUPS_RASTER_SYNCv1:
    case CUPS_RASTER_REVSYNCv1:
      headerBytes_ = sizeof(cups_page_header_t);
      lines_ = Lines::kPlain;
      break;
    case CUPS_RASTER_SYNC:
    case CUPS_RASTER_REVSYNC:
      lines_ = Lines::kPlain;
      break;
    case CUPS_RASTER_SYNCv2:
    case CUPS_RASTER_REVSYNCv2:
      lines_ = Lines::kCompressed;
      break;
    default:
      // Apple raster, or what libcups refuses.
      lines_ = Lines::kLibcups;
      raster_ = cupsRasterOpenIO(Read, this, CUPS_RASTER_READ);
      return raster_ != nullptr;
  }
  std::memcpy(sync_, ahead_.data(), sizeof sync_);
  aheadStart_ = sizeof sync_;
  return true;
}

bool RasterInput::NextPage(cups_page_header2_t &header)
{
  if (lines_ == Lines::kLibcups)
    return cupsRasterReadHeader2(raster_, &header) != 0;
  unsigned char bytes[sizeof sync_ + sizeof(cups_page_header2_t)];
  std::memcpy(bytes, sync_, sizeof sync_);
  if (!Take(bytes + sizeof sync_, headerBytes_))
    return false;
  HeaderBytes stream{std::span<const unsigned char>(bytes, sizeof sync_ + headerBytes_)};
  cups_raster_t *parser = cupsRasterOpenIO(ReadHeaderBytes, &stream, CUPS_RASTER_READ);
  const bool parsed = parser != nullptr && cupsRasterReadHeader2(parser, &header) != 0;
  if (parser != nullptr)
    cupsRasterClose(parser);
  if (!parsed)
    return false;
  bytesPerLine_ = header.cupsBytesPerLine;
  // A compressed run counts pixels, or colour samples where the colours lie
  // in bands or planes; libcups's header check makes it divide the line.
  const unsigned bits = RasterEnumValue(header.cupsColorOrder) == CUPS_ORDER_CHUNKED ? header.cupsBitsPerPixel
                                                                                : header.cupsBitsPerColor;
  pixelBytes_ = std::max(1u, (bits + 7) / 8);
  clearByte_ = WhiteIsOnes(RasterEnumValue(header.cupsColorSpace)) ? 0xFF : 0x00;
  // Pages of banded or planar colours, or of 16-bit samples (which come in
  // the stream's byte order here), are refused before a line is read.
  linesLeft_ = header.cupsHeight;
  repeatsLeft_ = 0;
  return true;
}

// One compressed line: runs of one pixel repeated (0-127: 1 to 128 times),
// runs of pixels as they are (129-255: 128 down to 2 pixels), 128 white to
// the line's end. A run longer than the rest of the line is cut at its end.
bool RasterInput::DecodeLine(unsigned char *line)
{
  std::size_t at = 0;
  while (at < bytesPerLine_) {
    const int code = TakeByte();
    if (code < 0)
      return false;
    const std::size_t left = bytesPerLine_ - at;
    if (code == 128) {
      std::memset(line + at, clearByte_, left);
      return true;
    }
    if (code > 128) {
      const std::size_t length = std::min<std::size_t>(left, static_cast<std::size_t>(257 - code) * pixelBytes_);
      if (!Take(line + at, length))
        return false;
      at += length;
      continue;
    }
    const std::size_t length = std::min<std::size_t>(left, static_cast<std::size_t>(code + 1) * pixelBytes_);
    const std::size_t pixel = std::min<std::size_t>(length, pixelBytes_);
    if (!Take(line + at, pixel))
      return false;
    FillRun(line + at, pixel, length);
    at += length;
  }
  return true;
}

bool RasterInput::ReadLine(unsigned char *line, unsigned bytes)
{
  if (lines_ == Lines::kLibcups)
    return cupsRasterReadPixels(raster_, line, bytes) == bytes;
  if (bytes != bytesPerLine_ || linesLeft_ == 0)
    return false;
  --linesLeft_;
  if (lines_ == Lines::kPlain)
    return Take(line, bytes);
  if (repeatsLeft_ > 0) {
    --repeatsLeft_;
    std::memcpy(line, repeatLine_.data(), bytes);
    return true;
  }
  // Each line starts with how many times it repeats.
  const int repeats = TakeByte();
  if (repeats < 0 || !DecodeLine(line))
    return false;
  repeatsLeft_ = static_cast<unsigned>(repeats);
  if (repeatsLeft_ > 0)
    repeatLine_.assign(line, line + bytes);
  return true;
}
