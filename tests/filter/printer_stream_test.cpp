//
// The whole printer stream from the real rasterfilter: PJL header, one gzip
// member, trailer; the inflated PWG Raster compared byte for byte with the
// expected stream and read back with libcups's PWG reader.
//
#include <cups/raster.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <random>
#include <thread>

#include "pwg_stream_helpers.h"
#include "test_support.h"

namespace {

using pwgtest::Bytes;
using kvtest::EnvChange;

const Bytes kEnterLanguage = "@PJL ENTER LANGUAGE=PWGRASTER\n";
const Bytes kTrailer = "\x1b%-12345X\x1b%-12345X\n";  // no TITLE
// KV_DEFLATE_THREADS values the cancel and failure cases run with.
const std::optional<std::string> kThreadValues[] = {std::nullopt, "2", "4", "auto"};
const Bytes kGzipHeader("\x1F\x8B\x08\x00\x00\x00\x00\x00\x00\x03", 10);

// One page of RGB pixels, the size the paperinf file below gives.
struct Page {
  Bytes pixels;
};

// A model root with the sample model, a small paperinf file and an rc file.
class PrinterStream : public testing::Test {
 protected:
  int W = 37, H = 23;  // odd sizes: runs end mid-line

  void SetUp() override
  {
    kvtest::InstallSampleModel(root_.path());
    SetPageSize(W, H);
    WriteRc("");
  }
  void SetPageSize(int width, int height)
  {
    W = width;
    H = height;
    kvtest::WriteFile(paperinf_, "PAPERINF test 600 DPI\nA4: " + std::to_string(W) + " " + std::to_string(H) + "\n");
  }
  void TearDown() override { ExpectNoPageFiles(lastPid_); }

  // The sample settings with some lines replaced ("Key=Value\n" each).
  void WriteRc(const std::string &changes)
  {
    Bytes rc = kvtest::ReadFile(kvtest::SampleModelDir() + "/inf/kvSamplerc");
    std::size_t at = 0;
    while (at < changes.size()) {
      const std::size_t end = changes.find('\n', at);
      const Bytes line = changes.substr(at, end - at);
      const Bytes key = line.substr(0, line.find('=') + 1);
      const std::size_t pos = rc.find("\n" + key);
      rc.replace(pos + 1, rc.find('\n', pos + 1) - pos - 1, line);
      at = end + 1;
    }
    kvtest::WriteFile(rc_, rc);
  }

  std::vector<std::string> Args() const { return {RASTERFILTER_BIN, "-pi", paperinf_, "-rc", rc_}; }
  std::vector<EnvChange> Env() const
  {
    return {{"KV_PRINTERS_DIR", root_.path()}, {"TMPDIR", root_.path()}, {"TITLE", std::nullopt},
            {"OWNER", std::nullopt},           {"PASSWORD", std::nullopt}, {"OUTPUTTRAY", std::nullopt},
            {"KV_DEFLATE_THREADS", threads_}};
  }

  Bytes Ppm(const Page &page) const
  {
    return "P6\n" + std::to_string(W) + " " + std::to_string(H) + "\n255\n" + page.pixels;
  }

  // Colour gradients, a stretch of noise and white lines: every kind of run.
  Page Pattern(unsigned seed) const
  {
    std::mt19937 rng(seed);
    Page p;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        uint8_t rgb[3] = {255, 255, 255};
        if (y % 5 == 1) {
          rgb[0] = static_cast<uint8_t>(x * 7), rgb[1] = static_cast<uint8_t>(y * 11), rgb[2] = static_cast<uint8_t>(seed);
        } else if (y % 5 == 3 && x > 10) {
          rgb[0] = static_cast<uint8_t>(rng()), rgb[1] = static_cast<uint8_t>(rng()), rgb[2] = static_cast<uint8_t>(rng());
        } else if (y % 5 == 4) {
          rgb[0] = rgb[1] = rgb[2] = static_cast<uint8_t>(x < 20 ? 0 : 200);
        }
        p.pixels.append(reinterpret_cast<char *>(rgb), 3);
      }
    return p;
  }
  Page White() const { return {Bytes(static_cast<std::size_t>(W) * H * 3, '\xFF')}; }
  // Random pixels: they barely compress, so a few pages make many blocks.
  Page Noise(unsigned seed) const
  {
    std::mt19937 rng(seed);
    Page p{Bytes(static_cast<std::size_t>(W) * H * 3, '\0')};
    for (char &c : p.pixels)
      c = static_cast<char>(rng());
    return p;
  }

  // The PWG Raster form of a page: header and records.
  Bytes ExpectedPage(const Page &page, bool mono) const
  {
    std::vector<Bytes> lines;
    for (int y = 0; y < H; ++y) {
      const Bytes rgb = page.pixels.substr(static_cast<std::size_t>(y) * W * 3, W * 3);
      lines.push_back(mono ? pwgtest::GrayLine(rgb) : rgb);
    }
    return pwgtest::ExpectedHeader({595, 842, W, H, mono}) + pwgtest::ReferenceRecords(lines, mono ? 1 : 3);
  }

  // Runs a job and splits its output; the PWG Raster stream is returned.
  Bytes RunJob(const std::vector<Page> &pages, kvtest::ProcessResult *resultOut = nullptr)
  {
    Bytes input;
    for (const Page &p : pages)
      input += Ppm(p);
    kvtest::ChildProcess child;
    child.Start(Args(), Env());
    lastPid_ = child.pid();
    child.Write(input);
    const kvtest::ProcessResult result = child.Finish();
    if (resultOut != nullptr)
      *resultOut = result;
    EXPECT_EQ(0, result.exitCode) << result.err;
    return Split(result.out);
  }

  // Header, one complete gzip member, trailer; returns the member inflated.
  static Bytes Split(const Bytes &out)
  {
    const std::size_t enter = out.find(kEnterLanguage);
    EXPECT_NE(Bytes::npos, enter);
    EXPECT_EQ(0u, out.find("\x1b%-12345X@PJL \n"));
    const std::size_t start = enter + kEnterLanguage.size();
    EXPECT_GE(out.size(), start + kTrailer.size());
    if (enter == Bytes::npos || out.size() < start + kTrailer.size())
      return {};
    EXPECT_EQ(kTrailer, out.substr(out.size() - kTrailer.size()));
    const Bytes member = out.substr(start, out.size() - kTrailer.size() - start);
    EXPECT_EQ(kGzipHeader, member.substr(0, 10));
    const pwgtest::Gunzipped g = pwgtest::Gunzip(member);
    EXPECT_TRUE(g.complete) << "one gzip member, nothing after it";
    return g.data;
  }

  // Where a cancelled job's zero bytes stand: right after the switch to PWG
  // Raster while no compressed byte had left, else after the whole member.
  enum class Marker { kAfterHeader, kAfterMember };

  // Header, the cancel marker and one complete member in the given order,
  // trailer; returns the member inflated.
  static Bytes SplitCancelled(const Bytes &out, Marker marker)
  {
    const Bytes zeros(5768, '\0');
    const std::size_t enter = out.find(kEnterLanguage);
    const std::size_t start = enter + kEnterLanguage.size();
    if (enter == Bytes::npos || out.size() < start + zeros.size() + kTrailer.size()) {
      ADD_FAILURE() << "no room for the cancel marker in " << out.size() << " bytes";
      return {};
    }
    const std::size_t at = marker == Marker::kAfterHeader ? start : out.size() - kTrailer.size() - zeros.size();
    EXPECT_EQ(zeros, out.substr(at, zeros.size())) << "cancel marker at " << at;
    return Split(out.substr(0, at) + out.substr(at + zeros.size()));
  }

  // Cancels the running job with SIGTERM and checks how it ends: status 0,
  // nothing on standard error, the marker where given, and one member that
  // holds exactly the finished pages, as libcups reads them too.
  void CancelAndExpect(kvtest::ChildProcess &child, Marker marker, const std::vector<Page> &pages)
  {
    child.Signal(SIGTERM);
    const kvtest::ProcessResult result = child.Finish();
    EXPECT_EQ(0, result.exitCode);
    EXPECT_EQ("", result.err);
    const Bytes stream = SplitCancelled(result.out, marker);
    Bytes expected = "RaS2";
    for (const Page &p : pages)
      expected += ExpectedPage(p, false);
    EXPECT_TRUE(expected == stream) << stream.size() << " bytes, not " << expected.size();
    ExpectCupsReads(stream, pages, false);
  }

  // Reads the stream with libcups and checks every page's header and pixels.
  void ExpectCupsReads(const Bytes &stream, const std::vector<Page> &pages, bool mono)
  {
    const std::string path = root_ / "stream.pwg";
    kvtest::WriteFile(path, stream);
    const int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    cups_raster_t *raster = cupsRasterOpen(fd, CUPS_RASTER_READ);
    ASSERT_NE(nullptr, raster);
    cups_page_header2_t h;
    std::size_t n = 0;
    while (cupsRasterReadHeader2(raster, &h)) {
      SCOPED_TRACE(testing::Message() << "page " << n + 1);
      ASSERT_LT(n, pages.size());
      EXPECT_EQ(static_cast<unsigned>(W), h.cupsWidth);
      EXPECT_EQ(static_cast<unsigned>(H), h.cupsHeight);
      EXPECT_EQ(8u, h.cupsBitsPerColor);
      EXPECT_EQ(mono ? 8u : 24u, h.cupsBitsPerPixel);
      EXPECT_EQ(mono ? static_cast<unsigned>(W) : static_cast<unsigned>(W * 3), h.cupsBytesPerLine);
      EXPECT_EQ(mono ? CUPS_CSPACE_SW : CUPS_CSPACE_SRGB, h.cupsColorSpace);
      EXPECT_EQ(CUPS_ORDER_CHUNKED, h.cupsColorOrder);
      EXPECT_EQ(600u, h.HWResolution[0]);
      EXPECT_EQ(600u, h.HWResolution[1]);
      EXPECT_EQ(595u, h.PageSize[0]);
      EXPECT_EQ(842u, h.PageSize[1]);
      EXPECT_STREQ("auto", h.MediaType);
      Bytes pixels(static_cast<std::size_t>(h.cupsBytesPerLine) * h.cupsHeight, '\0');
      for (unsigned y = 0; y < h.cupsHeight; ++y)
        ASSERT_EQ(h.cupsBytesPerLine, cupsRasterReadPixels(raster, reinterpret_cast<unsigned char *>(&pixels[y * h.cupsBytesPerLine]), h.cupsBytesPerLine));
      EXPECT_EQ(mono ? pwgtest::GrayLine(pages[n].pixels) : pages[n].pixels, pixels);
      ++n;
    }
    EXPECT_EQ(pages.size(), n);
    cupsRasterClose(raster);
    close(fd);
  }

  static void ExpectNoPageFiles(pid_t pid)
  {
    if (pid <= 0)
      return;
    const std::string prefix = "ec_tmppage_" + std::to_string(pid) + "_";
    for (const auto &entry : std::filesystem::directory_iterator("/tmp"))
      EXPECT_NE(0u, entry.path().filename().string().rfind(prefix, 0)) << "left behind: " << entry.path();
  }

  kvtest::TempDir root_;
  std::string paperinf_ = root_ / "paperinf";
  std::string rc_ = root_ / "kvSamplerc";
  pid_t lastPid_ = -1;
  std::optional<std::string> threads_;  // KV_DEFLATE_THREADS of the filter, unset by default
};

TEST_F(PrinterStream, PagesInEveryColourModeDecodeToTheirPixels)
{
  struct ModeCase { const char *mode; bool mono; };
  const std::vector<Page> pages = {Pattern(1), White(), Pattern(2)};
  for (const ModeCase &c : {ModeCase{"FullColor", false}, ModeCase{"Auto", false}, ModeCase{"Mono", true}}) {
    SCOPED_TRACE(c.mode);
    WriteRc(std::string("KVMonoColor=") + c.mode + "\n");
    const Bytes stream = RunJob(pages);
    Bytes expected = "RaS2";
    for (const Page &p : pages)
      expected += ExpectedPage(p, c.mono);
    EXPECT_EQ(expected, stream);
    ExpectCupsReads(stream, pages, c.mono);
    ExpectNoPageFiles(lastPid_);
  }
}

// Pages of many bands (the filter reads and encodes a page 128 lines at a
// time) print as the pages whole: a run of 300 equal lines, Mono lines of
// equal gray but different colour and noise lines on the band borders, a
// page the input ends within completed with white; on one thread and on
// threads, uncollated copies from the copies file too.
TEST_F(PrinterStream, PagesOfManyBandsPrintAsTheWholePages)
{
  SetPageSize(11, 600);
  const auto line = [this](const Bytes &pixel) {
    Bytes l;
    for (int x = 0; x < W; ++x)
      l += pixel;
    return l;
  };
  Page tall = Pattern(3);
  const std::size_t stride = static_cast<std::size_t>(W) * 3;
  const Bytes red("\xFF\x00\x00", 3), green129("\x00\x81\x01", 3);  // both gray 76
  for (int y = 100; y < 400; ++y)
    tall.pixels.replace(stride * y, stride, line(red));
  for (int y = 250; y < 262; ++y)
    tall.pixels.replace(stride * y, stride, line(y % 2 == 0 ? red : green129));
  const Page noise = Noise(4);
  Page cut = Pattern(5);
  const std::size_t sent = stride * 300 + 7;
  cut.pixels.replace(sent, Bytes::npos, Bytes(cut.pixels.size() - sent, '\xFF'));

  struct BandCase {
    const char *mode;
    bool mono;
    std::optional<std::string> threads;
    const char *copies;
  };
  const BandCase cases[] = {
      {"FullColor", false, std::nullopt, "1"}, {"Mono", true, std::nullopt, "1"},
      {"FullColor", false, "3", "1"},          {"Mono", true, "3", "1"},
      {"FullColor", false, std::nullopt, "2"}, {"FullColor", false, "3", "2"},
  };
  for (const BandCase &c : cases) {
    SCOPED_TRACE(testing::Message() << c.mode << ", threads " << c.threads.value_or("unset") << ", copies "
                                    << c.copies);
    threads_ = c.threads;
    WriteRc(std::string("KVMonoColor=") + c.mode + "\nCopies=" + c.copies + "\nCollate=OFF\n");
    kvtest::ChildProcess child;
    child.Start(Args(), Env());
    lastPid_ = child.pid();
    child.Write(Ppm(tall) + Ppm(noise) + Ppm(cut).substr(0, Ppm(cut).size() - cut.pixels.size() + sent));
    const kvtest::ProcessResult result = child.Finish();
    EXPECT_EQ(0, result.exitCode) << result.err;
    const Bytes stream = Split(result.out);
    std::vector<Page> printed;
    for (const Page &p : {tall, noise, cut})
      printed.insert(printed.end(), std::stoi(c.copies), p);
    Bytes expected = "RaS2";
    for (const Page &p : printed)
      expected += ExpectedPage(p, c.mono);
    EXPECT_TRUE(expected == stream) << stream.size() << " bytes, not " << expected.size();
    ExpectCupsReads(stream, printed, c.mono);
  }
}

TEST_F(PrinterStream, UncollatedCopiesRepeatEachPage)
{
  const Page a = Pattern(5), b = Pattern(6);
  WriteRc("Copies=3\nCollate=OFF\n");
  EXPECT_EQ("RaS2" + ExpectedPage(a, false) + ExpectedPage(a, false) + ExpectedPage(a, false) +
                ExpectedPage(b, false) + ExpectedPage(b, false) + ExpectedPage(b, false),
            RunJob({a, b}));
  WriteRc("Copies=3\nCollate=ON\n");
  EXPECT_EQ("RaS2" + ExpectedPage(a, false) + ExpectedPage(b, false), RunJob({a, b}));
}

TEST_F(PrinterStream, BlankPagesAreSkippedWithSkipBlankOn)
{
  const Page a = Pattern(8);
  WriteRc("KVSkipBlank=ON\nKVMonoColor=Mono\n");
  const Bytes stream = RunJob({White(), a, White()});
  EXPECT_EQ("RaS2" + ExpectedPage(a, true), stream);
  ExpectCupsReads(stream, {a}, true);
  EXPECT_EQ("RaS2", RunJob({White(), White()}));
  WriteRc("KVSkipBlank=OFF\nKVMonoColor=Mono\n");
  EXPECT_EQ("RaS2" + ExpectedPage(White(), true), RunJob({White()}));
}

// A page file that cannot be made ends the job after the pages before it:
// the printer gets those pages whole and the trailer, never half a page;
// on threads too.
TEST_F(PrinterStream, PageFileFailureEndsTheJobWithCompletePages)
{
  for (const std::optional<std::string> &threads : kThreadValues) {
    SCOPED_TRACE(threads.value_or("unset"));
    threads_ = threads;
    const Page a = Pattern(11), b = Pattern(12);
    kvtest::ChildProcess child;
    child.Start(Args(), Env());
    lastPid_ = child.pid();
    const std::string blocked = "/tmp/ec_tmppage_" + std::to_string(child.pid()) + "_2";
    ASSERT_EQ(0, mkdir(blocked.c_str(), 0700));
    child.Write(Ppm(a) + Ppm(b) + Ppm(a));
    const kvtest::ProcessResult result = child.Finish();
    rmdir(blocked.c_str());
    EXPECT_EQ(0, result.exitCode);
    EXPECT_NE(Bytes::npos, result.err.find("ERROR: Cannot create page file " + blocked)) << result.err;
    EXPECT_EQ("RaS2" + ExpectedPage(a, false), Split(result.out));
  }
}

// Cancelled while the second page is read, before any compressed byte has
// left: the marker follows the switch to PWG Raster, then the member with the
// first page, the trailer; no page file stays in /tmp. On threads the first
// page is still in a chunk, so the same.
TEST_F(PrinterStream, CancelBeforeAnyCompressedByteLeftPutsTheMarkerFirst)
{
  for (const std::optional<std::string> &threads : kThreadValues) {
    SCOPED_TRACE(threads.value_or("unset"));
    threads_ = threads;
    const Page a = Pattern(21), b = Pattern(22);
    kvtest::ChildProcess child;
    child.Start(Args(), Env());
    lastPid_ = child.pid();
    const Bytes second = Ppm(b);
    ASSERT_TRUE(child.Write(Ppm(a) + second.substr(0, second.size() / 2)));
    ASSERT_TRUE(child.WaitForOutput(kEnterLanguage.size()));  // page 1 is done and flushed
    ASSERT_TRUE(kvtest::WaitUntilBlockedOnInput(child.pid())) << "waiting for the rest of page 2";
    CancelAndExpect(child, Marker::kAfterHeader, {a});
  }
}

// Cancelled while the third page is read, after compressed blocks have
// reached the printer: the member is completed with the two finished pages
// first, and the marker follows it. On two threads, with four chunks in
// flight at most, blocks leave once page 1's file (spooled when page 2 has
// been read) holds more than 1 MiB.
TEST_F(PrinterStream, CancelAfterCompressedBytesLeftCompletesTheMemberFirst)
{
  struct CancelCase {
    std::optional<std::string> threads;
    int size;  // noise pages of size x size pixels
  };
  // 30 KB of noise a page is more than zlib holds back; 1.5 MB a page on two threads.
  for (const CancelCase &c : {CancelCase{std::nullopt, 100}, CancelCase{"2", 700}}) {
    SCOPED_TRACE(c.threads.value_or("unset"));
    threads_ = c.threads;
    SetPageSize(c.size, c.size);
    const Page a = Noise(31), b = Noise(32), third = Noise(33);
    kvtest::ChildProcess child;
    child.Start(Args(), Env());
    lastPid_ = child.pid();
    const Bytes input = Ppm(a) + Ppm(b) + Ppm(third);
    ASSERT_TRUE(child.Write(input.substr(0, input.size() - Ppm(third).size() / 2)));
    ASSERT_TRUE(child.WaitForOutput(kEnterLanguage.size()));
    const std::size_t start = child.out().find(kEnterLanguage) + kEnterLanguage.size();
    ASSERT_TRUE(child.WaitForOutput(start + 1024)) << "compressed blocks leave before page 3 is read";
    ASSERT_TRUE(kvtest::WaitUntilBlockedOnInput(child)) << "waiting for the rest of page 3";
    CancelAndExpect(child, Marker::kAfterMember, {a, b});
  }
}

// A page is read and encoded in bands: while the filter waits for the rest
// of page 2, the bands it has are encoded already, into page file 2 on one
// thread, and on threads compressed, their output waiting in page file 2
// until the page is complete. Cancelled there, the job's member holds
// exactly page 1 and the marker follows it (page 1's blocks had left).
TEST_F(PrinterStream, CancelBetweenAPagesBandsLeavesOnlyTheFinishedPages)
{
  SetPageSize(1200, 1000);  // 3.6 MB of noise a page; 990 lines sent of page 2: 7 bands, 12 chunks
  const Page a = Noise(61), b = Noise(62);
  for (const std::optional<std::string> &threads : {std::optional<std::string>(), std::optional<std::string>("2"),
                                                    std::optional<std::string>("4")}) {
    SCOPED_TRACE(threads.value_or("unset"));
    threads_ = threads;
    kvtest::ChildProcess child;
    child.Start(Args(), Env());
    lastPid_ = child.pid();
    const Bytes second = Ppm(b);
    ASSERT_TRUE(child.Write(Ppm(a) + second.substr(0, second.size() - b.pixels.size() + 1200 * 3 * 990)));
    ASSERT_TRUE(child.WaitForOutput(kEnterLanguage.size()));
    const std::size_t start = child.out().find(kEnterLanguage) + kEnterLanguage.size();
    ASSERT_TRUE(child.WaitForOutput(start + 1024)) << "page 1's blocks leave while page 2 is read";
    ASSERT_TRUE(kvtest::WaitUntilBlockedOnInput(child)) << "waiting for the rest of page 2";
    const std::string pageFile = "/tmp/ec_tmppage_" + std::to_string(child.pid()) + "_2";
    struct stat info = {};
    EXPECT_EQ(0, stat(pageFile.c_str(), &info));
    EXPECT_GT(info.st_size, 0) << "page 2's bands are encoded as they arrive";
    CancelAndExpect(child, Marker::kAfterMember, {a});
  }
}

// A printer slower than the filter: its pipe is full and the filter waits in
// a write of page 1's compressed blocks (while page 2 begins) when the
// SIGTERM comes. The write goes on where it stopped, so the member is whole
// and holds page 1, the page finished before the signal.
TEST_F(PrinterStream, CancelWhileThePrinterPipeIsFullKeepsTheMemberWhole)
{
  SetPageSize(600, 600);  // about 1 MB of noise a page: far more than a pipe holds
  const Page a = Noise(41), b = Noise(42), c = Noise(43);
  const std::string input = root_ / "job.ppm";
  kvtest::WriteFile(input, Ppm(a) + Ppm(b) + Ppm(c));
  std::vector<std::string> args = Args();
  args.push_back(input);
  kvtest::ChildProcess child;
  child.Start(args, Env());
  lastPid_ = child.pid();
  ASSERT_TRUE(kvtest::WaitUntilBlockedOnOutput(child.pid())) << "the printer reads nothing";
  CancelAndExpect(child, Marker::kAfterMember, {a});
}

}  // namespace

// KV_DEFLATE_THREADS on the real filter: a job of many pages (more than a
// chunk) gives the content of the single-threaded run in one member between the same
// PJL header and trailer; a value that is not a number says so and keeps
// the single-threaded stream byte for byte.
TEST_F(PrinterStream, ParallelDeflateKeepsTheContentOfEveryJob)
{
  SetPageSize(300, 200);  // 180 KB a page
  const std::vector<Page> pages = {Pattern(1), Noise(2), White(), Pattern(3), Noise(4), Noise(5), Pattern(6)};
  Bytes expected = "RaS2";
  for (const Page &p : pages)
    expected += ExpectedPage(p, false);
  kvtest::ProcessResult single;
  RunJob(pages, &single);
  for (const char *threads : {"2", "4", "auto"}) {
    SCOPED_TRACE(threads);
    threads_ = threads;
    kvtest::ProcessResult result;
    const Bytes stream = RunJob(pages, &result);
    EXPECT_TRUE(stream == expected);
    ExpectCupsReads(stream, pages, false);
    ExpectNoPageFiles(lastPid_);
    const std::size_t start = result.out.find(kEnterLanguage) + kEnterLanguage.size();
    EXPECT_EQ(single.out.substr(0, start), result.out.substr(0, start));
    const double ratio = static_cast<double>(result.out.size()) / static_cast<double>(single.out.size());
    EXPECT_LT(ratio, 1.005);
  }

  threads_ = "fast";
  kvtest::ProcessResult invalid;
  RunJob(pages, &invalid);
  EXPECT_TRUE(invalid.out == single.out);
  EXPECT_NE(Bytes::npos,
            invalid.err.find("INFO: KV_DEFLATE_THREADS=fast is not a number or auto, compressing on one thread\n"))
      << invalid.err;
}

// On threads a page reaches the printer while the filter still waits for
// the next one: its compressed blocks leave before the input ends (on one
// thread a page waits for the next page to begin). The job then ends with
// that page in one whole member.
TEST_F(PrinterStream, OnThreadsAPageLeavesBeforeTheNextPageArrives)
{
  threads_ = "2";
  SetPageSize(800, 800);  // about 1.9 MB of noise: more chunks than two threads keep in flight
  const Page a = Noise(51);
  kvtest::ChildProcess child;
  child.Start(Args(), Env());
  lastPid_ = child.pid();
  ASSERT_TRUE(child.Write(Ppm(a)));
  ASSERT_TRUE(child.WaitForOutput(kEnterLanguage.size()));
  const std::size_t start = child.out().find(kEnterLanguage) + kEnterLanguage.size();
  EXPECT_TRUE(child.WaitForOutput(start + 1024)) << "no compressed block while the filter waits for page 2";
  const kvtest::ProcessResult result = child.Finish();
  EXPECT_EQ(0, result.exitCode) << result.err;
  EXPECT_TRUE("RaS2" + ExpectedPage(a, false) == Split(result.out));
}
