//
// PWG Raster page encoder: every page goes into a page file of its own as
// the page header and the page's lines as line records, a band at a time;
// on threads the same bytes go to the compression threads as they are
// flushed, and the page file keeps their compressed form until the page is
// complete.
//
#include "pwg_encoder.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <span>
#include <utility>

#include "band_buffer.h"
#include "kvfiletool.h"
#include "line_encoder.h"
#include "page_spool.h"
#include "pwg_header.h"
#include "write_all.h"

namespace {

bool createPageFile(int n);
bool writePageBytes(std::span<const uint8_t> bytes);
bool pageWrite(std::span<const uint8_t> data);
bool pageFlush();
void dropPage();
int pageFailure(const char *what);
bool allWhite(const uint8_t *data, std::size_t size);
void endPageEncoding();

// The current page file, open from beginPage until writeBand has written
// the page's last band. pageStart is where the current page begins (after
// the sync word in page file 1): a page that fails is cut back to it, so the
// printer never receives part of a page.
//
// On threads (the spool takes page bytes) the page's bytes flow to the
// compression threads at each flush instead, at the latest at the end of
// each band, and the page file holds their compressed form until the page
// is complete (beginSpooledPage): a page that fails part way (a cancel or
// the input's end between its bands, a failed write) is dropped there, and
// the stream holds only whole pages either way.
struct PageFile {
  int fd = -1;
  off_t pageStart = 0;
  off_t size = 0;        // bytes written into the page file
  bool flowing = false;  // the page's bytes go to the threaded stream, not into the file
  char path[PAGE_PATH_SIZE] = {};
};

PageFile g_pageFile;

// Line records are collected here and reach the page file in large writes.
constexpr std::size_t PAGE_WRITE_BUFFER = 1 << 20;
uint8_t g_writeBuffer[PAGE_WRITE_BUFFER];
std::size_t g_writeUsed = 0;

constexpr std::array<uint8_t, 4> kSyncWord = {'R', 'a', 'S', '2'};

// The encoding of the page being written, kept from its first band to its
// last so that a page written in bands has the bytes of one written whole:
// the work buffer and the pending record (the same size, so the two trade
// places instead of copying), the line before and, on a Mono page, two gray
// lines. Freed when the page file is closed, the page written or dropped.
struct PageEncoding {
  LineEncoder encoder = {};
  uint8_t *pending = nullptr;
  int pendingLength = 0;
  bool pendingActive = false;
  const uint8_t *previousRaw = nullptr;  // the line before; null at the page's start
  uint8_t *bandEnd = nullptr;            // the last line of the band before, which the next band overwrites
  uint8_t *gray[2] = {nullptr, nullptr};
  int grayIndex = 0;
};

PageEncoding g_encoding;

// An existing file or link of the name is removed first; the exclusive
// create then refuses anything planted in /tmp after the removal. A page on
// threads gets its page file too, so a job ends at the same page whether it
// is compressed on one thread or several.
bool createPageFile(int n)
{
  PageFile &f = g_pageFile;
  f.fd = -1;
  f.pageStart = 0;
  f.size = 0;
  f.flowing = pageStreamTakesPageBytes();
  g_writeUsed = 0;
  if (!formatPagePath(f.path, n))
    return false;
  unlink(f.path);
  f.fd = open(f.path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  return f.fd >= 0;
}

bool writePageBytes(std::span<const uint8_t> bytes)
{
  if (g_pageFile.flowing)
    return spoolPageBytes(bytes);
  if (!WriteAll(g_pageFile.fd, bytes))
    return false;
  g_pageFile.size += static_cast<off_t>(bytes.size());
  return true;
}

bool pageFlush()
{
  const std::size_t used = std::exchange(g_writeUsed, 0);
  return writePageBytes({g_writeBuffer, used});
}

bool pageWrite(std::span<const uint8_t> data)
{
  if (data.size() > PAGE_WRITE_BUFFER - g_writeUsed) {
    if (!pageFlush())
      return false;
    if (data.size() > PAGE_WRITE_BUFFER)
      return writePageBytes(data);
  }
  std::memcpy(g_writeBuffer + g_writeUsed, data.data(), data.size());
  g_writeUsed += data.size();
  return true;
}

void closeWrittenPageFile()
{
  if (g_pageFile.fd >= 0)
    close(g_pageFile.fd);
  g_pageFile.fd = -1;
  g_writeUsed = 0;
  endPageEncoding();
}

// The page file keeps what came before the page, so the stream stays whole;
// on threads the spool drops what it has of the page.
void dropPage()
{
  g_writeUsed = 0;
  if (g_pageFile.flowing)
    dropSpooledPage();
  if (g_pageFile.fd >= 0 && ftruncate(g_pageFile.fd, g_pageFile.pageStart) != 0) {
    // Nothing better is possible: the page file may hold part of the page.
  }
  closeWrittenPageFile();
}

// A page file that fails ends the job through its normal end: the hook's
// non-zero result stops the page loop, and endJob still finishes the stream.
int pageFailure(const char *what)
{
  const int saved = errno;
  std::fprintf(stderr, "ERROR: %s page file %s: %s\n", what, g_pageFile.path, std::strerror(saved));
  dropPage();
  return 1;
}

bool allWhite(const uint8_t *data, std::size_t size)
{
  // Whole blocks are AND-ed together, so a white page costs one pass at
  // memory speed; the scan still stops within a block of the first non-white byte.
  constexpr std::size_t BLOCK = 256;
  std::size_t i = 0;
  for (; i + BLOCK <= size; i += BLOCK) {
    uint64_t all = ~uint64_t{0};
    for (std::size_t w = 0; w < BLOCK; w += 8) {
      uint64_t v;
      std::memcpy(&v, data + i + w, 8);
      all &= v;
    }
    if (all != ~uint64_t{0})
      return false;
  }
  for (; i < size; ++i)
    if (data[i] != 0xFF)
      return false;
  return true;
}

// The page is whole: in its page file, or on threads kept for the stream.
int finishWrittenPage()
{
  if (!pageFlush())
    return pageFailure("Cannot write");
  bool readFailed = false;
  if (g_pageFile.flowing && !keepSpooledPage(readFailed))
    return pageFailure(readFailed ? "Cannot read" : "Cannot write");
  closeWrittenPageFile();
  return 0;
}

bool skipBlankOn()
{
  const char *skipBlank = GetParamValueByName("KVSkipBlank", &g_rcInfo);
  return skipBlank != nullptr && std::strcmp(skipBlank, "ON") == 0;
}

bool startPageEncoding(bool mono, int width)
{
  endPageEncoding();
  PageEncoding &e = g_encoding;
  e.encoder.lineBytes = mono ? width : width * 3;
  e.encoder.lineCount = 1;
  e.encoder.pixelBytes = mono ? 1 : 3;
  e.pending = static_cast<uint8_t *>(std::malloc(encodeBufferSize(e.encoder.lineBytes)));
  if (mono) {
    e.gray[0] = static_cast<uint8_t *>(std::malloc(std::max(width, 1)));
    e.gray[1] = static_cast<uint8_t *>(std::malloc(std::max(width, 1)));
  }
  return e.pending != nullptr && (!mono || (e.gray[0] != nullptr && e.gray[1] != nullptr));
}

void endPageEncoding()
{
  PageEncoding &e = g_encoding;
  std::free(e.encoder.workBuffer);
  std::free(e.pending);
  std::free(e.bandEnd);
  std::free(e.gray[0]);
  std::free(e.gray[1]);
  e = PageEncoding{};
}

// Encodes lines [first, end) of the page, held in the band buffer from its
// start: null, or what failed (errno says why).
const char *encodeLines(const JobSettings &settings, int first, int end)
{
  PageEncoding &e = g_encoding;
  const bool mono = e.encoder.pixelBytes == 1;
  const int width = std::max<int>(settings.pixelWidth, 0);
  const std::size_t stride = static_cast<std::size_t>(width) * 3;
  // The pending record always holds the encoding of the line before, so a
  // line equal to it (as raw pixels, or as gray values on a Mono page) has
  // the same encoded form and costs a comparison, not an encoding. After a
  // record of 256 lines is written its bytes stay in place, ready to open
  // the next record.
  for (int y = first; y < end; ++y) {
    const uint8_t *raw = g_bandBuffer + stride * (y - first);
    const uint8_t *line = raw;
    bool repeats = e.previousRaw != nullptr && std::memcmp(raw, e.previousRaw, stride) == 0;
    if (mono && !repeats) {
      uint8_t *gray = e.gray[e.grayIndex];
      rgbToGray(gray, raw, width);
      repeats = e.previousRaw != nullptr && std::memcmp(gray, e.gray[e.grayIndex ^ 1], width) == 0;
      e.grayIndex ^= 1;
      line = gray;
    }
    e.previousRaw = raw;

    if (repeats) {
      if (!e.pendingActive) {
        e.pending[0] = 0;
        e.pendingActive = true;
      } else if (e.pending[0] == 254) {
        e.pending[0] = 255;
        if (!pageWrite({e.pending, static_cast<std::size_t>(e.pendingLength)}))
          return "Cannot write";
        e.pendingActive = false;
      } else {
        ++e.pending[0];
      }
      continue;
    }

    const int length = encodeLine(e.encoder, line);
    if (length < 0) {
      errno = ENOMEM;
      return "No memory to encode";
    }
    if (e.pendingActive && !pageWrite({e.pending, static_cast<std::size_t>(e.pendingLength)}))
      return "Cannot write";
    std::swap(e.encoder.workBuffer, e.pending);
    e.pendingLength = length;
    e.pendingActive = true;
  }
  return nullptr;
}

// Keeps the band's last line, the line before the next band's first, out of
// the band buffer the next band is read into.
bool keepBandEnd(std::size_t stride)
{
  PageEncoding &e = g_encoding;
  if (e.previousRaw == nullptr || e.previousRaw == e.bandEnd)
    return true;
  if (e.bandEnd == nullptr)
    e.bandEnd = static_cast<uint8_t *>(std::malloc(std::max<std::size_t>(stride, 1)));
  if (e.bandEnd == nullptr)
    return false;
  std::memcpy(e.bandEnd, e.previousRaw, stride);
  e.previousRaw = e.bandEnd;
  return true;
}

}  // namespace

int beginPage(const JobSettings &settings, PageState &state)
{
  closeUnfinishedPage();
  const int n = ++state.pageFileNumber;
  const bool created = createPageFile(n);
  const int createErrno = errno;

  // The previous page leaves for the printer now, blank or not, also when
  // this page's file could not be made, so no page is lost or left behind.
  // A previous page that could not be read back whole ends the job: a page
  // after it would reach the printer at the wrong place in the stream.
  const bool spooled = n <= 1 || spoolPageFile(n - 1);
  if (!created) {
    errno = createErrno;
    return pageFailure("Cannot create");
  }
  if (!spooled) {
    dropPage();
    return 1;
  }

  if (n == 1) {
    if (!pageWrite(kSyncWord) || !pageFlush())
      return pageFailure("Cannot write");
    g_pageFile.pageStart = g_pageFile.size;  // on threads the sync word has flowed: 0
  }
  if (g_pageFile.flowing)
    beginSpooledPage(g_pageFile.fd);

  if (isBlankPage(settings, state) != 0)
    return 0;

  std::array<uint8_t, PWG_HEADER_SIZE> header;
  fillPageHeader(settings, header);
  if (!pageWrite(header))
    return pageFailure("Cannot write");
  return 0;
}

int writeBand(const JobSettings &settings, PageState &state)
{
  if (g_pageFile.fd < 0)
    return 1;  // beginPage failed and has said so
  // The band: lines [first, end) of the page; the page is written with its
  // last band.
  const int height = std::max<int>(settings.pixelHeight, 0);
  const int first = std::clamp<int>(state.bandStart, 0, height);
  const int end = state.bandHeight > 0 ? std::min(height, first + state.bandHeight) : height;
  const bool lastBand = end == height;
  if ((state.flags & PAGE_FLAG_BLANK) != 0)
    return lastBand ? finishWrittenPage() : 0;

  const bool mono = settings.colorModeCode == 0;
  const int width = std::max<int>(settings.pixelWidth, 0);
  const std::size_t stride = static_cast<std::size_t>(width) * 3;
  if (stride * (end - first) > 0 && (g_bandBuffer == nullptr || g_bandBufferSize < stride * (end - first))) {
    errno = EINVAL;
    return pageFailure("No pixels for");
  }
  if ((first == 0 || g_encoding.pending == nullptr) && !startPageEncoding(mono, width)) {
    errno = ENOMEM;
    return pageFailure("No memory to encode");
  }
  if (const char *failed = encodeLines(settings, first, end); failed != nullptr)
    return pageFailure(failed);
  if (!lastBand) {
    if (!keepBandEnd(stride)) {
      errno = ENOMEM;
      return pageFailure("No memory to encode");
    }
    // On threads the band goes to the compression threads now.
    if (g_pageFile.flowing && !pageFlush())
      return pageFailure("Cannot write");
    return 0;
  }

  const PageEncoding &e = g_encoding;
  if (e.pendingActive && !pageWrite({e.pending, static_cast<std::size_t>(e.pendingLength)}))
    return pageFailure("Cannot write");
  return finishWrittenPage();
}

int endPage(const JobSettings &, PageState &)
{
  return 0;
}

int16_t pageBandHeight(const JobSettings &settings)
{
  if (skipBlankOn())
    return settings.pixelHeight;
  return static_cast<int16_t>(std::min<int>(PAGE_BAND_LINES, std::max<int>(settings.pixelHeight, 0)));
}

int isBlankPage(const JobSettings &settings, PageState &state)
{
  state.flags &= static_cast<uint16_t>(~PAGE_FLAG_BLANK);
  // Read afresh for every page: the setting may differ between jobs run in
  // one process. Only a page read whole before its header can be judged.
  if (!skipBlankOn() || (state.bandHeight > 0 && state.bandHeight < settings.pixelHeight))
    return 0;

  const int64_t wanted = static_cast<int64_t>(std::max<int>(settings.pixelHeight, 0)) * std::max(settings.bytesPerLine, 0);
  const std::size_t size = g_bandBuffer == nullptr ? 0 : std::min<std::size_t>(wanted, g_bandBufferSize);
  if (size < BLANK_PAGE_MIN_BYTES || !allWhite(g_bandBuffer, size))
    return 0;
  state.flags |= PAGE_FLAG_BLANK;
  return 1;
}

bool isWhite(std::span<const uint8_t> pixels)
{
  return allWhite(pixels.data(), pixels.size());
}

void closeUnfinishedPage()
{
  if (g_pageFile.fd >= 0)
    dropPage();
}
