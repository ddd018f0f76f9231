//
// The page spool in-process, with standard output sent to a file: page files
// (on threads also the encoder's pages as they are written) in, one gzip
// member out in whole 1024-byte blocks, page files removed.
//
#include <cups/raster.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>

#include "band_buffer.h"
#include "job_loop.h"
#include "kvfiletool.h"
#include "page_source.h"
#include "page_spool.h"
#include "parallel_deflate.h"
#include "printer_stream.h"
#include "pjl_job.h"
#include "pwg_encoder.h"
#include "pwg_stream_helpers.h"
#include "raster_io.h"
#include "test_support.h"

namespace {

using pwgtest::Bytes;

// Standard output goes to a file in a temp folder while an object lives.
class CapturedStdout {
 public:
  explicit CapturedStdout(const std::string &path) : path_(path)
  {
    FlushPrinterStream();
    ResetPrinterStream();
    saved_ = dup(1);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 1);
    close(fd);
  }
  ~CapturedStdout() { Restore(); }
  // Everything the stream has let through so far.
  Bytes Written()
  {
    FlushPrinterStream();
    return kvtest::ReadFile(path_);
  }
  void Restore()
  {
    if (saved_ < 0)
      return;
    FlushPrinterStream();
    dup2(saved_, 1);
    close(saved_);
    saved_ = -1;
  }

 private:
  std::string path_;
  int saved_ = -1;
};

Bytes Noise(std::size_t size, unsigned seed)
{
  std::mt19937 rng(seed);
  Bytes out(size, '\0');
  for (char &c : out)
    c = static_cast<char>(rng());
  return out;
}

std::string PagePath(int n)
{
  char path[PAGE_PATH_SIZE];
  EXPECT_TRUE(formatPagePath(path, n));
  return path;
}

class PageSpool : public testing::Test {
 protected:
  void TearDown() override
  {
    unsetenv("KV_DEFLATE_THREADS");
    for (int n = 0; n <= 4; ++n)
      std::remove(PagePath(n).c_str());
  }
  void WritePage(int n, const Bytes &contents) { kvtest::WriteFile(PagePath(n), contents); }
  kvtest::TempDir dir_;
};

TEST_F(PageSpool, PageNameIsPidAndNumber)
{
  EXPECT_EQ("/tmp/ec_tmppage_" + std::to_string(getpid()) + "_12", PagePath(12));
}

// 1500 bytes: 1024 go to deflate at once, 476 are held and go together with
// the first 548 of the next page file. A page file that is a multiple of
// 1024 keeps the held count as it was; an empty one changes nothing.
TEST_F(PageSpool, PageFilesBecomeOneGzipMemberInWholeBlocks)
{
  const Bytes pages[] = {Noise(1500, 1), Noise(65536, 2), Bytes(), Noise(40000, 3)};
  for (int n = 1; n <= 4; ++n)
    WritePage(n, pages[n - 1]);

  CapturedStdout out(dir_ / "stdout");
  openPageStream();
  std::size_t written[4];
  bool held[4];
  uInt heldBytes[4];
  for (int n = 1; n <= 3; ++n) {
    spoolPageFile(n);
    written[n] = out.Written().size();
    held[n] = g_pageStream.inputHeld;
    heldBytes[n] = g_pageStream.zstream.avail_in;
  }
  finishPageStream(4);
  const Bytes member = out.Written();
  out.Restore();

  EXPECT_TRUE(held[1]);
  EXPECT_EQ(476u, heldBytes[1]);
  EXPECT_TRUE(held[2]);  // 476 + 65536 = 64 * 1024 + 476
  EXPECT_EQ(476u, heldBytes[2]);
  EXPECT_EQ(476u, heldBytes[3]);
  for (int n = 1; n <= 3; ++n)
    EXPECT_EQ(0u, written[n] % 1024) << "after page file " << n;
  EXPECT_GT(written[3], 0u);  // incompressible pages leave while the job runs

  ASSERT_GE(member.size(), 10u);
  EXPECT_EQ(pwgtest::Bytes("\x1F\x8B\x08\x00\x00\x00\x00\x00\x00\x03", 10), member.substr(0, 10));
  const pwgtest::Gunzipped g = pwgtest::Gunzip(member);
  EXPECT_TRUE(g.complete);
  EXPECT_EQ(pages[0] + pages[1] + pages[2] + pages[3], g.data);
  for (int n = 1; n <= 4; ++n)
    EXPECT_FALSE(kvtest::FileExists(PagePath(n))) << n;
}

TEST_F(PageSpool, OnePageJobWritesEverythingAtTheEnd)
{
  const Bytes page = "RaS2" + Noise(5000, 9);
  WritePage(1, page);
  CapturedStdout out(dir_ / "stdout");
  openPageStream();
  const std::size_t before = out.Written().size();
  finishPageStream(1);
  const Bytes member = out.Written();
  out.Restore();
  EXPECT_EQ(0u, before);
  EXPECT_EQ(page, pwgtest::Gunzip(member).data);
  EXPECT_TRUE(pwgtest::Gunzip(member).complete);
}

// No page ever reached page start: page file 0 does not exist, and the
// printer still receives one complete (empty) gzip member. Bytes held from
// an earlier page file are not lost when the last one is missing.
TEST_F(PageSpool, MissingPageFilesStillFinishTheStream)
{
  {
    CapturedStdout out(dir_ / "empty");
    openPageStream();
    finishPageStream(0);
    const Bytes member = out.Written();
    out.Restore();
    const pwgtest::Gunzipped g = pwgtest::Gunzip(member);
    EXPECT_TRUE(g.complete);
    EXPECT_EQ("", g.data);
  }
  {
    WritePage(1, "RaS2 and a page");
    CapturedStdout out(dir_ / "held");
    openPageStream();
    spoolPageFile(1);
    spoolPageFile(2);  // never created
    finishPageStream(3);
    const Bytes member = out.Written();
    out.Restore();
    EXPECT_EQ("RaS2 and a page", pwgtest::Gunzip(member).data);
    EXPECT_FALSE(kvtest::FileExists(PagePath(1)));
  }
}

}  // namespace

// A page file that cannot be read (here a directory: every read fails) is a
// failure with its message, not a page silently cut short; the member is
// still finished whole, with every byte that was read. The same on threads.
TEST_F(PageSpool, UnreadablePageFileIsReportedAndTheMemberStaysWhole)
{
  for (const char *threads : {"1", "3"}) {
    SCOPED_TRACE(threads);
    setenv("KV_DEFLATE_THREADS", threads, 1);
    const Bytes first = Noise(1500, 5);
    WritePage(1, first);
    ASSERT_EQ(0, mkdir(PagePath(2).c_str(), 0700));
    ASSERT_EQ(0, mkdir(PagePath(3).c_str(), 0700));
    CapturedStdout out(dir_ / "stdout");
    openPageStream();
    EXPECT_TRUE(spoolPageFile(1));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(spoolPageFile(2));
    EXPECT_FALSE(finishPageStream(3));
    EXPECT_EQ("ERROR: Cannot read page file " + PagePath(2) + ": Is a directory\n" +
                  "ERROR: Cannot read page file " + PagePath(3) + ": Is a directory\n",
              testing::internal::GetCapturedStderr());
    const Bytes member = out.Written();
    out.Restore();
    const pwgtest::Gunzipped g = pwgtest::Gunzip(member);
    EXPECT_TRUE(g.complete);
    EXPECT_EQ(first, g.data);
    EXPECT_FALSE(kvtest::FileExists(PagePath(2)));
    EXPECT_FALSE(kvtest::FileExists(PagePath(3)));
  }
}

// KV_DEFLATE_THREADS: the same spool on several threads. The content, the
// one member and the whole blocks stay; the compressed bytes may differ.
class ParallelDeflate : public PageSpool {
 protected:
  // Spools page files 1..n - 1 and finishes with page file n; the member,
  // and the output size after each page file spooled.
  Bytes Run(const char *threads, const std::vector<Bytes> &pages, std::vector<std::size_t> *written = nullptr)
  {
    if (threads == nullptr)
      unsetenv("KV_DEFLATE_THREADS");
    else
      setenv("KV_DEFLATE_THREADS", threads, 1);
    for (std::size_t n = 1; n <= pages.size(); ++n)
      WritePage(static_cast<int>(n), pages[n - 1]);
    CapturedStdout out(dir_ / "stdout");
    openPageStream();
    for (std::size_t n = 1; n < pages.size(); ++n) {
      EXPECT_TRUE(spoolPageFile(static_cast<int>(n)));
      if (written != nullptr)
        written->push_back(out.Written().size());
    }
    EXPECT_TRUE(finishPageStream(static_cast<int>(pages.size())));
    const Bytes member = out.Written();
    out.Restore();
    for (std::size_t n = 1; n <= pages.size(); ++n)
      EXPECT_FALSE(kvtest::FileExists(PagePath(static_cast<int>(n)))) << n;
    return member;
  }
};

Bytes Lines(std::size_t size)
{
  Bytes out;
  for (int i = 0; out.size() < size; ++i)
    out += "RaS2 line " + std::to_string(i % 977) + " of a page, some repeated text\n";
  out.resize(size);
  return out;
}

// Page files of odd sizes, larger and smaller than a chunk, held tails
// across them, an empty one: many pages of one job.
TEST_F(ParallelDeflate, SameContentOneMemberWholeBlocks)
{
  const std::vector<Bytes> pages = {Noise(1500, 1), Lines(700001), Bytes(), Noise(600000, 2),
                                    Lines(262144), Lines(3)};
  const Bytes single = Run(nullptr, pages);
  const Bytes content = pwgtest::Gunzip(single).data;
  ASSERT_EQ(content, pages[0] + pages[1] + pages[2] + pages[3] + pages[4] + pages[5]);
  // Two threads keep four chunks (1 MiB of input) in flight: more than that
  // leaves before the end. More threads may hold the whole job.
  const struct {
    const char *threads;
    bool leavesEarly;
  } cases[] = {{"2", true}, {"4", false}, {"auto", false}};
  for (const auto &c : cases) {
    const char *threads = c.threads;
    SCOPED_TRACE(threads);
    std::vector<std::size_t> written;
    const Bytes member = Run(threads, pages, &written);
    ASSERT_GE(member.size(), 10u);
    EXPECT_EQ(Bytes("\x1F\x8B\x08\x00\x00\x00\x00\x00\x00\x03", 10), member.substr(0, 10));
    const pwgtest::Gunzipped g = pwgtest::Gunzip(member);
    EXPECT_TRUE(g.complete);
    EXPECT_TRUE(g.data == content);
    for (std::size_t size : written)
      EXPECT_EQ(0u, size % 1024);
    if (c.leavesEarly) {
      EXPECT_GT(written.back(), 0u);  // compressed bytes leave while the job runs
    }
    EXPECT_LT(static_cast<double>(member.size()), static_cast<double>(single.size()) * 1.005);
  }
}

// Unset, empty, 0, 1 and a value that is not a number keep the
// single-threaded stream byte for byte; only the last says so.
TEST_F(ParallelDeflate, OffValuesKeepTheSingleThreadedStream)
{
  const std::vector<Bytes> pages = {Lines(300000), Noise(5000, 3), Lines(1000)};
  const Bytes single = Run(nullptr, pages);
  struct OffCase {
    const char *value;
    std::string err;
  };
  const OffCase cases[] = {
      {"", ""},
      {"0", ""},
      {"1", ""},
      {"many", "INFO: KV_DEFLATE_THREADS=many is not a number or auto, compressing on one thread\n"},
      {"4x", "INFO: KV_DEFLATE_THREADS=4x is not a number or auto, compressing on one thread\n"},
  };
  for (const OffCase &c : cases) {
    SCOPED_TRACE(c.value);
    testing::internal::CaptureStderr();
    const Bytes member = Run(c.value, pages);
    EXPECT_EQ(c.err, testing::internal::GetCapturedStderr());
    EXPECT_TRUE(member == single);
  }
}

// A job without page files is one empty member on threads too, and counts
// as started only once it has gone out.
TEST_F(ParallelDeflate, ZeroPageJobIsOneEmptyMember)
{
  setenv("KV_DEFLATE_THREADS", "3", 1);
  CapturedStdout out(dir_ / "empty");
  openPageStream();
  EXPECT_FALSE(pageStreamStarted());
  EXPECT_TRUE(finishPageStream(0));
  const Bytes member = out.Written();
  out.Restore();
  EXPECT_TRUE(pageStreamStarted());
  const pwgtest::Gunzipped g = pwgtest::Gunzip(member);
  EXPECT_TRUE(g.complete);
  EXPECT_EQ("", g.data);
}

// A chunk whose compression fails on its thread goes as stored blocks: with
// the gzip header and trailer around them, still one member of the same
// content, whatever the sizes (a stored block holds at most 65535 bytes).
TEST(StoredDeflateBlocks, MakeOneMemberOfTheSameContent)
{
  const std::vector<std::vector<std::size_t>> jobs = {{0}, {1, 0}, {65535, 65536}, {200000, 3, 70000}};
  for (const std::vector<std::size_t> &sizes : jobs) {
    SCOPED_TRACE(testing::PrintToString(sizes));
    Bytes member("\x1F\x8B\x08\x00\x00\x00\x00\x00\x00\x03", 10);
    Bytes content;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      const Bytes part = Noise(sizes[i], static_cast<unsigned>(i));
      content += part;
      const std::vector<Bytef> stored = StoredDeflateBlocks(
          {reinterpret_cast<const Bytef *>(part.data()), part.size()}, i + 1 == sizes.size());
      member.append(reinterpret_cast<const char *>(stored.data()), stored.size());
    }
    const uLong crc = crc32(0L, reinterpret_cast<const Bytef *>(content.data()), static_cast<uInt>(content.size()));
    for (int i = 0; i < 4; ++i)
      member += static_cast<char>(crc >> (8 * i));
    for (int i = 0; i < 4; ++i)
      member += static_cast<char>(content.size() >> (8 * i));
    const pwgtest::Gunzipped g = pwgtest::Gunzip(member);
    EXPECT_TRUE(g.complete);
    EXPECT_TRUE(g.data == content);
  }
}

// The encoder and the threaded stream together, in-process: pages go
// through beginPage and writeBand as the job loop drives them.
class ParallelDeflateFlow : public ParallelDeflate {
 protected:
  void SetUp() override
  {
    RestoreCompiledInSettings();
    setenv("KV_DEFLATE_THREADS", "2", 1);
  }
  void TearDown() override
  {
    g_bandBuffer = nullptr;
    g_bandBufferSize = 0;
    closeUnfinishedPage();
    RestoreCompiledInSettings();
    ParallelDeflate::TearDown();
  }

  static JobSettings Settings(int width, int height)
  {
    JobSettings s{};
    s.paperWidth = 595;
    s.paperHeight = 842;
    s.pixelWidth = static_cast<int16_t>(width);
    s.pixelHeight = static_cast<int16_t>(height);
    s.bytesPerLine = width * 3;
    s.colorModeCode = 1;
    return s;
  }

  // The page's PWG Raster form, from the test's own reference encoder.
  static Bytes Expected(const JobSettings &s, const Bytes &pixels)
  {
    std::vector<Bytes> lines;
    const std::size_t stride = static_cast<std::size_t>(s.bytesPerLine);
    for (int y = 0; y < s.pixelHeight; ++y)
      lines.push_back(pixels.substr(y * stride, stride));
    return pwgtest::ExpectedHeader({s.paperWidth, s.paperHeight, s.pixelWidth, s.pixelHeight, false}) +
           pwgtest::ReferenceRecords(lines, 3);
  }

  // The next page from `band`, as the job loop runs it; the first failing
  // hook's result.
  int Encode(const JobSettings &s, PageState &state, Bytes &band)
  {
    g_bandBuffer = reinterpret_cast<uint8_t *>(band.data());
    g_bandBufferSize = band.size();
    state.bandHeight = s.pixelHeight;
    int rc = beginPage(s, state);
    if (rc == 0)
      rc = writeBand(s, state);
    const int ended = endPage(s, state);
    return rc != 0 ? rc : ended;
  }
};

// The page's chunks go to the threads while the page is written: once its
// last line is written, and before any other page begins, every whole chunk
// but the held last one has been handed on and blocks have left (with two
// threads at most four chunks are in flight). The page file stays empty.
TEST_F(ParallelDeflateFlow, PageChunksAreCompressedWhileThePageIsWritten)
{
  const JobSettings s = Settings(800, 800);
  Bytes band = Noise(800 * 800 * 3, 11);
  const Bytes page = "RaS2" + Expected(s, band);
  ASSERT_GT(page.size(), 6 * DEFLATE_CHUNK_SIZE);

  // Standard output is the printer stream meanwhile: what is seen is
  // checked after it is restored.
  CapturedStdout out(dir_ / "stdout");
  openPageStream();
  PageState state{};
  const int encoded = Encode(s, state, band);
  const PageStreamProgress progress = pageStreamProgress();
  const std::size_t left = out.Written().size();
  const Bytes pageFile = kvtest::ReadFile(PagePath(1));
  const bool finished = finishPageStream(state.pageFileNumber);
  const Bytes member = out.Written();
  out.Restore();

  EXPECT_EQ(0, encoded);
  EXPECT_EQ(0u, pageFile.size()) << "the page file of a page on threads";
  EXPECT_EQ((page.size() - 1) / DEFLATE_CHUNK_SIZE, progress.chunksSubmitted);
  EXPECT_EQ(page.size() - progress.chunksSubmitted * DEFLATE_CHUNK_SIZE, progress.heldInput);
  EXPECT_GT(left, 0u) << "compressed blocks of page 1 left before the job's end";
  EXPECT_EQ(0u, left % 1024);
  EXPECT_EQ(left, progress.bytesWritten);
  EXPECT_TRUE(finished);
  const pwgtest::Gunzipped g = pwgtest::Gunzip(member);
  EXPECT_TRUE(g.complete);
  EXPECT_TRUE(g.data == page) << g.data.size() << " bytes, not " << page.size();
  EXPECT_FALSE(kvtest::FileExists(PagePath(1)));
}

// What can still be cut back never reaches the threads: a page that fails
// before its first line, or is skipped as blank, leaves none of its bytes
// (its header waited in the encoder's buffer) after a page whose chunks have
// flowed; the member holds exactly the first page.
TEST_F(ParallelDeflateFlow, APageCutBackLeavesNothingOfItselfOnThreads)
{
  const JobSettings s = Settings(600, 600);
  Bytes first = Noise(600 * 600 * 3, 12);
  const Bytes expected = "RaS2" + Expected(s, first);
  struct CutCase {
    const char *name;
    const char *skipBlank;
    Bytes band;
    bool fails;
  };
  const CutCase cases[] = {
      {"band shorter than the page", "OFF", Bytes(600 * 3, '\x20'), true},
      {"white page skipped", "ON", Bytes(600 * 600 * 3, '\xFF'), false},
  };
  for (const CutCase &c : cases) {
    SCOPED_TRACE(c.name);
    SetListParam(ROW_SKIP_BLANK, "OFF", &g_rcInfo, 0);
    CapturedStdout out(dir_ / "stdout");
    openPageStream();
    PageState state{};
    const int firstEncoded = Encode(s, state, first);
    const uint64_t chunksOfFirst = pageStreamProgress().chunksSubmitted;
    SetListParam(ROW_SKIP_BLANK, c.skipBlank, &g_rcInfo, 0);
    Bytes band = c.band;
    testing::internal::CaptureStderr();
    const int secondEncoded = Encode(s, state, band);
    testing::internal::GetCapturedStderr();
    const bool finished = finishPageStream(state.pageFileNumber);
    const Bytes member = out.Written();
    out.Restore();

    EXPECT_EQ(0, firstEncoded);
    EXPECT_GT(chunksOfFirst, 0u);
    EXPECT_EQ(c.fails, secondEncoded != 0);
    EXPECT_TRUE(finished);
    const pwgtest::Gunzipped g = pwgtest::Gunzip(member);
    EXPECT_TRUE(g.complete);
    EXPECT_TRUE(g.data == expected) << g.data.size() << " bytes, not " << expected.size();
  }
}

namespace {

// Pages whose pixels arrive a band at a time, as the job loop asks for them:
// before each fill of the job's last page it notes how far the stream has
// got, and it can fail that page at a given fill (the source's -1, as the
// CUPS filter's source gives for a raster that ends early).
struct BandedPages {
  std::vector<Bytes> pages;
  int failAtFill = 0;  // fill of the last page that fails, 1-based; 0 for none
  std::size_t given = 0;
  std::size_t offset = 0;
  std::vector<PageStreamProgress> progress;  // before each fill of the last page
  std::vector<off_t> pageFileBytes;          // the size of its page file then

  static int Next(void *context)
  {
    auto &self = *static_cast<BandedPages *>(context);
    if (self.given == self.pages.size())
      return 1;
    ++self.given;
    self.offset = 0;
    return 0;
  }
  static ssize_t Fill(void *context, std::span<uint8_t> pixels)
  {
    auto &self = *static_cast<BandedPages *>(context);
    if (self.given == self.pages.size()) {
      struct stat info = {};
      self.progress.push_back(pageStreamProgress());
      self.pageFileBytes.push_back(stat(PagePath(static_cast<int>(self.given)).c_str(), &info) == 0 ? info.st_size : -1);
      if (static_cast<int>(self.progress.size()) == self.failAtFill) {
        std::fputs("ERROR: The page cannot be completed\n", stderr);
        return -1;
      }
    }
    const Bytes &page = self.pages[self.given - 1];
    const std::size_t n = std::min(pixels.size(), page.size() - self.offset);
    std::memcpy(pixels.data(), page.data() + self.offset, n);
    self.offset += n;
    return static_cast<ssize_t>(n);
  }
};

// The pixels of every page libcups's PWG reader finds in the stream.
std::vector<Bytes> CupsPages(std::string_view stream)
{
  std::vector<Bytes> pages;
  cups_raster_t *raster = cupsRasterOpenIO(kvtest::ReadFromView, &stream, CUPS_RASTER_READ);
  cups_page_header2_t h;
  while (raster != nullptr && cupsRasterReadHeader2(raster, &h)) {
    Bytes pixels(static_cast<std::size_t>(h.cupsBytesPerLine) * h.cupsHeight, '\0');
    for (unsigned y = 0; y < h.cupsHeight; ++y)
      if (cupsRasterReadPixels(raster, reinterpret_cast<unsigned char *>(&pixels[y * h.cupsBytesPerLine]),
                               h.cupsBytesPerLine) != h.cupsBytesPerLine)
        pixels.clear();
    pages.push_back(pixels);
  }
  if (raster != nullptr)
    cupsRasterClose(raster);
  return pages;
}

}  // namespace

// The job loop, the encoder and the threaded stream together, the page
// arriving a band at a time: the second page's chunks go to the threads and
// are compressed (their output waits in its page file) while the page is
// still arriving. A page that fails between its bands is cut back: the
// stream holds the first page alone, one whole member, as libcups reads it,
// and no page file is left.
TEST_F(ParallelDeflateFlow, PagesFlowBandByBandAndAPageThatFailsIsCutBack)
{
  struct sigaction savedSigterm = {};
  sigaction(SIGTERM, nullptr, &savedSigterm);
  JobSettings s = Settings(1000, 1000);  // 3 MB a page: a band of 128 lines is about 1.5 chunks
  const Bytes first = Noise(1000 * 1000 * 3, 31), second = Noise(1000 * 1000 * 3, 32);
  struct FlowCase {
    const char *name;
    int failAtFill;
  };
  for (const FlowCase &c : {FlowCase{"the second page completes", 0}, FlowCase{"its seventh band fails", 7}}) {
    SCOPED_TRACE(c.name);
    BandedPages pages;
    pages.pages = {first, second};
    pages.failAtFill = c.failAtFill;
    const PageSource source{&pages, BandedPages::Next, BandedPages::Fill, -1, true};
    CapturedStdout out(dir_ / "stdout");
    testing::internal::CaptureStderr();
    const int status = RunJob(s, source);
    const std::string err = testing::internal::GetCapturedStderr();
    const Bytes printed = out.Written();
    out.Restore();

    EXPECT_EQ(0, status) << err;
    ASSERT_EQ(c.failAtFill == 0 ? 8u : 7u, pages.progress.size()) << "fills of the second page";
    // Before its seventh band is read, six bands (about nine chunks) of the
    // second page have gone to the threads; with four chunks in flight at
    // most, some are compressed and wait in its page file.
    EXPECT_GE(pages.progress[6].chunksSubmitted, pages.progress[0].chunksSubmitted + 8);
    EXPECT_GT(pages.pageFileBytes[6], 0);

    const Bytes enter = "@PJL ENTER LANGUAGE=PWGRASTER\n";
    const Bytes trailer = JobTrailer();
    const std::size_t start = printed.find(enter) + enter.size();
    ASSERT_GE(printed.size(), start + trailer.size());
    EXPECT_EQ(trailer, printed.substr(printed.size() - trailer.size()));
    Bytes member = printed.substr(start, printed.size() - trailer.size() - start);
    if (c.failAtFill != 0) {
      // Cancelled after compressed bytes had left: the marker follows the member.
      ASSERT_GE(member.size(), static_cast<std::size_t>(CANCEL_MARKER_SIZE));
      EXPECT_EQ(Bytes(CANCEL_MARKER_SIZE, '\0'), member.substr(member.size() - CANCEL_MARKER_SIZE));
      member.resize(member.size() - CANCEL_MARKER_SIZE);
    }
    const pwgtest::Gunzipped g = pwgtest::Gunzip(member);
    EXPECT_TRUE(g.complete);
    Bytes expected = "RaS2" + Expected(s, first);
    std::vector<Bytes> expectedPages = {first};
    if (c.failAtFill == 0) {
      expected += Expected(s, second);
      expectedPages.push_back(second);
    }
    EXPECT_TRUE(g.data == expected) << g.data.size() << " bytes, not " << expected.size();
    EXPECT_TRUE(CupsPages(g.data) == expectedPages);
    for (int n = 1; n <= 2; ++n)
      EXPECT_FALSE(kvtest::FileExists(PagePath(n))) << n;
  }
  sigaction(SIGTERM, &savedSigterm, nullptr);
}
