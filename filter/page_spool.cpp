//
// Page spool and gzip stream: the page files reach standard output, one page
// behind, as one deflate stream with the gzip wrapper, in 1024-byte blocks.
//
#include "page_spool.h"

#include <unistd.h>

#include <cstdio>

#include "kvfiletool.h"
#include "pwg_encoder.h"

PageStream g_pageStream{};

namespace {

const char *zlibMessage();
bool writeOutput(const Bytef *data, std::size_t size);
void openPageFile(int n);
void closePageFile();

// Page files are read back through a large stdio buffer: the deflate loop
// takes 1024 bytes at a time, which must not cost a system call each.
constexpr std::size_t PAGE_READ_BUFFER = 1 << 20;
char g_readBuffer[PAGE_READ_BUFFER];

// The debug log's messages end in the two characters YEN SIGN and "n", with
// no line feed: the printer side's log reader expects them run together.
#define LOG_END "\xC2\xA5n"

const char *zlibMessage()
{
  return g_pageStream.zstream.msg != nullptr ? g_pageStream.zstream.msg : "???";
}

// Compressed bytes go through the same buffered standard output as the PJL
// header and trailer, so the three leave the process in order.
bool writeOutput(const Bytef *data, std::size_t size)
{
  if (std::fwrite(data, 1, size, stdout) == size)
    return true;
  DebugLog("Write error" LOG_END);
  return false;
}

void openPageFile(int n)
{
  PageStream &s = g_pageStream;
  s.pageFile = nullptr;
  if (!formatPagePath(s.pagePath, n))
    return;
  s.pageFile = std::fopen(s.pagePath, "rb");
  if (s.pageFile != nullptr)
    std::setvbuf(s.pageFile, g_readBuffer, _IOFBF, sizeof g_readBuffer);
}

void closePageFile()
{
  PageStream &s = g_pageStream;
  if (s.pageFile != nullptr) {
    std::fclose(s.pageFile);
    s.pageFile = nullptr;
  }
  if (s.pagePath[0] != '\0')
    std::remove(s.pagePath);
  s.pagePath[0] = '\0';
}

}  // namespace

bool formatPagePath(std::span<char, PAGE_PATH_SIZE> path, int n)
{
  const int length = std::snprintf(path.data(), path.size(), "/tmp/ec_tmppage_%d_%d", static_cast<int>(getpid()), n);
  if (length < 0 || static_cast<std::size_t>(length) >= path.size()) {
    path[0] = '\0';
    return false;
  }
  return true;
}

void openPageStream()
{
  PageStream &s = g_pageStream;
  s = PageStream{};  // null allocation functions and opaque: zlib's defaults
  const int rc = deflateInit2(&s.zstream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  if (rc != Z_OK) {
    DebugLog("deflateInit: %s" LOG_END, zlibMessage());
    return;
  }
  s.zstream.avail_in = 0;
  s.zstream.next_out = s.outputBuffer;
  s.zstream.avail_out = PAGE_STREAM_BLOCK;
}

void spoolPageFile(int n)
{
  openPageFile(n);
  // A page file that cannot be read adds nothing; bytes held from the page
  // before stay held for the next one.
  if (g_pageStream.pageFile != nullptr)
    compressPageFile();
  closePageFile();
}

void finishPageStream(int n)
{
  PageStream &s = g_pageStream;
  s.lastFile = true;
  // A page cancelled between its header and its lines is dropped, not sent cut short.
  closeUnfinishedPage();
  openPageFile(n);
  compressPageFile();
  if (deflateEnd(&s.zstream) != Z_OK)
    DebugLog("deflateEnd: %s" LOG_END, zlibMessage());
  closePageFile();
}

void compressPageFile()
{
  PageStream &s = g_pageStream;
  z_stream &z = s.zstream;
  s.flushMode = Z_NO_FLUSH;
  for (;;) {
    // Input. Input left over because the output buffer filled goes straight
    // back to deflate; otherwise the buffer is refilled from its start,
    // behind any bytes held from the previous page file.
    if (z.avail_in == 0 || s.inputHeld) {
      z.next_in = s.inputBuffer;
      const std::size_t room = PAGE_STREAM_BLOCK - z.avail_in;
      const std::size_t got =
          s.pageFile != nullptr ? std::fread(s.inputBuffer + z.avail_in, 1, room, s.pageFile) : 0;
      z.avail_in += static_cast<uInt>(got);
      s.inputHeld = false;
      if (z.avail_in < PAGE_STREAM_BLOCK) {
        // The page file is used up: its tail is compressed with the start of
        // the next page file, or the stream ends here.
        if (!s.lastFile) {
          s.inputHeld = true;
          return;
        }
        s.flushMode = Z_FINISH;
      }
    }

    const int rc = deflate(&z, s.flushMode);
    if (rc == Z_STREAM_END) {
      const std::size_t pending = PAGE_STREAM_BLOCK - z.avail_out;
      if (pending > 0)
        writeOutput(s.outputBuffer, pending);
      return;
    }
    if (rc != Z_OK) {
      DebugLog("deflate: %s" LOG_END, zlibMessage());
      return;
    }
    if (z.avail_out == 0) {
      // Only whole blocks leave while the job runs; after a short write the
      // buffer stays full and the stream cannot go on.
      if (!writeOutput(s.outputBuffer, PAGE_STREAM_BLOCK))
        return;
      z.next_out = s.outputBuffer;
      z.avail_out = PAGE_STREAM_BLOCK;
    }
  }
}
