//
// Parallel compression of the page spool: chunks in flight are bounded, so
// memory stays a fixed amount per thread on top of the page.
//
#include "parallel_deflate.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "kvfiletool.h"
#include "printer_stream.h"
#include "write_all.h"

namespace {

constexpr std::size_t CHUNK_SIZE = DEFLATE_CHUNK_SIZE;
constexpr std::size_t DICTIONARY_SIZE = 32768;  // deflate's window
constexpr int MAX_THREADS = 64;
constexpr std::size_t CHUNKS_PER_THREAD = 2;    // chunks in flight per thread

struct Chunk {
  std::vector<Bytef> input;
  std::vector<Bytef> dictionary;  // the 32 KiB before the input, empty for the first chunk
  bool last = false;
  std::size_t inputSize = 0;
  uLong crc = 0;
  std::vector<Bytef> output;
  const char *failure = nullptr;  // what failed; the input is then kept
  bool done = false;
  // Holds bytes of the open page: its output waits in the page file. Read
  // and written by the spool's thread only.
  bool provisional = false;
};

// The page being written while it is open (BeginParallelPage until it is
// kept or dropped); the spool's thread's own.
struct OpenPage {
  bool open = false;
  int file = -1;                    // where its chunks' output waits
  std::size_t startInFilling = 0;   // input held before the page when it began
  bool firstChunkGone = false;      // the chunk the page begins in has gone to the threads
  std::vector<Bytef> before;        // then the input of that chunk before the page
  std::vector<Bytef> dictionary;    // the dictionary of that chunk
  uLong crc = 0;                    // input of its chunks written into the file
  uint64_t length = 0;
  off_t fileBytes = 0;              // output in the file
  int writeError = 0;               // errno of a failed write of the file, or 0
};

// Compresses the chunk; on a failure (memory, above all) sets c.failure and
// keeps the input, so the main thread can still send it.
void compressChunk(Chunk &c)
{
  c.inputSize = c.input.size();
  c.crc = crc32(0L, c.input.data(), static_cast<uInt>(c.input.size()));
  z_stream z{};
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    c.failure = "deflateInit2";
    return;
  }
  if (!c.dictionary.empty() &&
      deflateSetDictionary(&z, c.dictionary.data(), static_cast<uInt>(c.dictionary.size())) != Z_OK) {
    deflateEnd(&z);
    c.failure = "deflateSetDictionary";
    return;
  }
  try {
    c.output.resize(deflateBound(&z, static_cast<uLong>(c.input.size())) + 64);
  } catch (const std::bad_alloc &) {
    deflateEnd(&z);
    c.failure = "output buffer";
    return;
  }
  z.next_in = c.input.data();
  z.avail_in = static_cast<uInt>(c.input.size());
  std::size_t used = 0;
  const int flush = c.last ? Z_FINISH : Z_SYNC_FLUSH;
  for (;;) {
    z.next_out = c.output.data() + used;
    z.avail_out = static_cast<uInt>(c.output.size() - used);
    const int rc = deflate(&z, flush);
    used = c.output.size() - z.avail_out;
    if (rc == Z_STREAM_END || (!c.last && z.avail_in == 0 && z.avail_out > 0))
      break;
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      c.failure = "deflate";
      break;
    }
    try {
      c.output.resize(c.output.size() * 2);
    } catch (const std::bad_alloc &) {
      c.failure = "output buffer";
      break;
    }
  }
  deflateEnd(&z);
  if (c.failure != nullptr) {
    c.output = std::vector<Bytef>();
    return;
  }
  c.output.resize(used);
  c.input = std::vector<Bytef>();
  c.dictionary = std::vector<Bytef>();
}

}  // namespace

struct ParallelCompressor {
  explicit ParallelCompressor(BlockWriter &writer) : out(writer) {}

  std::mutex mutex;
  std::condition_variable workReady;
  std::condition_variable chunkDone;
  std::deque<std::shared_ptr<Chunk>> toCompress;  // guarded by mutex
  bool stopping = false;                          // guarded by mutex
  std::vector<std::thread> workers;
  // The spool thread's own state.
  BlockWriter &out;                             // the compressed bytes' way out
  std::deque<std::shared_ptr<Chunk>> inFlight;  // in stream order
  std::size_t maxInFlight = 0;
  std::vector<Bytef> filling;     // input of the next chunk
  std::vector<Bytef> dictionary;  // the 32 KiB before it
  uLong crc = 0;
  uint32_t length = 0;
  uint64_t chunksSubmitted = 0;
  OpenPage page;

  void work()
  {
    for (;;) {
      std::shared_ptr<Chunk> c;
      {
        std::unique_lock<std::mutex> lock(mutex);
        workReady.wait(lock, [this] { return stopping || !toCompress.empty(); });
        if (toCompress.empty())
          return;
        c = toCompress.front();
        toCompress.pop_front();
      }
      compressChunk(*c);  // its failures are kept in the chunk
      {
        const std::lock_guard<std::mutex> lock(mutex);
        c->done = true;
      }
      chunkDone.notify_all();
    }
  }
};

namespace {

// Writes the oldest chunk in flight, waiting for it when wait is true; false
// when there is none or it is not done yet.
bool writeOldest(ParallelCompressor &p, bool wait)
{
  if (p.inFlight.empty())
    return false;
  const std::shared_ptr<Chunk> c = p.inFlight.front();
  {
    std::unique_lock<std::mutex> lock(p.mutex);
    if (wait)
      p.chunkDone.wait(lock, [&c] { return c->done; });
    else if (!c->done)
      return false;
  }
  p.inFlight.pop_front();
  std::vector<Bytef> stored;
  if (c->failure != nullptr) {
    // The chunk goes as it is: stored blocks need no zlib state, and the
    // printer still gets every byte of the page.
    DebugLog("%s failed on a compression thread: chunk of %zu bytes sent uncompressed" KV_LOG_END, c->failure,
             c->inputSize);
    stored = StoredDeflateBlocks(c->input, c->last);
  }
  const std::span<const Bytef> output = c->failure != nullptr ? stored : c->output;
  if (c->provisional) {
    OpenPage &page = p.page;
    page.crc = crc32_combine(page.crc, c->crc, static_cast<z_off_t>(c->inputSize));
    page.length += c->inputSize;
    if (page.writeError == 0 && !WriteAll(page.file, output))
      page.writeError = errno != 0 ? errno : EIO;
    page.fileBytes += static_cast<off_t>(output.size());
    return true;
  }
  p.crc = crc32_combine(p.crc, c->crc, static_cast<z_off_t>(c->inputSize));
  p.length += static_cast<uint32_t>(c->inputSize);
  WriteBlocks(p.out, output);
  return true;
}

// Hands the input held as the next chunk to the threads; the chunks already
// done leave on the way.
void submit(ParallelCompressor &p, bool last)
{
  auto c = std::make_shared<Chunk>();
  c->last = last;
  c->provisional = p.page.open;
  if (p.page.open && !p.page.firstChunkGone) {
    p.page.before.assign(p.filling.begin(), p.filling.begin() + static_cast<std::ptrdiff_t>(p.page.startInFilling));
    p.page.firstChunkGone = true;
  }
  c->dictionary = p.dictionary;
  if (p.filling.size() >= DICTIONARY_SIZE)
    p.dictionary.assign(p.filling.end() - DICTIONARY_SIZE, p.filling.end());
  c->input.swap(p.filling);
  p.filling.reserve(CHUNK_SIZE);
  while (p.inFlight.size() >= p.maxInFlight)
    writeOldest(p, true);
  p.inFlight.push_back(c);
  ++p.chunksSubmitted;
  {
    const std::lock_guard<std::mutex> lock(p.mutex);
    p.toCompress.push_back(c);
  }
  p.workReady.notify_one();
  while (writeOldest(p, false)) {
  }
}

// Every signal blocked while it lives, so that threads started meanwhile
// take none: the spooler's SIGTERM must reach the job's own thread, where it
// cuts a blocked read of the input short.
struct SignalsBlocked {
  sigset_t saved;
  SignalsBlocked()
  {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &saved);
  }
  SignalsBlocked(const SignalsBlocked &) = delete;
  SignalsBlocked &operator=(const SignalsBlocked &) = delete;
  ~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &saved, nullptr); }
};

int availableCores()
{
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0)
    return CPU_COUNT(&set);
  return static_cast<int>(std::thread::hardware_concurrency());
}

}  // namespace

std::vector<Bytef> StoredDeflateBlocks(std::span<const Bytef> input, bool last)
{
  constexpr std::size_t kMaxStored = 65535;
  std::vector<Bytef> out;
  out.reserve(input.size() + 5 * (input.size() / kMaxStored + 1));
  std::size_t at = 0;
  do {
    const std::size_t n = std::min(kMaxStored, input.size() - at);
    const bool final = last && at + n == input.size();
    out.push_back(final ? 1 : 0);  // BFINAL, BTYPE 00; the stream is at a byte boundary
    out.push_back(static_cast<Bytef>(n));
    out.push_back(static_cast<Bytef>(n >> 8));
    out.push_back(static_cast<Bytef>(~n));
    out.push_back(static_cast<Bytef>(~n >> 8));
    out.insert(out.end(), input.begin() + static_cast<std::ptrdiff_t>(at),
               input.begin() + static_cast<std::ptrdiff_t>(at + n));
    at += n;
  } while (at < input.size());
  return out;
}

int DeflateThreadsFromEnvironment()
{
  const char *value = std::getenv("KV_DEFLATE_THREADS");
  if (value == nullptr || value[0] == '\0')
    return 0;
  long threads = 0;
  if (std::strcmp(value, "auto") == 0) {
    threads = availableCores();
  } else {
    char *end = nullptr;
    errno = 0;
    threads = std::strtol(value, &end, 10);
    if (value[0] < '0' || value[0] > '9' || *end != '\0' || errno != 0) {
      std::fprintf(stderr, "INFO: KV_DEFLATE_THREADS=%s is not a number or auto, compressing on one thread\n",
                   value);
      return 0;
    }
  }
  if (threads <= 1)
    return 0;
  return threads > MAX_THREADS ? MAX_THREADS : static_cast<int>(threads);
}

void ParallelCompressorStop::operator()(ParallelCompressor *compressor) const
{
  {
    const std::lock_guard<std::mutex> lock(compressor->mutex);
    compressor->stopping = true;
    compressor->toCompress.clear();
  }
  compressor->workReady.notify_all();
  for (std::thread &t : compressor->workers)
    t.join();
  delete compressor;
}

ParallelCompressorPtr StartParallelDeflate(int threads, BlockWriter &out)
{
  ParallelCompressorPtr compressor(new ParallelCompressor(out));
  ParallelCompressor &p = *compressor;
  p.maxInFlight = CHUNKS_PER_THREAD * static_cast<std::size_t>(std::max(threads, 1));
  p.filling.reserve(CHUNK_SIZE);
  p.crc = crc32(0L, Z_NULL, 0);
  {
    const SignalsBlocked inheritedByTheThreads;
    for (int i = 0; i < threads; ++i)
      p.workers.emplace_back([&p] { p.work(); });
  }
  static const Bytef header[10] = {0x1F, 0x8B, 0x08, 0, 0, 0, 0, 0, 0, 0x03};
  WriteBlocks(p.out, header);
  return compressor;
}

bool ParallelDeflateBytes(ParallelCompressor &compressor, std::span<const uint8_t> bytes)
{
  // Once the printer can no longer receive the stream, compressing it would
  // only cost time.
  std::vector<Bytef> &filling = compressor.filling;
  while (!bytes.empty() && !PrinterStreamFailed() && compressor.page.writeError == 0) {
    if (filling.size() == CHUNK_SIZE)
      submit(compressor, false);
    const std::span<const uint8_t> piece = bytes.first(std::min(bytes.size(), CHUNK_SIZE - filling.size()));
    filling.insert(filling.end(), piece.begin(), piece.end());
    bytes = bytes.subspan(piece.size());
  }
  if (compressor.page.writeError == 0)
    return true;
  errno = compressor.page.writeError;
  return false;
}

void BeginParallelPage(ParallelCompressor &compressor, int pageFile)
{
  DropParallelPage(compressor);
  OpenPage &page = compressor.page;
  page.open = true;
  page.file = pageFile;
  page.startInFilling = compressor.filling.size();
  page.dictionary = compressor.dictionary;
}

PageKept KeepParallelPage(ParallelCompressor &compressor)
{
  OpenPage &page = compressor.page;
  if (!page.open)
    return PageKept::kKept;
  if (page.writeError != 0) {
    errno = page.writeError;
    return PageKept::kNotWritten;
  }
  // Every chunk before the page has left: its first one in the file could
  // only be written after them. What the file holds goes first, then the
  // page's chunks still in flight as they finish.
  PageKept kept = PageKept::kKept;
  int readError = 0;
  std::vector<Bytef> piece(CHUNK_SIZE);
  for (off_t at = 0; at < page.fileBytes;) {
    const ssize_t got = pread(page.file, piece.data(), std::min<off_t>(page.fileBytes - at, CHUNK_SIZE), at);
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0) {
      readError = got < 0 ? errno : EIO;
      kept = PageKept::kNotRead;
      break;
    }
    WriteBlocks(compressor.out, {piece.data(), static_cast<std::size_t>(got)});
    at += got;
  }
  compressor.crc = crc32_combine(compressor.crc, page.crc, static_cast<z_off_t>(page.length));
  compressor.length += static_cast<uint32_t>(page.length);
  for (const std::shared_ptr<Chunk> &c : compressor.inFlight)
    c->provisional = false;
  if (ftruncate(page.file, 0) != 0) {
    // The file goes with the page; emptying it only frees its space early.
  }
  page = OpenPage{};
  errno = readError;
  return kept;
}

void DropParallelPage(ParallelCompressor &compressor)
{
  OpenPage &page = compressor.page;
  if (!page.open)
    return;
  {
    // Chunks no thread has taken yet are taken back; those being compressed
    // are waited for, so the threads hold nothing of the page.
    std::unique_lock<std::mutex> lock(compressor.mutex);
    for (const std::shared_ptr<Chunk> &c : compressor.toCompress) {
      if (c->provisional)
        c->done = true;  // no thread will take it now
    }
    std::erase_if(compressor.toCompress, [](const std::shared_ptr<Chunk> &c) { return c->provisional; });
    for (const std::shared_ptr<Chunk> &c : compressor.inFlight) {
      if (c->provisional)
        compressor.chunkDone.wait(lock, [&c] { return c->done; });
    }
  }
  while (!compressor.inFlight.empty() && compressor.inFlight.back()->provisional)
    compressor.inFlight.pop_back();
  if (page.firstChunkGone)
    compressor.filling = std::move(page.before);
  else
    compressor.filling.resize(page.startInFilling);
  compressor.filling.reserve(CHUNK_SIZE);
  compressor.dictionary = std::move(page.dictionary);
  if (ftruncate(page.file, 0) != 0) {
    // Nothing better is possible; the page file goes with the page.
  }
  page = OpenPage{};
}

void ParallelDeflateFile(ParallelCompressor &compressor, std::FILE *file, int &readError)
{
  if (file == nullptr)
    return;
  errno = 0;
  while (!PrinterStreamFailed()) {
    if (compressor.filling.size() == CHUNK_SIZE) {
      // Only a byte after the full chunk sends it on.
      const int next = std::getc(file);
      if (next == EOF)
        break;
      std::ungetc(next, file);
      submit(compressor, false);
      errno = 0;
    }
    const std::size_t held = compressor.filling.size();
    const std::size_t room = CHUNK_SIZE - held;
    compressor.filling.resize(CHUNK_SIZE);
    const std::size_t got = std::fread(compressor.filling.data() + held, 1, room, file);
    compressor.filling.resize(held + got);
    if (got < room)
      break;
  }
  if (std::ferror(file) != 0)
    readError = errno != 0 ? errno : EIO;
}

void FinishParallelDeflate(ParallelCompressor &compressor)
{
  // A page never completed is not sent cut short.
  DropParallelPage(compressor);
  if (PrinterStreamFailed())
    return;
  submit(compressor, true);
  while (writeOldest(compressor, true)) {
  }
  Bytef trailer[8];
  for (int i = 0; i < 4; ++i) {
    trailer[i] = static_cast<Bytef>(compressor.crc >> (8 * i));
    trailer[4 + i] = static_cast<Bytef>(compressor.length >> (8 * i));
  }
  WriteBlocks(compressor.out, trailer);
  FinishBlocks(compressor.out);
}

ParallelDeflateProgress GetParallelDeflateProgress(const ParallelCompressor &compressor)
{
  return {compressor.filling.size(), compressor.chunksSubmitted};
}
