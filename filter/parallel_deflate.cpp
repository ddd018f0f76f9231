//
// Parallel compression of the page spool: chunks in flight are bounded, so
// memory stays a fixed amount per thread on top of the page.
//
#include "parallel_deflate.h"

#include <sched.h>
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
#include "page_spool.h"
#include "printer_stream.h"

namespace {

constexpr std::size_t CHUNK_SIZE = std::size_t{256} * 1024;  // input bytes per chunk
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

struct Parallel {
  std::mutex mutex;
  std::condition_variable workReady;
  std::condition_variable chunkDone;
  std::deque<std::shared_ptr<Chunk>> toCompress;  // guarded by mutex
  bool stopping = false;                          // guarded by mutex
  std::vector<std::thread> workers;
  // The main thread's own state.
  std::deque<std::shared_ptr<Chunk>> inFlight;  // in stream order
  std::size_t maxInFlight = 0;
  std::vector<Bytef> filling;     // input of the next chunk
  std::vector<Bytef> dictionary;  // the 32 KiB before it
  uLong crc = 0;
  uint32_t length = 0;
  Bytef block[PAGE_STREAM_BLOCK] = {};
  std::size_t staged = 0;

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

Parallel *g_parallel = nullptr;

void stage(const Bytef *data, std::size_t size)
{
  Parallel &p = *g_parallel;
  while (size > 0 && !PrinterStreamFailed()) {
    const std::size_t n = std::min(size, PAGE_STREAM_BLOCK - p.staged);
    std::memcpy(p.block + p.staged, data, n);
    p.staged += n;
    data += n;
    size -= n;
    if (p.staged == PAGE_STREAM_BLOCK) {
      g_pageStream.bytesWritten += PAGE_STREAM_BLOCK;
      WritePrinterStream({p.block, PAGE_STREAM_BLOCK});
      p.staged = 0;
    }
  }
}

// Writes the oldest chunk in flight, waiting for it when wait is true; false
// when there is none or it is not done yet.
bool writeOldest(bool wait)
{
  Parallel &p = *g_parallel;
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
  p.crc = crc32_combine(p.crc, c->crc, static_cast<z_off_t>(c->inputSize));
  p.length += static_cast<uint32_t>(c->inputSize);
  if (c->failure != nullptr) {
    // The chunk goes as it is: stored blocks need no zlib state, and the
    // printer still gets every byte of the page.
    DebugLog("%s failed on a compression thread: chunk of %zu bytes sent uncompressed" KV_LOG_END, c->failure,
             c->inputSize);
    const std::vector<Bytef> stored = StoredDeflateBlocks(c->input, c->last);
    stage(stored.data(), stored.size());
    return true;
  }
  stage(c->output.data(), c->output.size());
  return true;
}

void submit(bool last)
{
  Parallel &p = *g_parallel;
  auto c = std::make_shared<Chunk>();
  c->last = last;
  c->dictionary = p.dictionary;
  if (p.filling.size() >= DICTIONARY_SIZE)
    p.dictionary.assign(p.filling.end() - DICTIONARY_SIZE, p.filling.end());
  c->input.swap(p.filling);
  p.filling.reserve(CHUNK_SIZE);
  while (p.inFlight.size() >= p.maxInFlight)
    writeOldest(true);
  p.inFlight.push_back(c);
  {
    const std::lock_guard<std::mutex> lock(p.mutex);
    p.toCompress.push_back(c);
  }
  p.workReady.notify_one();
  while (writeOldest(false)) {
  }
}

void stopWorkers()
{
  Parallel *p = g_parallel;
  if (p == nullptr)
    return;
  {
    const std::lock_guard<std::mutex> lock(p->mutex);
    p->stopping = true;
    p->toCompress.clear();
  }
  p->workReady.notify_all();
  for (std::thread &t : p->workers)
    t.join();
  delete p;
  g_parallel = nullptr;
}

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

void OpenParallelDeflate(int threads)
{
  stopWorkers();
  g_parallel = new Parallel();
  Parallel &p = *g_parallel;
  p.maxInFlight = CHUNKS_PER_THREAD * static_cast<std::size_t>(threads);
  p.filling.reserve(CHUNK_SIZE);
  p.crc = crc32(0L, Z_NULL, 0);
  for (int i = 0; i < threads; ++i)
    p.workers.emplace_back([&p] { p.work(); });
  static const Bytef header[10] = {0x1F, 0x8B, 0x08, 0, 0, 0, 0, 0, 0, 0x03};
  stage(header, sizeof header);
}

bool ParallelDeflateActive()
{
  return g_parallel != nullptr;
}

void ParallelDeflateFile(std::FILE *file, int &readError)
{
  Parallel &p = *g_parallel;
  if (PrinterStreamFailed() || file == nullptr)
    return;
  for (;;) {
    const std::size_t held = p.filling.size();
    const std::size_t room = CHUNK_SIZE - held;
    p.filling.resize(CHUNK_SIZE);
    errno = 0;
    const std::size_t got = std::fread(p.filling.data() + held, 1, room, file);
    p.filling.resize(held + got);
    if (got < room) {
      if (std::ferror(file) != 0)
        readError = errno != 0 ? errno : EIO;
      return;
    }
    submit(false);
    if (PrinterStreamFailed())
      return;
  }
}

void FinishParallelDeflate()
{
  if (g_parallel == nullptr)
    return;
  Parallel &p = *g_parallel;
  if (!PrinterStreamFailed()) {
    submit(true);
    while (writeOldest(true)) {
    }
    Bytef trailer[8];
    for (int i = 0; i < 4; ++i) {
      trailer[i] = static_cast<Bytef>(p.crc >> (8 * i));
      trailer[4 + i] = static_cast<Bytef>(p.length >> (8 * i));
    }
    stage(trailer, sizeof trailer);
    if (p.staged > 0 && !PrinterStreamFailed()) {
      g_pageStream.bytesWritten += p.staged;
      WritePrinterStream({p.block, p.staged});
    }
  }
  stopWorkers();
}
