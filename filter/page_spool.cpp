//
// Page spool and gzip stream: the job's PWG Raster bytes reach the printer
// stream as one deflate stream with the gzip wrapper, in 1024-byte blocks;
// on one thread from the page files one page behind, on several through the
// threaded compressor as the encoder writes them.
//
#include "page_spool.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "kvfiletool.h"
#include "parallel_deflate.h"
#include "printer_stream.h"

PageStream g_pageStream{};

namespace {

// Page files are read back through a large stdio buffer: the deflate loop
// takes 1024 bytes at a time, which must not cost a system call each.
constexpr std::size_t PAGE_READ_BUFFER = 1 << 20;
char g_readBuffer[PAGE_READ_BUFFER];

// The threaded stream's compressor while one is open (KV_DEFLATE_THREADS);
// it writes through g_pageStream.output.
ParallelCompressorPtr g_compressor;

const char *zlibMessage()
{
  return g_pageStream.zstream.msg != nullptr ? g_pageStream.zstream.msg : "???";
}

bool writeCompressed(const Bytef *data, std::size_t size)
{
  return WriteBlocks(g_pageStream.output, {data, size});
}

void openSpooledPageFile(int n)
{
  PageStream &s = g_pageStream;
  s.pageFile = nullptr;
  s.readError = 0;
  if (!formatPagePath(s.pagePath, n))
    return;
  s.pageFile = std::fopen(s.pagePath, "rb");
  if (s.pageFile != nullptr)
    std::setvbuf(s.pageFile, g_readBuffer, _IOFBF, sizeof g_readBuffer);
}

// Closes and removes the page file; false, after its message, when reading
// it failed.
bool removeSpooledPageFile()
{
  PageStream &s = g_pageStream;
  const int readError = std::exchange(s.readError, 0);
  if (readError != 0)
    std::fprintf(stderr, "ERROR: Cannot read page file %s: %s\n", s.pagePath, std::strerror(readError));
  if (s.pageFile != nullptr) {
    std::fclose(s.pageFile);
    s.pageFile = nullptr;
  }
  if (s.pagePath[0] != '\0')
    std::remove(s.pagePath);
  s.pagePath[0] = '\0';
  return readError == 0;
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
  g_compressor.reset();  // a job before that never finished its stream
  s = PageStream{};  // null allocation functions and opaque: zlib's defaults
  // KV_DEFLATE_THREADS above 1: the threaded stream, same content.
  const int threads = DeflateThreadsFromEnvironment();
  if (threads > 1) {
    g_compressor = StartParallelDeflate(threads, s.output);
    return;
  }
  const int rc = deflateInit2(&s.zstream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  if (rc != Z_OK) {
    DebugLog("deflateInit: %s" KV_LOG_END, zlibMessage());
    return;
  }
  s.zstream.avail_in = 0;
  s.zstream.next_out = s.outputBuffer;
  s.zstream.avail_out = PAGE_STREAM_BLOCK;
}

bool spoolPageFile(int n)
{
  openSpooledPageFile(n);
  // A page file that cannot be opened adds nothing; bytes held from the page
  // before stay held for the next one.
  if (g_pageStream.pageFile != nullptr) {
    if (g_compressor != nullptr)
      ParallelDeflateFile(*g_compressor, g_pageStream.pageFile, g_pageStream.readError);
    else
      compressPageFile();
  }
  return removeSpooledPageFile();
}

bool finishPageStream(int n)
{
  PageStream &s = g_pageStream;
  s.lastFile = true;
  openSpooledPageFile(n);
  if (g_compressor != nullptr) {
    ParallelDeflateFile(*g_compressor, s.pageFile, s.readError);
    FinishParallelDeflate(*g_compressor);
    g_compressor.reset();
    return removeSpooledPageFile();
  }
  compressPageFile();
  if (deflateEnd(&s.zstream) != Z_OK)
    DebugLog("deflateEnd: %s" KV_LOG_END, zlibMessage());
  return removeSpooledPageFile();
}

bool pageStreamStarted()
{
  return g_pageStream.output.bytesWritten > 0;
}

bool pageStreamTakesPageBytes()
{
  return g_compressor != nullptr;
}

bool spoolPageBytes(std::span<const uint8_t> bytes)
{
  return g_compressor == nullptr || ParallelDeflateBytes(*g_compressor, bytes);
}

void beginSpooledPage(int pageFile)
{
  if (g_compressor != nullptr)
    BeginParallelPage(*g_compressor, pageFile);
}

bool keepSpooledPage(bool &readFailed)
{
  readFailed = false;
  if (g_compressor == nullptr)
    return true;
  const PageKept kept = KeepParallelPage(*g_compressor);
  readFailed = kept == PageKept::kNotRead;
  return kept == PageKept::kKept;
}

void dropSpooledPage()
{
  if (g_compressor != nullptr)
    DropParallelPage(*g_compressor);
}

PageStreamProgress pageStreamProgress()
{
  const PageStream &s = g_pageStream;
  if (g_compressor != nullptr) {
    const ParallelDeflateProgress p = GetParallelDeflateProgress(*g_compressor);
    return {p.heldBytes, p.chunksSubmitted, s.output.bytesWritten};
  }
  return {s.inputHeld ? s.zstream.avail_in : 0u, 0, s.output.bytesWritten};
}

void removeJobPageFiles(int n)
{
  char path[PAGE_PATH_SIZE];
  for (const int file : {n - 1, n}) {
    if (file >= 1 && formatPagePath(path, file))
      std::remove(path);
  }
}

void compressPageFile()
{
  PageStream &s = g_pageStream;
  z_stream &z = s.zstream;
  s.flushMode = Z_NO_FLUSH;
  // The printer can no longer receive the stream: compressing it would only
  // cost time.
  if (PrinterStreamFailed())
    return;
  for (;;) {
    // Input. Input left over because the output buffer filled goes straight
    // back to deflate; otherwise the buffer is refilled from its start,
    // behind any bytes held from the previous page file.
    if (z.avail_in == 0 || s.inputHeld) {
      z.next_in = s.inputBuffer;
      const std::size_t room = PAGE_STREAM_BLOCK - z.avail_in;
      std::size_t got = 0;
      if (s.pageFile != nullptr && s.readError == 0) {
        errno = 0;
        got = std::fread(s.inputBuffer + z.avail_in, 1, room, s.pageFile);
        if (got < room && std::ferror(s.pageFile) != 0)
          s.readError = errno != 0 ? errno : EIO;
      }
      z.avail_in += static_cast<uInt>(got);
      s.inputHeld = false;
      if (z.avail_in < PAGE_STREAM_BLOCK) {
        // The page file is used up (or unreadable from here on): its tail is
        // compressed with the start of the next page file, or the stream
        // ends here.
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
        writeCompressed(s.outputBuffer, pending);
      FinishBlocks(s.output);
      return;
    }
    if (rc != Z_OK) {
      DebugLog("deflate: %s" KV_LOG_END, zlibMessage());
      return;
    }
    if (z.avail_out == 0) {
      // Only whole blocks leave while the job runs; once the printer stream
      // has failed the rest of the job's stream is lost.
      if (!writeCompressed(s.outputBuffer, PAGE_STREAM_BLOCK))
        return;
      z.next_out = s.outputBuffer;
      z.avail_out = PAGE_STREAM_BLOCK;
    }
  }
}
