//
// Printing through a real CUPS server: documents of every kind go through
// the stock filter chain and the driver's CUPS filter to a file device; what
// the device received is split into the PJL frame and the gzip member, and
// every page is read back with libcups's PWG reader.
//
#include <cups/raster.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "cups_server.h"
#include "kvfiletool.h"
#include "pwg_stream_helpers.h"
#include "test_support.h"

// Built once the driver's CUPS filter and PPD generator are part of the build.
#if defined(RASTERTOKV_BIN) && defined(KVPPDGEN_BIN)

namespace {

namespace fs = std::filesystem;
using kvtest::CupsServer;

const std::string kUel = "\x1b%-12345X";
const std::string kEnterLanguage = "@PJL ENTER LANGUAGE=PWGRASTER\n";
constexpr int kThumbStep = 25;  // one thumbnail pixel per 25 x 25 printer pixels (24 dpi)

// One page as the printer receives it: its size and colour, and a gray
// thumbnail that is enough to find the marks of the test documents.
struct ReceivedPage {
  unsigned width = 0, height = 0, bitsPerPixel = 0;
  cups_cspace_t colorSpace = CUPS_CSPACE_W;
  std::vector<uint8_t> thumb;  // gray, (width / step) x (height / step)
  unsigned ThumbWidth() const { return width / kThumbStep; }
  // Darkness of the printer pixel (x, y) at thumbnail precision: 0 white, 255 black.
  int Ink(unsigned x, unsigned y) const { return 255 - thumb[(y / kThumbStep) * ThumbWidth() + x / kThumbStep]; }
  bool Blank() const
  {
    for (const uint8_t v : thumb)
      if (v < 250)
        return false;
    return true;
  }
};

struct Received {
  std::string header;   // the PJL header, up to and with the ENTER LANGUAGE line
  std::string trailer;  // what follows the gzip member
  bool memberComplete = false;
  std::vector<ReceivedPage> pages;
};

// Splits the device's bytes and reads the pages.
Received Decode(const std::string &out, const std::string &scratch)
{
  Received r;
  const std::size_t enter = out.find(kEnterLanguage);
  if (enter == std::string::npos)
    return r;
  r.header = out.substr(0, enter + kEnterLanguage.size());
  const std::size_t last = out.rfind(kUel, out.size() - kUel.size() - 1);  // the trailer's first UEL
  std::size_t trailerStart = last;
  // With TITLE set the trailer is UEL, EOJ line, UEL, line feed.
  if (const std::size_t eoj = out.rfind("@PJL EOJ"); eoj != std::string::npos && eoj > enter)
    trailerStart = eoj - kUel.size();
  if (trailerStart == std::string::npos || trailerStart < r.header.size())
    return r;
  r.trailer = out.substr(trailerStart);
  const pwgtest::Gunzipped g =
      pwgtest::Gunzip(std::string_view(out).substr(r.header.size(), trailerStart - r.header.size()));
  r.memberComplete = g.complete;
  kvtest::WriteFile(scratch, g.data);
  const int fd = open(scratch.c_str(), O_RDONLY);
  cups_raster_t *raster = cupsRasterOpen(fd, CUPS_RASTER_READ);
  cups_page_header2_t h;
  while (raster != nullptr && cupsRasterReadHeader2(raster, &h)) {
    ReceivedPage page;
    page.width = h.cupsWidth;
    page.height = h.cupsHeight;
    page.bitsPerPixel = h.cupsBitsPerPixel;
    page.colorSpace = h.cupsColorSpace;
    const unsigned bytes = h.cupsBitsPerPixel / 8;
    const unsigned tw = h.cupsWidth / kThumbStep, th = h.cupsHeight / kThumbStep;
    page.thumb.assign(static_cast<std::size_t>(tw) * th, 255);
    std::vector<uint8_t> line(h.cupsBytesPerLine);
    for (unsigned y = 0; y < h.cupsHeight; ++y) {
      if (cupsRasterReadPixels(raster, line.data(), h.cupsBytesPerLine) != h.cupsBytesPerLine)
        break;
      if (y % kThumbStep != kThumbStep / 2 || y / kThumbStep >= th)
        continue;
      for (unsigned x = 0; x < tw; ++x) {
        const uint8_t *p = &line[(x * kThumbStep + kThumbStep / 2) * bytes];
        page.thumb[(y / kThumbStep) * tw + x] = bytes == 3 ? static_cast<uint8_t>((p[0] + p[1] + p[2]) / 3) : p[0];
      }
    }
    r.pages.push_back(std::move(page));
  }
  if (raster != nullptr)
    cupsRasterClose(raster);
  if (fd >= 0)
    close(fd);
  std::remove(scratch.c_str());
  return r;
}

// A PostScript document of A4 pages, each with one black square of 72 pt
// (an inch) whose top left corner stands 144 pt from the left edge and
// `top` pt from the top edge; page n's square is 72 pt further right than
// page n-1's, so the pages can be told apart wherever they come out.
std::string MarkedDocument(int pages, int top = 144)
{
  std::string ps = "%!PS-Adobe-3.0\n%%Pages: " + std::to_string(pages) +
                   "\n%%DocumentMedia: A4 595 842 0 () ()\n%%EndComments\n";
  for (int n = 1; n <= pages; ++n) {
    const int left = 144 + 72 * (n - 1);
    ps += "%%Page: " + std::to_string(n) + " " + std::to_string(n) + "\n0 setgray " +
          std::to_string(left) + " " + std::to_string(842 - top - 72) + " 72 72 rectfill showpage\n";
  }
  return ps + "%%EOF\n";
}

// Which marked page this is (1-based), 0 for a blank page, -1 for neither.
int MarkedPageNumber(const ReceivedPage &page, int top = 144)
{
  if (page.Blank())
    return 0;
  for (int n = 1; n <= 5; ++n) {
    // The centre of page n's square, in printer pixels at 600 dpi.
    const unsigned x = static_cast<unsigned>((144 + 72 * (n - 1) + 36) * 600 / 72);
    const unsigned y = static_cast<unsigned>((top + 36) * 600 / 72);
    if (x < page.width && y < page.height && page.Ink(x, y) > 200)
      return n;
  }
  return -1;
}

class CupsPrinting : public testing::Test {
 protected:
  void SetUp() override
  {
    chmod(models_.path().c_str(), 0755);  // the filters run as lp
    kvtest::InstallSampleModel(models_.path());
    rcBefore_ = kvtest::ReadFile(RcPath());
    CopyDriver();
    kvtest::CupsServerSetup setup;
    setup.filters = {{"rastertokv", driver_ / "rastertokv"}};
    setup.drivers = {{"korvane", driver_ / "korvane"}};
    setup.env = {{"KV_PRINTERS_DIR", models_.path()}, {"KV_BIN_DIR", driver_.path()}};
    std::string why;
    if (!server_.Start(setup, why))
      GTEST_SKIP() << "no CUPS server: " << why;
    // The queue is made as an administrator makes it: from the name lpinfo
    // -m lists, its PPD made by the driver program from the model's files.
    ASSERT_TRUE(server_.AddQueueForModel("kv", "korvane:kvSample.ppd", Device(), why)) << why;
  }

  // The driver's programs, copied where the filters' user lp can
  // reach them wherever the build folder lives (a checkout under /root
  // is closed to lp).
  void CopyDriver()
  {
    const auto open = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                      fs::perms::others_read | fs::perms::others_exec;
    fs::permissions(driver_.path(), open);
    const std::pair<std::string, std::string> files[] = {
        {RASTERTOKV_BIN, "rastertokv"},
        {std::string(KV_BIN_DIR) + "/kvprintconf", "kvprintconf"},
        {KV_DRIVER_PROGRAM, "korvane"},
    };
    for (const auto &[from, to] : files) {
      fs::copy_file(from, driver_ / to);
      fs::permissions(driver_ / to, open);
    }
    fs::create_symlink("kvprintconf", driver_ / "kvprintconf_Sample");
  }
  void TearDown() override
  {
    // A job's choices apply to that job alone.
    if (!rcBefore_.empty()) {
      EXPECT_EQ(rcBefore_, kvtest::ReadFile(RcPath()));
    }
    // No temporary file of a job stays: neither in the server's folder for
    // them nor page files in /tmp from the filters that ran as lp.
    if (fs::exists(server_.Root() + "/tmp")) {
      // Ghostscript's own files (gs_*) belong to the stock rasterizer, and
      // .cache to the stock filters' font lookup (fontconfig caches there,
      // in their HOME, where the system has no font cache yet).
      for (const auto &entry : fs::directory_iterator(server_.Root() + "/tmp")) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("gs_", 0) != 0 && name != ".cache")
          ADD_FAILURE() << "left behind: " << entry.path();
      }
    }
    // Page files are named after their process: one whose process has
    // ended was left behind (other tests' jobs may be running meanwhile).
    const passwd *lp = getpwnam("lp");
    for (const auto &entry : fs::directory_iterator("/tmp")) {
      const std::string name = entry.path().filename().string();
      struct stat info {};
      if (lp == nullptr || name.rfind("ec_tmppage_", 0) != 0 || stat(entry.path().c_str(), &info) != 0 ||
          info.st_uid != lp->pw_uid)
        continue;
      const pid_t pid = std::atoi(name.c_str() + 11);
      if (kill(pid, 0) != 0 && errno == ESRCH)
        ADD_FAILURE() << "page file left behind: " << entry.path();
    }
  }

  std::string RcPath() const { return models_.path() + "/Sample/inf/kvSamplerc"; }
  std::string Device() const { return server_.Root() + "/device.prn"; }

  // Prints a file and waits for the job's end; the device's bytes.
  std::string PrintFile(const std::string &file, const std::vector<std::string> &options,
                        int expectedState = IPP_JSTATE_COMPLETED)
  {
    kvtest::WriteFile(Device(), "");
    std::string why;
    const std::optional<int> job = server_.Print("kv", file, options, why);
    EXPECT_TRUE(job.has_value()) << why;
    if (!job)
      return {};
    const kvtest::JobEnd end = server_.WaitForJob(*job);
    EXPECT_EQ(end.state, expectedState) << end.reasons << "\n" << server_.ErrorLog();
    lastJob_ = *job;
    return kvtest::ReadFile(Device());
  }

  Received Print(const std::string &file, const std::vector<std::string> &options = {})
  {
    const Received r = Decode(PrintFile(file, options), server_.Root() + "/stream.pwg");
    EXPECT_TRUE(r.memberComplete) << "one complete gzip member";
    EXPECT_EQ(r.header.rfind(kUel + "@PJL \n", 0), 0u) << r.header;
    return r;
  }

  std::string Document(const std::string &name, const std::string &contents)
  {
    const std::string path = server_.Root() + "/" + name;
    kvtest::WriteFile(path, contents);
    chmod(path.c_str(), 0644);
    return path;
  }

  // The job's lines in the server's log (the filters' messages among them).
  std::string JobLog() const { return JobLogOf(lastJob_); }
  std::string JobLogOf(int job) const
  {
    const std::string tag = "[Job " + std::to_string(job) + "]";
    std::string lines, log = server_.ErrorLog();
    for (std::size_t at = 0; at < log.size();) {
      const std::size_t end = log.find('\n', at);
      const std::string line = log.substr(at, end - at);
      if (line.find(tag) != std::string::npos)
        lines += line + "\n";
      at = end == std::string::npos ? log.size() : end + 1;
    }
    return lines;
  }

  static std::vector<int> Order(const Received &r)
  {
    std::vector<int> order;
    for (const ReceivedPage &page : r.pages)
      order.push_back(MarkedPageNumber(page));
    return order;
  }

  kvtest::TempDir models_;
  kvtest::TempDir driver_;
  CupsServer server_;
  std::string rcBefore_;
  int lastJob_ = 0;
};

TEST_F(CupsPrinting, ServerListsTheDriversModels)
{
  const kvtest::ProcessResult models = server_.Command("/usr/sbin/lpinfo", {"-m"});
  EXPECT_NE(models.out.find("korvane:kvSample.ppd Korvane Sample\n"), std::string::npos)
      << models.out << models.err;
  // The queue's PPD is the one the driver program makes from the model's files.
  const kvtest::ProcessResult queue = server_.Command("/usr/bin/lpoptions", {"-p", "kv"});
  EXPECT_NE(queue.out.find("Korvane Sample"), std::string::npos) << queue.out << queue.err;
}

// The stock chain turns each kind of document into CUPS raster for the
// driver; every page arrives as a full 600-dpi A4 page.
TEST_F(CupsPrinting, DocumentsOfEveryKindPrint)
{
  const std::string ps = Document("marked.ps", MarkedDocument(2));
  const std::string pdf = server_.Root() + "/testpage.pdf";
  ASSERT_EQ(0, kvtest::RunProcess({"/usr/bin/gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pdfwrite",
                                   "-sOutputFile=" + pdf, std::string(KV_SOURCE_DIR) + "/scripts/testpage.ps"})
                   .exitCode);
  chmod(pdf.c_str(), 0644);
  const std::string png = server_.Root() + "/marked.png";
  ASSERT_EQ(0, kvtest::RunProcess({"/usr/bin/gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=png16m",
                                   "-r30", "-sOutputFile=" + png, Document("one.ps", MarkedDocument(1))})
                   .exitCode);
  chmod(png.c_str(), 0644);
  const std::string text = Document("note.txt", "A plain text note.\nSecond line.\n");

  struct DocumentCase {
    std::string file;
    std::size_t pages;
  };
  for (const DocumentCase &c : {DocumentCase{pdf, 2}, DocumentCase{ps, 2}, DocumentCase{png, 1}, DocumentCase{text, 1}}) {
    SCOPED_TRACE(c.file);
    const Received r = Print(c.file);
    ASSERT_EQ(r.pages.size(), c.pages);
    for (const ReceivedPage &page : r.pages) {
      EXPECT_EQ(page.width, 4958u);
      EXPECT_EQ(page.height, 7017u);
      EXPECT_EQ(page.colorSpace, CUPS_CSPACE_SRGB);
      EXPECT_FALSE(page.Blank());
    }
    EXPECT_EQ(r.trailer, kUel + "@PJL EOJ NAME=\"" + fs::path(c.file).filename().string() + "\"\n" + kUel + "\n");
  }
}

// The job's choices, as lp gives them, in the printer's header; the PIN
// reaches the printer and no log.
TEST_F(CupsPrinting, JobOptionsReachTheHeader)
{
  const std::string doc = Document("marked.ps", MarkedDocument(1));
  const Received r = Print(doc, {"Duplex=DuplexNoTumble", "MediaType=Thick", "ColorModel=Gray",
                                 "job-password=0123", "OutputBin=Upper", "InputSlot=Tray2"});
  const std::string expected =
      kUel + "@PJL \n@PJL SET HOLD=STORE\n@PJL SET HOLDTYPE=PRIVATE\n@PJL SET HOLDKEY=0123\n"
      "@PJL SET USERNAME=\"root\"\n@PJL SET JOBNAME=\"marked.ps\"\n@PJL SET LOGINUSER=\"root\"\n"
      "@PJL JOB NAME=\"marked.ps\"\n@PJL SET STRINGCODESET=UTF8\n@PJL SET PAPER=A4\n"
      "@PJL SET RENDERMODE=GRAYSCALE\n@PJL SET COLORADAPT=OFF\n@PJL SET ECONOPRINT=OFF\n"
      "@PJL SET APTMODE=ON\n@PJL SET DUPLEX=ON\n@PJL SET BINDING=LONGEDGE\n@PJL SET MEDIATYPE=THICK\n"
      "@PJL SET MANUALFEED=OFF\n@PJL SET SOURCETRAY=TRAY2\n@PJL SET OUTBIN=UPPER\n@PJL SET FINISH=NONE\n"
      "@PJL SET LESSPAPERCURL=OFF\n@PJL SET FIXINTENSITYUP=OFF\n@PJL SET COLORMODE=AUTO\n"
      "@PJL SET FIDELITY=TRUE\n" + kEnterLanguage;
  EXPECT_EQ(r.header, expected);
  ASSERT_EQ(r.pages.size(), 1u);
  EXPECT_EQ(r.pages[0].colorSpace, CUPS_CSPACE_SW);
  EXPECT_EQ(r.pages[0].bitsPerPixel, 8u);
  // The server records the job's own arguments (argv) at its debug level;
  // nothing the driver writes may hold the PIN.
  std::string log = server_.ErrorLog();
  for (std::size_t at = 0; at < log.size();) {
    const std::size_t end = std::min(log.find('\n', at), log.size());
    const std::string line = log.substr(at, end - at);
    if (line.find("argv[") == std::string::npos) {
      EXPECT_EQ(line.find("0123"), std::string::npos) << "the PIN is in the log: " << line;
    }
    at = end + 1;
  }
}

// IPP attributes that applications send instead of PPD options.
TEST_F(CupsPrinting, IppAttributesReachTheHeader)
{
  const std::string doc = Document("marked.ps", MarkedDocument(1));
  const Received r = Print(doc, {"print-color-mode=monochrome", "sides=two-sided-long-edge", "media=iso_a5_148x210mm"});
  EXPECT_NE(r.header.find("@PJL SET RENDERMODE=GRAYSCALE\n"), std::string::npos) << r.header;
  EXPECT_NE(r.header.find("@PJL SET DUPLEX=ON\n@PJL SET BINDING=LONGEDGE\n"), std::string::npos) << r.header;
  EXPECT_NE(r.header.find("@PJL SET PAPER=A5\n"), std::string::npos) << r.header;
  ASSERT_EQ(r.pages.size(), 1u);
  EXPECT_EQ(r.pages[0].colorSpace, CUPS_CSPACE_SW);
}

// What an administrator sets as the queue's defaults (lpadmin -o, as every
// printer-settings dialog saves them) prints on a plain job; a job's own
// choice still wins. The media=size,type,source list and media-source reach
// the header as the rasterizer saw them.
TEST_F(CupsPrinting, QueueDefaultsAndMediaListsReachTheHeader)
{
  const std::string doc = Document("marked.ps", MarkedDocument(1));
  const kvtest::ProcessResult set = server_.Command(
      "/usr/sbin/lpadmin", {"-p", "kv", "-o", "Duplex=DuplexNoTumble", "-o", "MediaType=Thick", "-o",
                            "TonerSaveMode=ON", "-o", "ColorModel=Gray", "-o", "OutputBin=Upper"});
  ASSERT_EQ(set.exitCode, 0) << set.err;
  struct QueueCase {
    std::vector<std::string> options;
    std::vector<std::string> lines;  // in the PJL header
  };
  const QueueCase cases[] = {
      {{},
       {"@PJL SET RENDERMODE=GRAYSCALE\n", "@PJL SET ECONOMODE=ON\n", "@PJL SET DUPLEX=ON\n@PJL SET BINDING=LONGEDGE\n",
        "@PJL SET MEDIATYPE=THICK\n", "@PJL SET OUTBIN=UPPER\n"}},
      {{"MediaType=Plain", "Duplex=None", "print-color-mode=color"},
       {"@PJL SET RENDERMODE=COLOR\n", "@PJL SET ECONOMODE=ON\n", "@PJL SET DUPLEX=OFF\n", "@PJL SET MEDIATYPE=REGULAR\n"}},
      {{"media=A5,tray-2,thin"},
       {"@PJL SET PAPER=A5\n", "@PJL SET SOURCETRAY=TRAY2\n", "@PJL SET MEDIATYPE=THIN\n"}},
      {{"media-source=tray-2"}, {"@PJL SET SOURCETRAY=TRAY2\n", "@PJL SET MEDIATYPE=THICK\n"}},
  };
  for (const QueueCase &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.options));
    const Received r = Print(doc, c.options);
    for (const std::string &line : c.lines)
      EXPECT_NE(r.header.find(line), std::string::npos) << line << r.header << JobLog();
    ASSERT_EQ(r.pages.size(), 1u);
  }
}

// A value the model does not offer: a warning in the job's log, the
// setting keeps the model's default, and the job prints.
TEST_F(CupsPrinting, UnofferedValuePrintsWithAWarning)
{
  const std::string doc = Document("marked.ps", MarkedDocument(1));
  const Received r = Print(doc, {"MediaType=Cardboard"});
  EXPECT_NE(r.header.find("@PJL SET MEDIATYPE=REGULAR\n"), std::string::npos) << r.header;
  EXPECT_EQ(r.pages.size(), 1u);
  // The server logs a filter's WARNING: lines at its warning level ("W").
  const std::string log = JobLog();
  bool warned = false;
  for (std::size_t at = 0; at < log.size();) {
    const std::size_t end = std::min(log.find('\n', at), log.size());
    const std::string line = log.substr(at, end - at);
    warned = warned || (line.rfind("W [", 0) == 0 && line.find("Cardboard") != std::string::npos);
    at = end + 1;
  }
  EXPECT_TRUE(warned) << log;
}

// Parallel compression is on for a new queue; the administrator turns it
// off for the queue with lpadmin, a job turns it back on for itself. The
// pages are the same either way. (The server logs DEBUG: lines without the
// prefix.)
TEST_F(CupsPrinting, QueueChoiceTurnsParallelCompressionOff)
{
  const std::string doc = Document("marked.ps", MarkedDocument(1));
  const std::string on = "Compressing the printer stream in parallel (KV_DEFLATE_THREADS=auto)";
  const std::string off = "Compressing the printer stream on one thread (KVParallelCompression off)";
  const Received first = Print(doc);
  EXPECT_NE(JobLog().find(on), std::string::npos) << JobLog();
  ASSERT_EQ(first.pages.size(), 1u);

  const kvtest::ProcessResult set = server_.Command("/usr/sbin/lpadmin", {"-p", "kv", "-o", "KVParallelCompression=False"});
  ASSERT_EQ(set.exitCode, 0) << set.err;
  const Received second = Print(doc);
  EXPECT_NE(JobLog().find(off), std::string::npos) << JobLog();
  ASSERT_EQ(second.pages.size(), 1u);
  EXPECT_TRUE(second.pages[0].thumb == first.pages[0].thumb);
  EXPECT_EQ(MarkedPageNumber(second.pages[0]), 1);

  Print(doc, {"KVParallelCompression=True"});
  EXPECT_NE(JobLog().find(on), std::string::npos) << JobLog();
}

// Every number of copies comes out exactly once, in the order asked for;
// with duplex, copies are whole sheets.
TEST_F(CupsPrinting, CopiesInEveryOrder)
{
  const std::string two = Document("two.ps", MarkedDocument(2));
  const std::string three = Document("three.ps", MarkedDocument(3));
  struct CopiesCase {
    const char *name;
    std::string file;
    std::vector<std::string> options;
    std::vector<int> order;  // page numbers as received, 0 a blank back side
  };
  const CopiesCase cases[] = {
      {"collated", two, {"copies=2", "Collate=True"}, {1, 2, 1, 2}},
      {"uncollated", two, {"copies=2", "Collate=False"}, {1, 1, 2, 2}},
      {"collated, duplex", two, {"copies=2", "Collate=True", "Duplex=DuplexNoTumble"}, {1, 2, 1, 2}},
      {"uncollated, duplex: sheet by sheet", two, {"copies=2", "Collate=False", "Duplex=DuplexNoTumble"}, {1, 2, 1, 2}},
      {"collated, duplex, odd pages: each copy on a new sheet", three,
       {"copies=2", "Collate=True", "Duplex=DuplexNoTumble"}, {1, 2, 3, 0, 1, 2, 3}},
  };
  for (const CopiesCase &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Order(Print(c.file, c.options)), c.order);
  }
}

// cupsd runs the filters once for each document of a job, so the printer
// receives one PJL job per document on the one connection. Each document
// makes its own copies, collated or not; the documents follow one another.
TEST_F(CupsPrinting, MultiDocumentJobsGiveOneFramePerDocument)
{
  const std::string two = Document("two.ps", MarkedDocument(2));
  const std::string three = Document("three.ps", MarkedDocument(3));
  struct DocumentsCase {
    const char *handling;
    std::vector<std::vector<int>> orders;  // page numbers as received, a list per PJL job
  };
  const DocumentsCase cases[] = {
      {"separate-documents-collated-copies", {{1, 2, 1, 2}, {1, 2, 3, 1, 2, 3}}},
      {"separate-documents-uncollated-copies", {{1, 1, 2, 2}, {1, 1, 2, 2, 3, 3}}},
  };
  for (const DocumentsCase &c : cases) {
    SCOPED_TRACE(c.handling);
    kvtest::WriteFile(Device(), "");
    std::string why;
    const std::optional<int> job =
        server_.PrintFiles("kv", {two, three}, {"copies=2", std::string("multiple-document-handling=") + c.handling}, why);
    ASSERT_TRUE(job.has_value()) << why;
    ASSERT_EQ(server_.WaitForJob(*job).state, IPP_JSTATE_COMPLETED) << server_.ErrorLog();
    const std::string stream = kvtest::ReadFile(Device());
    std::vector<std::size_t> starts;
    for (std::size_t at = stream.find(kUel + "@PJL \n"); at != std::string::npos;
         at = stream.find(kUel + "@PJL \n", at + 1))
      starts.push_back(at);
    ASSERT_EQ(starts.size(), c.orders.size()) << "one PJL job per document";
    starts.push_back(stream.size());
    for (std::size_t i = 0; i + 1 < starts.size(); ++i) {
      const Received r = Decode(stream.substr(starts[i], starts[i + 1] - starts[i]), server_.Root() + "/stream.pwg");
      EXPECT_TRUE(r.memberComplete);
      EXPECT_EQ(r.trailer.find(kUel + "@PJL EOJ NAME=\"two.ps\"\n"), 0u) << r.trailer;
      EXPECT_EQ(Order(r), c.orders[i]) << "document " << i + 1;
    }
  }
}

// A mark lands on the same printer pixels whether the model's paper has
// margins (the rasterizer sends only the imageable area) or none.
TEST_F(CupsPrinting, MarksLandAtTheSamePixelsWithAndWithoutMargins)
{
  const std::string doc = Document("marked.ps", MarkedDocument(1));
  const Received withMargins = Print(doc);
  ASSERT_EQ(withMargins.pages.size(), 1u);
  EXPECT_EQ(MarkedPageNumber(withMargins.pages[0]), 1);

  // The same model without margins, under a queue of its own.
  kvtest::WriteFile(models_.path() + "/Sample/inf/ImagingArea", "A4:\t0\t0\t595\t842\n");
  const std::string ppd = server_.Root() + "/kvSampleNoMargins.ppd";
  const kvtest::ProcessResult made =
      kvtest::RunProcess({KVPPDGEN_BIN, "Sample", ppd}, "", {{"KV_PRINTERS_DIR", models_.path()}});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  chmod(ppd.c_str(), 0644);
  std::string why;
  ASSERT_TRUE(server_.AddQueue("kv", ppd, Device(), why)) << why;
  const Received withoutMargins = Print(doc);
  ASSERT_EQ(withoutMargins.pages.size(), 1u);
  EXPECT_EQ(withMargins.pages[0].thumb, withoutMargins.pages[0].thumb);
}

// Cancelled while it prints: the device still receives a whole job frame,
// and nothing of the job stays behind (checked when the test ends).
TEST_F(CupsPrinting, CancelledJobEndsWithTheTrailer)
{
  const std::string doc = Document("long.ps", MarkedDocument(5));
  kvtest::WriteFile(Device(), "");
  std::string why;
  const std::optional<int> job = server_.Print("kv", doc, {"copies=3", "Collate=True"}, why);
  ASSERT_TRUE(job) << why;
  ASSERT_TRUE(server_.WaitForProcessing(*job));
  // Once the driver has started the printer's job, cancel as a user does.
  for (int i = 0; i < 600 && kvtest::ReadFile(Device()).find(kEnterLanguage) == std::string::npos; ++i)
    usleep(50000);
  const kvtest::ProcessResult cancelled = server_.Command("/usr/bin/cancel", {std::to_string(*job)});
  EXPECT_EQ(cancelled.exitCode, 0) << cancelled.err;
  const kvtest::JobEnd end = server_.WaitForJob(*job);
  EXPECT_EQ(end.state, IPP_JSTATE_CANCELED) << end.reasons;
  // The job counts as cancelled at once; the driver then finishes the frame.
  ASSERT_TRUE(server_.WaitForFilterEnd(*job, "rastertokv")) << JobLogOf(*job);
  const std::string out = kvtest::ReadFile(Device());
  const std::string trailer = kUel + "@PJL EOJ NAME=\"long.ps\"\n" + kUel + "\n";
  EXPECT_EQ(out.rfind(kUel + "@PJL \n", 0), 0u);
  ASSERT_TRUE(out.ends_with(trailer)) << out.size() << " bytes";
  // Between header and trailer: one complete gzip member and the cancel
  // marker, before or after it.
  const std::size_t start = out.find(kEnterLanguage) + kEnterLanguage.size();
  std::string_view middle = std::string_view(out).substr(start, out.size() - trailer.size() - start);
  const std::string zeros(5768, '\0');
  if (middle.starts_with(zeros)) {
    middle.remove_prefix(zeros.size());
  } else if (middle.ends_with(zeros)) {
    middle.remove_suffix(zeros.size());
  } else {
    ADD_FAILURE() << "no cancel marker";
  }
  EXPECT_TRUE(pwgtest::Gunzip(middle).complete);
}

// A raster document as an application that rasterizes itself submits it:
// 600-dpi A4 pages marked as MarkedDocument marks them, each header saying
// one copy (NumCopies 1).
// The page size name as given; one of 64 characters fills the field with
// no terminating zero.
void WriteMarkedRaster(const std::string &path, int pages, std::string_view sizeName = "A4")
{
  constexpr unsigned kWidth = 4958, kHeight = 7017, kDpi = 600;
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  cups_raster_t *raster = cupsRasterOpen(fd, CUPS_RASTER_WRITE_COMPRESSED);
  for (int n = 1; n <= pages; ++n) {
    cups_page_header2_t h = {};
    std::memcpy(h.cupsPageSizeName, sizeName.data(), std::min(sizeName.size(), sizeof h.cupsPageSizeName));
    h.HWResolution[0] = h.HWResolution[1] = kDpi;
    h.PageSize[0] = 595;
    h.PageSize[1] = 842;
    h.ImagingBoundingBox[2] = h.PageSize[0];
    h.ImagingBoundingBox[3] = h.PageSize[1];
    h.cupsImagingBBox[2] = 595;
    h.cupsImagingBBox[3] = 842;
    h.NumCopies = 1;
    h.cupsWidth = kWidth;
    h.cupsHeight = kHeight;
    h.cupsColorSpace = CUPS_CSPACE_SRGB;
    h.cupsColorOrder = CUPS_ORDER_CHUNKED;
    h.cupsBitsPerColor = 8;
    h.cupsBitsPerPixel = 24;
    h.cupsNumColors = 3;
    h.cupsBytesPerLine = kWidth * 3;
    cupsRasterWriteHeader2(raster, &h);
    std::vector<unsigned char> white(h.cupsBytesPerLine, 0xFF);
    std::vector<unsigned char> marked = white;
    const unsigned left = (144 + 72 * (n - 1)) * kDpi / 72, top = 144 * kDpi / 72, side = 72 * kDpi / 72;
    std::fill(marked.begin() + left * 3, marked.begin() + (left + side) * 3, 0);
    for (unsigned y = 0; y < kHeight; ++y)
      cupsRasterWritePixels(raster, (y >= top && y < top + side ? marked : white).data(), h.cupsBytesPerLine);
  }
  cupsRasterClose(raster);
  close(fd);
}

// A PIN the printer cannot take is refused: the job ends with an ERROR:
// line that names the rule (never the value) and the printer receives
// nothing; a four-digit PIN holds the job as before.
TEST_F(CupsPrinting, PinsOfTheWrongFormAreRefused)
{
  const std::string doc = Document("marked.ps", MarkedDocument(1));
  for (const std::string pin : {"12 34", "12a4", "123", "12345"}) {
    SCOPED_TRACE(pin);
    kvtest::WriteFile(Device(), "");
    std::string why;
    const std::optional<int> job = server_.Print("kv", doc, {"job-password=" + pin}, why);
    ASSERT_TRUE(job.has_value()) << why;
    // The failed filter stops the job (the queue's error policy decides
    // what then); it is taken out of the queue for the next case.
    ASSERT_TRUE(server_.WaitForFilterEnd(*job, "rastertokv")) << server_.ErrorLog();
    server_.Command("/usr/bin/cancel", {"-x", std::to_string(*job)});
    server_.Command("/usr/sbin/cupsenable", {"kv"});
    EXPECT_EQ(kvtest::ReadFile(Device()), "");
    const std::string log = JobLogOf(*job);
    EXPECT_NE(log.find("must be exactly 4 digits"), std::string::npos) << log;
    for (std::size_t at = 0; at < log.size();) {
      const std::size_t end = std::min(log.find('\n', at), log.size());
      const std::string line = log.substr(at, end - at);
      if (line.find("argv[") == std::string::npos && line.find("job-password=") == std::string::npos) {
        EXPECT_EQ(line.find(pin), std::string::npos) << "the PIN is in the log: " << line;
      }
      at = end + 1;
    }
  }
  const Received held = Print(doc, {"job-password=4321"});
  EXPECT_NE(held.header.find("@PJL SET HOLD=STORE\n@PJL SET HOLDTYPE=PRIVATE\n@PJL SET HOLDKEY=4321\n"),
            std::string::npos) << held.header;
}

// A PDF reaches the driver as PWG Raster, the rasterizer's cheaper output
// (compressed lines, the whole page), and prints the page a CUPS raster of
// the same marks prints. Nothing the printed job writes is an error line
// of the settings library ("Error: ..."), which CUPS would log as debug.
TEST_F(CupsPrinting, PdfComesAsPwgRasterAndPrintsTheSamePage)
{
  const std::string pdf = server_.Root() + "/marked.pdf";
  ASSERT_EQ(0, kvtest::RunProcess({"/usr/bin/gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pdfwrite",
                                   "-sOutputFile=" + pdf, Document("marked.ps", MarkedDocument(1))})
                   .exitCode);
  chmod(pdf.c_str(), 0644);
  const Received fromPdf = Print(pdf);
  const std::string log = JobLog();
  EXPECT_NE(log.find("] rastertokv (image/pwg-raster to "), std::string::npos) << log;
  EXPECT_NE(log.find("-sMediaClass=PwgRaster"), std::string::npos) << "gstoraster writes PWG Raster\n" << log;
  EXPECT_EQ(log.find("Error:"), std::string::npos) << log;
  const std::string raster = server_.Root() + "/marked.ras";
  WriteMarkedRaster(raster, 1);
  const Received fromRaster = Print(raster, {"document-format=application/vnd.cups-raster"});
  EXPECT_NE(JobLog().find("] rastertokv (application/vnd.cups-raster to "), std::string::npos) << JobLog();
  ASSERT_EQ(fromPdf.pages.size(), 1u);
  ASSERT_EQ(fromRaster.pages.size(), 1u);
  EXPECT_EQ(MarkedPageNumber(fromPdf.pages[0]), 1);
  EXPECT_TRUE(fromPdf.pages[0].thumb == fromRaster.pages[0].thumb);
}

// A raster document is the job's own: no filter before the driver made
// copies, so the job's copies are made whatever the raster's NumCopies says.
TEST_F(CupsPrinting, RasterDocumentGetsTheJobsCopies)
{
  const std::string raster = server_.Root() + "/marked.ras";
  WriteMarkedRaster(raster, 1);
  const Received r = Print(raster, {"copies=3", "document-format=application/vnd.cups-raster"});
  EXPECT_EQ(Order(r), (std::vector<int>{1, 1, 1})) << JobLog();
}

// A raster whose page size name fills its field to the end: the filter
// reads the name within the field (the sanitizer build would stop at a read
// past it), names it in its ERROR: line, and the printer receives nothing.
TEST_F(CupsPrinting, RasterSizeNameIsReadWithinItsField)
{
  const std::string raster = server_.Root() + "/unterminated.ras";
  WriteMarkedRaster(raster, 1, std::string(64, 'Z'));
  kvtest::WriteFile(Device(), "");
  std::string why;
  const std::optional<int> job = server_.Print("kv", raster, {"document-format=application/vnd.cups-raster"}, why);
  ASSERT_TRUE(job.has_value()) << why;
  ASSERT_TRUE(server_.WaitForFilterEnd(*job, "rastertokv")) << server_.ErrorLog();
  server_.Command("/usr/bin/cancel", {"-x", std::to_string(*job)});
  EXPECT_EQ(kvtest::ReadFile(Device()), "");
  const std::string log = JobLogOf(*job);
  EXPECT_NE(log.find("Page 1 is " + std::string(64, 'Z') + ", 595x842 points"), std::string::npos) << log;
  EXPECT_EQ(log.find("AddressSanitizer"), std::string::npos) << log;
}

// A raster whose page size the paper file lacks prints on the job's page
// size with one WARNING: line, and the library's own error lines stay out of
// the log of a job that succeeds.
TEST_F(CupsPrinting, FallbackPageSizeLeavesNoErrorLine)
{
  const std::string paperInf = models_.path() + "/Sample/inf/paperinf600";
  std::string entries = kvtest::ReadFile(paperInf);
  const std::size_t letter = entries.find("\nLetter:");
  ASSERT_NE(letter, std::string::npos);
  entries.erase(letter + 1, entries.find('\n', letter + 1) - letter);
  kvtest::WriteFile(paperInf, entries);
  const std::string raster = server_.Root() + "/letter.ras";
  WriteMarkedRaster(raster, 1, "Letter");
  const Received r = Print(raster, {"PageSize=A4", "document-format=application/vnd.cups-raster"});
  EXPECT_NE(r.header.find("@PJL SET PAPER=A4\n"), std::string::npos) << r.header;
  EXPECT_EQ(Order(r), std::vector<int>{1});
  const std::string log = JobLog();
  EXPECT_NE(log.find("The printer has no page size Letter; printing on A4"), std::string::npos) << log;
  EXPECT_EQ(log.find("Error:"), std::string::npos) << log;
}

// Automatic colour matching makes the printer ignore the manual colour
// adjustments: a job that sends them is told so in its log; with another
// colour matching they reach the header.
TEST_F(CupsPrinting, ColourAdjustmentsUnderAutomaticMatchingAreNamed)
{
  const std::string doc = Document("marked.ps", MarkedDocument(1));
  const Received ignored = Print(doc, {"Brightness=10", "Contrast=Minus5"});
  EXPECT_EQ(ignored.header.find("BRIGHTNESS"), std::string::npos) << ignored.header;
  EXPECT_NE(JobLog().find("Color Matching is Auto, so the printer ignores Brightness=10, Contrast=Minus5"),
            std::string::npos) << JobLog();
  const Received applied = Print(doc, {"KVColorMatching=Normal", "Brightness=10", "Contrast=Minus5"});
  EXPECT_NE(applied.header.find("@PJL SET BRIGHTNESS=10\n@PJL SET CONTRAST=-5\n"), std::string::npos)
      << applied.header;
  EXPECT_EQ(JobLog().find("Color Matching is Auto"), std::string::npos) << JobLog();
}

// With KVSkipBlank on, a white page does not reach the printer, and the
// server's page log counts only the pages that do.
TEST_F(CupsPrinting, BlankPagesLeftOutAreNotCounted)
{
  std::string ps = MarkedDocument(3);
  const std::size_t second = ps.find("%%Page: 2 2\n") + std::string("%%Page: 2 2\n").size();
  ps.erase(second, ps.find("showpage", second) - second);  // page 2 stays white
  const Received r = Print(Document("blank2.ps", ps), {"KVSkipBlank=ON"});
  EXPECT_EQ(Order(r), (std::vector<int>{1, 3}));
  // The job's line in page_log: "<printer> <user> <job> [<time>] total <pages> ...".
  const std::string pageLog = kvtest::ReadFile(server_.Root() + "/log/page_log");
  std::istringstream lines(pageLog);
  int counted = -1;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string printer, user, total;
    int job = 0, pages = -1;
    fields >> printer >> user >> job;
    fields.ignore(static_cast<std::streamsize>(line.size()), ']');
    fields >> total >> pages;
    if (job == lastJob_ && total == "total")
      counted = pages;
  }
  EXPECT_EQ(counted, 2) << pageLog;
}

// A default changed with kvprintconf_<model> before a queue is added is the
// new queue's default, in the options lpoptions lists and in a plain job:
// with the colour setting Mono, Grayscale is the default and CUPS sends the
// job as monochrome.
TEST_F(CupsPrinting, NewQueueTakesTheDefaultsSetWithTheSettingsTool)
{
  const kvtest::ProcessResult set = kvtest::RunProcess({driver_ / "kvprintconf_Sample", "-corm", "Mono", "-md", "Thick"},
                                                       "", {{"KV_PRINTERS_DIR", models_.path()}});
  ASSERT_EQ(set.exitCode, 0) << set.out << set.err;
  rcBefore_ = kvtest::ReadFile(RcPath());  // the jobs must leave the new defaults as they are
  std::string why;
  ASSERT_TRUE(server_.AddQueueForModel("kv2", "korvane:kvSample.ppd", Device(), why)) << why;
  const kvtest::ProcessResult options = server_.Command("/usr/bin/lpoptions", {"-p", "kv2", "-l"});
  EXPECT_NE(options.out.find("\nColorModel/Color Mode: Auto RGB *Gray\n"), std::string::npos) << options.out;
  EXPECT_NE(options.out.find("\nMediaType/Media Type: Plain Thin *Thick Thicker "), std::string::npos) << options.out;

  kvtest::WriteFile(Device(), "");
  const std::optional<int> job = server_.Print("kv2", Document("marked.ps", MarkedDocument(1)), {}, why);
  ASSERT_TRUE(job) << why;
  ASSERT_EQ(server_.WaitForJob(*job).state, IPP_JSTATE_COMPLETED) << JobLogOf(*job);
  const Received r = Decode(kvtest::ReadFile(Device()), server_.Root() + "/stream.pwg");
  EXPECT_NE(r.header.find("@PJL SET RENDERMODE=GRAYSCALE\n"), std::string::npos) << r.header;
  EXPECT_NE(r.header.find("@PJL SET MEDIATYPE=THICK\n"), std::string::npos) << r.header;
  ASSERT_EQ(r.pages.size(), 1u);
  EXPECT_EQ(r.pages[0].colorSpace, CUPS_CSPACE_SW);
}

// Page sizes chosen by the names CUPS and applications know print on the
// model's sizes; a size the printer does not have prints on the one the
// raster has, with one warning that names both.
TEST_F(CupsPrinting, PageSizesByTheirStandardNames)
{
  const std::string doc = Document("marked.ps", MarkedDocument(1));
  struct SizeCase {
    const char *pageSize;
    const char *paper;    // in the PJL header
    const char *warning;  // the job's one warning; null: none
  };
  const SizeCase cases[] = {
      {"B5", "JISB5", nullptr},
      {"A5Rotated", "A5L", nullptr},
      {"Oficio", "MEXICANLEGAL", nullptr},
      {"3x5", "P3X5", nullptr},
      {"Tabloid", "A4", "The printer has no page size Tabloid; printing on A4"},
  };
  for (const SizeCase &c : cases) {
    SCOPED_TRACE(c.pageSize);
    const Received r = Print(doc, {std::string("PageSize=") + c.pageSize});
    EXPECT_NE(r.header.find(std::string("@PJL SET PAPER=") + c.paper + "\n"), std::string::npos) << r.header << JobLog();
    EXPECT_EQ(r.pages.size(), 1u);
    // The server logs a filter's WARNING: lines at its warning level ("W").
    std::string warnings;
    std::istringstream log(JobLog());
    for (std::string line; std::getline(log, line);) {
      if (line.rfind("W [", 0) == 0)
        warnings += line.substr(line.find("] ", line.find("[Job")) + 2) + "\n";
    }
    EXPECT_EQ(warnings, c.warning != nullptr ? std::string(c.warning) + "\n" : "");
  }
}

// The PPD offers no reverse order of its own (the printer has none): CUPS's
// outputorder reverses the pages before the driver gets them.
TEST_F(CupsPrinting, CupsOutputOrderReversesThePages)
{
  const Received r = Print(Document("three.ps", MarkedDocument(3)), {"outputorder=reverse"});
  EXPECT_EQ(Order(r), (std::vector<int>{3, 2, 1})) << JobLog();
}

}  // namespace

#endif
