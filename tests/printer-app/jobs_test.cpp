//
// The printer application's jobs, end to end: the real server on a
// loopback port with printers writing to files, documents of every format
// sent over IPP with libcups, each printer stream read back with kvinspect
// and compared with what the CUPS filter gives for the same job; cancels,
// clients that go away, malformed documents and many jobs at once.
//
#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <iostream>
#include <sstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "app_server.h"
#include "jobs_support.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using jobstest::Boolean;
using jobstest::Integer;
using jobstest::IppClient;
using jobstest::JobAttribute;
using jobstest::Keyword;
using jobstest::Octets;
using jobstest::PrintRequest;
using jobstest::Range;
using jobstest::RasterFormat;
using jobstest::RasterPage;

constexpr int kCanceled = 7;
constexpr int kAborted = 8;
constexpr int kCompleted = 9;

// "well-formed, 4 pages": the page count of kvinspect's verdict, -1 when
// the stream is not well-formed.
int WellFormedPages(const std::string &stream)
{
  const jobstest::Inspection check = jobstest::Inspect(stream, true);
  std::smatch match;
  static const std::regex kPages("well-formed, (?:[0-9]+ jobs, )?([0-9]+) pages?");
  if (check.exitCode != 0 || !std::regex_search(check.report, match, kPages))
    return -1;
  return std::stoi(match[1]);
}

class Jobs : public ::testing::Test {
 protected:
  void SetUp() override
  {
    // A server that goes away mid-request is a failure to report, not a
    // signal that ends the tests with their folders left behind.
    std::signal(SIGPIPE, SIG_IGN);
    ASSERT_TRUE(server_.Start()) << server_.Problem();
    server_.AddPrinter(printer_);
  }

  void TearDown() override
  {
    // A failure shows what the jobs logged (not PAPPL's dump of every request).
    if (HasFailure()) {
      std::istringstream lines(server_.LogText());
      for (std::string line; std::getline(lines, line);) {
        if (line.find("[Job ") != std::string::npos || line.rfind("E ", 0) == 0)
          std::cerr << line << "\n";
      }
    }
    // Whatever a test did, the server still answers, runs no job's
    // programs any more, and its spool holds none of the jobs' files.
    IppClient client(server_.port());
    EXPECT_TRUE(client.Answers(printer_));
    EXPECT_TRUE(jobstest::ChildrenNamed(server_.pid(), "rastertokv").empty());
    EXPECT_TRUE(jobstest::ChildrenNamed(server_.pid(), "gs").empty());
    EXPECT_EQ(SpoolLeftovers(), std::vector<std::string>{});
    EXPECT_EQ(server_.Stop(), 0) << server_.OutputText();
  }

  std::size_t LogMark() const { return server_.LogText().size(); }
  std::string LogSince(std::size_t mark) const
  {
    const std::string log = server_.LogText();
    return mark < log.size() ? log.substr(mark) : std::string();
  }
  // Polls the log (two minutes at most: a loaded machine is slow, a hang is not).
  bool WaitForLog(const std::string &text, std::size_t mark) const
  {
    for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
         std::chrono::steady_clock::now() < deadline;) {
      if (LogSince(mark).find(text) != std::string::npos)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // The streamed job's CUPS filter, once it has read the first page's
  // header and made the job's settings (its copy of the rc file is in the
  // job's folder) and waits for the page's lines; -1 when that does not
  // happen within two minutes.
  pid_t FilterWaitingForLines() const
  {
    for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
         std::chrono::steady_clock::now() < deadline;) {
      const std::vector<pid_t> filters = jobstest::ChildrenNamed(server_.pid(), "rastertokv");
      std::error_code error;
      bool settingsMade = false;
      for (auto it = fs::recursive_directory_iterator(server_.SpoolDirectory(), error);
           it != fs::recursive_directory_iterator(); it.increment(error))
        settingsMade = settingsMade || it->path().filename() == "kvSamplerc";
      if (filters.size() == 1 && settingsMade && kvtest::WaitUntilBlockedOnInput(filters[0]))
        return filters[0];
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }

  // What the jobs left in the spool: everything but the models' PPDs (the
  // application's) and PAPPL's records of the jobs it keeps (*.ipp).
  std::vector<std::string> SpoolLeftovers() const
  {
    std::vector<std::string> left;
    std::error_code error;
    const fs::path spool = server_.SpoolDirectory();
    for (auto it = fs::recursive_directory_iterator(spool, error); it != fs::recursive_directory_iterator();
         it.increment(error)) {
      // PAPPL removes its job records meanwhile: nothing here may touch the file.
      const fs::path relative = it->path().lexically_relative(spool);
      if (*relative.begin() == "ppd" || it->path().extension() == ".ipp")
        continue;
      left.push_back(relative.string());
    }
    return left;
  }

  // The CUPS filter's environment as cupsd gives it for the same queue: the
  // application's own PPD of the model, the same model root and programs.
  std::vector<kvtest::EnvChange> FilterEnvironment(const std::string &contentType) const
  {
    return {{"PPD", server_.SpoolDirectory() + "/ppd/kvSample.ppd"},
            {"CONTENT_TYPE", contentType},
            {"TMPDIR", filterTmp_.path()},
            {"KV_PRINTERS_DIR", SAMPLE_MODELS_DIR},
            {"KV_BIN_DIR", server_.Scratch() + "/bin"},
            {"KV_DEFLATE_THREADS", std::nullopt},
            {"PASSWORD", std::nullopt},
            {"OUTPUTTRAY", std::nullopt},
            {"TITLE", std::nullopt},
            {"OWNER", std::nullopt}};
  }

  // Prints the document and waits for the job's end: its state.
  int PrintAndWait(const PrintRequest &request, const std::string &document)
  {
    IppClient client(server_.port());
    std::string why;
    const std::optional<int> job = client.Print(request, document, why);
    EXPECT_TRUE(job) << why;
    return job ? client.WaitForEnd(request.printer, *job) : 0;
  }

  // The CUPS filter as cupsd runs it for a raster document of the queue.
  std::string FilterStream(const std::string &raster, const std::string &options, int copies = 1)
  {
    const std::string file = filterTmp_ / "filter-input.ras";
    kvtest::WriteFile(file, raster);
    const kvtest::ProcessResult run =
        kvtest::RunProcess({RASTERTOKV_BIN, "7", "alice", "Report", std::to_string(copies), options, file}, "",
                           FilterEnvironment("image/pwg-raster"));
    fs::remove(file);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    return run.out;
  }

  // A PDF through the CUPS filter chain of the driver's queue, as cupsd
  // runs it: pdftopdf | gstoraster | rastertokv.
  std::string ChainStream(const std::string &pdf, const std::string &options, int copies)
  {
    const std::string file = filterTmp_ / "chain-input.pdf";
    kvtest::WriteFile(file, pdf);
    const std::string n = std::to_string(copies);
    const std::string script =
        "/usr/lib/cups/filter/pdftopdf 1 alice Report " + n + " \"$1\" \"$2\" 2>/dev/null | "
        "FINAL_CONTENT_TYPE=image/pwg-raster /usr/lib/cups/filter/gstoraster 1 alice Report " + n +
        " \"$1\" 2>/dev/null | \"$3\" 1 alice Report " + n + " \"$1\"";
    const kvtest::ProcessResult run = kvtest::RunProcess(
        {"/bin/sh", "-c", script, "chain", options, file, RASTERTOKV_BIN}, "", FilterEnvironment("application/pdf"));
    EXPECT_EQ(run.exitCode, 0) << run.err;
    fs::remove(file);
    return run.out;
  }

  kvtest::AppServer server_;
  kvtest::TempDir filterTmp_;
  const std::string printer_ = "Sample";
};

// --- every document format ---

struct DocumentCase {
  const char *name;
  std::string format;
  std::function<std::string()> document;
  std::vector<JobAttribute> attributes;
  int pages;                      // in the printer stream
  std::vector<std::string> pjl;   // lines of its PJL header
  std::string pageSize = {};      // "W x H pixels" of every page, as kvinspect reports it
  // The same job through the CUPS filter: the raster it is given (empty:
  // no raster comparison) and the options CUPS passes for the job's IPP
  // attributes; the streams must be the same bytes.
  std::function<std::string()> filterRaster = {};
  std::string filterOptions = {};
  // A PDF through the CUPS filter chain instead: the same PJL header and
  // the same number and size of pages.
  bool compareChain = false;
  int copies = 1;
};

std::string TwoPagePdf()
{
  return jobstest::Render(jobstest::PostScriptPages(2), "pdfwrite", 72);
}

TEST_F(Jobs, EveryDocumentFormatPrintsAsTheCupsFilterPrintsIt)
{
  // What a driverless client sends, and the same pages as CUPS's rasterizer
  // makes them for the driver's queue (the PPD's size names).
  const std::vector<RasterPage> colourPages = {{"iso_a4_210x297mm", "srgb_8", {200, 40, 40}},
                                               {"iso_a4_210x297mm", "srgb_8", {40, 40, 200}}};
  const std::vector<RasterPage> colourPagesForCups = {{"iso_a4_210x297mm", "srgb_8", {200, 40, 40}, "A4"},
                                                      {"iso_a4_210x297mm", "srgb_8", {40, 40, 200}, "A4"}};
  const std::vector<RasterPage> grayA5 = {{"iso_a5_148x210mm", "sgray_8", {90, 90, 90}}};
  const std::vector<RasterPage> grayA5ForCups = {{"iso_a5_148x210mm", "sgray_8", {90, 90, 90}, "A5"}};
  const std::vector<RasterPage> blackA5 = {{"iso_a5_148x210mm", "black_8", {90, 90, 90}}};
  const auto raster = [](RasterFormat format, std::vector<RasterPage> pages) {
    return [format, pages] { return jobstest::MakeRaster(format, pages).bytes; };
  };
  const std::vector<DocumentCase> cases = {
      {.name = "PWG Raster, two-sided",
       .format = "image/pwg-raster",
       .document = raster(RasterFormat::kPwg, colourPages),
       .attributes = {Keyword("media", "iso_a4_210x297mm"), Keyword("sides", "two-sided-long-edge")},
       .pages = 2,
       .pjl = {"@PJL SET PAPER=A4", "@PJL SET DUPLEX=ON", "@PJL SET BINDING=LONGEDGE"},
       .filterRaster = raster(RasterFormat::kPwg, colourPagesForCups),
       .filterOptions = "media=iso_a4_210x297mm sides=two-sided-long-edge"},
      {.name = "Apple raster, gray A5",
       .format = "image/urf",
       .document = raster(RasterFormat::kUrf, grayA5),
       .attributes = {Keyword("media", "iso_a5_148x210mm"), Keyword("print-color-mode", "monochrome")},
       .pages = 1,
       .pjl = {"@PJL SET PAPER=A5", "@PJL SET RENDERMODE=GRAYSCALE"},
       .filterRaster = raster(RasterFormat::kPwg, grayA5ForCups),
       .filterOptions = "media=iso_a5_148x210mm print-color-mode=monochrome"},
      {.name = "PWG Raster black_8 (0 is white)",
       .format = "image/pwg-raster",
       .document = raster(RasterFormat::kPwg, blackA5),
       .attributes = {Keyword("media", "iso_a5_148x210mm"), Keyword("print-color-mode", "monochrome")},
       .pages = 1,
       .pjl = {"@PJL SET PAPER=A5", "@PJL SET RENDERMODE=GRAYSCALE"},
       .filterRaster = raster(RasterFormat::kPwg, grayA5ForCups),
       .filterOptions = "media=iso_a5_148x210mm print-color-mode=monochrome"},
      // The raster's own size does not decide the paper: the job's does,
      // and the raster lies on it from the top left corner, as the CUPS
      // filter places a raster of another size.
      {.name = "PWG Raster of A5 for an A4 job",
       .format = "image/pwg-raster",
       .document = raster(RasterFormat::kPwg, grayA5),
       .attributes = {Keyword("media", "iso_a4_210x297mm")},
       .pages = 1,
       .pjl = {"@PJL SET PAPER=A4"},
       .pageSize = "4958 x 7017 pixels"},
      {.name = "JPEG, two copies, toner save",
       .format = "image/jpeg",
       .document = [] { return jobstest::Render(jobstest::PostScriptPages(1), "jpeg", 50); },
       .attributes = {Integer("copies", 2), Boolean("toner-save", true)},
       .pages = 2,
       .pjl = {"@PJL SET PAPER=A4", "@PJL SET ECONOMODE=ON"}},
      {.name = "PNG, gray A5",
       .format = "image/png",
       .document = [] { return jobstest::Render(jobstest::PostScriptPages(1), "png16m", 50); },
       .attributes = {Keyword("media", "iso_a5_148x210mm"), Keyword("print-color-mode", "monochrome")},
       .pages = 1,
       .pjl = {"@PJL SET PAPER=A5", "@PJL SET RENDERMODE=GRAYSCALE"}},
      {.name = "PDF, two collated copies, PIN",
       .format = "application/pdf",
       .document = TwoPagePdf,
       .attributes = {Keyword("media", "iso_a4_210x297mm"), Integer("copies", 2),
                      Keyword("multiple-document-handling", "separate-documents-collated-copies"),
                      Octets("job-password", "4711")},
       .pages = 4,
       .pjl = {"@PJL SET HOLD=STORE", "@PJL SET HOLDTYPE=PRIVATE", "@PJL SET HOLDKEY=4711"},
       .filterOptions = "media=iso_a4_210x297mm multiple-document-handling=separate-documents-collated-copies "
                        "job-password=4711",
       .compareChain = true,
       .copies = 2},
      {.name = "PostScript, pages 2 to 3, two-sided short edge",
       .format = "application/postscript",
       .document = [] { return jobstest::PostScriptPages(4); },
       .attributes = {Range("page-ranges", 2, 3), Keyword("sides", "two-sided-short-edge")},
       .pages = 2,
       .pjl = {"@PJL SET DUPLEX=ON", "@PJL SET BINDING=SHORTEDGE"}},
  };
  int printers = 0;
  for (const DocumentCase &c : cases) {
    SCOPED_TRACE(c.name);
    // A printer of its own, so its file holds this job's stream alone.
    const std::string name = "Case" + std::to_string(++printers);
    const std::string device = server_.AddPrinter(name);
    PrintRequest request = jobstest::Job(name, c.format);
    request.attributes = c.attributes;
    ASSERT_EQ(PrintAndWait(request, c.document()), kCompleted) << server_.LogText();
    const std::string stream = kvtest::ReadFile(device);
    EXPECT_EQ(WellFormedPages(stream), c.pages) << jobstest::Inspect(stream, false).report;
    const std::string header = jobstest::PjlHeader(stream);
    if (!c.pageSize.empty()) {
      const std::string report = jobstest::Inspect(stream, false).report;
      EXPECT_NE(report.find("page 1: " + c.pageSize), std::string::npos) << report;
    }
    for (const std::string &line : c.pjl) {
      EXPECT_NE(header.find(line + "\n"), std::string::npos) << line << " in\n" << header;
    }
    if (c.filterRaster) {
      const std::string filter = FilterStream(c.filterRaster(), c.filterOptions);
      EXPECT_EQ(header, jobstest::PjlHeader(filter));
      EXPECT_TRUE(stream == filter) << "not the CUPS filter's stream";
    }
    if (c.compareChain) {
      const std::string chain = ChainStream(c.document(), c.filterOptions, c.copies);
      EXPECT_EQ(header, jobstest::PjlHeader(chain));
      const std::string pages = jobstest::Inspect(stream, false).report;
      const std::string chainPages = jobstest::Inspect(chain, false).report;
      const auto pageLines = [](const std::string &report) {
        std::vector<std::string> lines;
        std::smatch match;
        static const std::regex kPage("page [0-9]+: [0-9]+ x [0-9]+ pixels[^,]*, [^,]*, [^\n]*");
        for (auto it = std::sregex_iterator(report.begin(), report.end(), kPage); it != std::sregex_iterator(); ++it)
          lines.push_back(it->str());
        return lines;
      };
      EXPECT_EQ(pageLines(pages), pageLines(chainPages));
    }
  }
  // The CUPS filter had nothing to warn about (a page size it does not
  // know, a setting it cannot take) in any of the jobs.
  const std::regex filterWarning("(^|\n)W \\[[^\n]*\\] rastertokv: [^\n]*");
  std::smatch warning;
  const std::string log = server_.LogText();
  EXPECT_FALSE(std::regex_search(log, warning, filterWarning)) << warning.str();
  // The PIN reached the printer's header and nothing else: no log line holds it.
  EXPECT_FALSE(std::regex_search(server_.LogText(), std::regex("\\b4711\\b")));
}

// --- cancel, and a client that goes away ---

// Half of a two-page job's first page.
std::size_t HalfOfFirstPage(const jobstest::Raster &raster)
{
  return raster.pageStarts[0] + (raster.pageStarts[1] - raster.pageStarts[0]) / 2;
}

TEST_F(Jobs, CancelEndsTheStreamAsTheSpoolerCancelsTheFilter)
{
  const jobstest::Raster raster = jobstest::MakeRaster(
      RasterFormat::kPwg, {{"iso_a4_210x297mm", "srgb_8", {200, 40, 40}}, {"iso_a4_210x297mm", "srgb_8", {0, 0, 0}}});
  struct CancelCase {
    const char *name;
    std::string format;
    std::string document;
    std::size_t sent;          // bytes sent before the cancel (the rest after it); npos: all
  };
  const std::vector<CancelCase> cases = {
      // The page is half sent: the filter is waiting for the rest.
      {"PWG Raster within its first page", "image/pwg-raster", raster.bytes, HalfOfFirstPage(raster)},
      // Ghostscript renders pages without end: only a cancel ends the job.
      {"PostScript while rendering", "application/postscript", jobstest::PostScriptPages(0), std::string::npos},
  };
  int printers = 0;
  for (const CancelCase &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = "Cancel" + std::to_string(++printers);
    const std::string device = server_.AddPrinter(name);
    IppClient sender(server_.port());
    IppClient control(server_.port());
    const bool streamed = c.sent != std::string::npos;
    const std::size_t mark = LogMark();
    int job = 0;
    if (streamed) {
      // The filter has begun the job and waits for the rest of the page.
      ASSERT_TRUE(sender.StartPrint(jobstest::Job(name, c.format), c.document, c.sent));
      ASSERT_GT(FilterWaitingForLines(), 0);
      job = control.NewestJob(name);
    } else {
      std::string why;
      const std::optional<int> id = sender.Print(jobstest::Job(name, c.format), c.document, why);
      ASSERT_TRUE(id) << why;
      job = *id;
      ASSERT_TRUE(WaitForLog("Ghostscript: Processing page 2", mark));
      ASSERT_EQ(jobstest::ChildrenNamed(server_.pid(), "gs").size(), 1u);
    }
    ASSERT_GT(job, 0);
    ASSERT_TRUE(control.Cancel(name, job));
    if (streamed) {
      std::string why;
      sender.Continue(why);  // PAPPL reads the rest and drops it
    }
    EXPECT_EQ(control.WaitForEnd(name, job), kCanceled);
    const std::string stream = kvtest::ReadFile(device);
    const jobstest::Inspection report = jobstest::Inspect(stream, false);
    EXPECT_EQ(report.exitCode, 0) << report.report;
    EXPECT_NE(report.report.find("cancelled"), std::string::npos) << report.report;
    // The printer got none of PAPPL's white padding lines: the page was cut
    // off, so no page of the stream is whole but the pages rendered before.
    if (streamed) {
      EXPECT_EQ(WellFormedPages(stream), 0);
    }
  }
}

TEST_F(Jobs, ClientThatGoesAwayWithinAPageCancelsTheJob)
{
  const jobstest::Raster raster = jobstest::MakeRaster(
      RasterFormat::kPwg, {{"iso_a4_210x297mm", "srgb_8", {200, 40, 40}}, {"iso_a4_210x297mm", "srgb_8", {0, 0, 0}}});
  const std::string device = server_.AddPrinter("Leaving");
  const std::size_t mark = LogMark();
  IppClient sender(server_.port());
  ASSERT_TRUE(sender.StartPrint(jobstest::Job("Leaving", "image/pwg-raster"), raster.bytes, HalfOfFirstPage(raster)));
  ASSERT_GT(FilterWaitingForLines(), 0);
  IppClient control(server_.port());
  const int job = control.NewestJob("Leaving");
  sender.Disconnect();
  EXPECT_EQ(control.WaitForEnd("Leaving", job), kAborted);
  const std::string stream = kvtest::ReadFile(device);
  const jobstest::Inspection report = jobstest::Inspect(stream, false);
  EXPECT_EQ(report.exitCode, 0) << report.report;
  EXPECT_NE(report.report.find("cancelled"), std::string::npos) << report.report;
  EXPECT_EQ(WellFormedPages(stream), 0);
  EXPECT_NE(LogSince(mark).find("the client stopped sending"), std::string::npos);
}

// --- documents that cannot be printed ---

TEST_F(Jobs, MalformedDocumentEndsTheJobWithAClearError)
{
  jobstest::Raster raster = jobstest::MakeRaster(
      RasterFormat::kPwg, {{"iso_a4_210x297mm", "srgb_8", {200, 40, 40}}, {"iso_a4_210x297mm", "srgb_8", {0, 0, 0}}});
  // cupsBitsPerColor of a page header, at byte 384 of it (after the
  // sync word for the first page), as a big-endian number.
  const auto withBitsPerColor = [&](std::size_t page, unsigned char bits) {
    std::string bytes = raster.bytes;
    const std::size_t field = raster.pageStarts[page] + (page == 0 ? 4 : 0) + 384;
    bytes.replace(field, 4, std::string{'\0', '\0', '\0', static_cast<char>(bits)});
    return bytes;
  };
  struct BadCase {
    const char *name;
    std::string format;
    std::string document;
    // The filter had begun the job: unless the cancel reached it before it
    // sent anything, its stream ends as a cancelled job's. Otherwise the
    // printer gets nothing at all.
    bool begun;
    std::string error;  // in the log
  };
  const std::vector<BadCase> cases = {
      {"a bad header on page 2", "image/pwg-raster", withBitsPerColor(1, 3), true, "cannot be read after page 1"},
      {"a bad header on page 1", "image/pwg-raster", withBitsPerColor(0, 3), false, "Bad raster data"},
      {"CMYK raster", "image/pwg-raster",
       jobstest::MakeRaster(RasterFormat::kPwg, {{"iso_a4_210x297mm", "cmyk_8", {0, 0, 0}}}).bytes, false,
       "takes 8-bit sGray or sRGB"},
      {"a PDF without pages", "application/pdf", "%PDF-1.7\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n",
       false, "No pages found"},
  };
  int printers = 0;
  for (const BadCase &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = "Bad" + std::to_string(++printers);
    const std::string device = server_.AddPrinter(name);
    const std::size_t mark = LogMark();
    IppClient client(server_.port());
    std::string why;
    const std::optional<int> job = client.Print(jobstest::Job(name, c.format), c.document, why);
    // PAPPL answers a streamed job only after its pages: an aborted one may
    // be refused outright.
    const int state = job ? client.WaitForEnd(name, *job) : kAborted;
    EXPECT_EQ(state, kAborted);
    const std::string stream = kvtest::ReadFile(device);
    if (c.begun && !stream.empty()) {
      const jobstest::Inspection report = jobstest::Inspect(stream, false);
      EXPECT_EQ(report.exitCode, 0) << report.report;
      EXPECT_NE(report.report.find("cancelled"), std::string::npos) << report.report;
    } else {
      EXPECT_TRUE(stream.empty()) << stream.size() << " bytes: " << jobstest::Inspect(stream, false).report;
    }
    EXPECT_NE(LogSince(mark).find(c.error), std::string::npos) << LogSince(mark);
  }
}

// --- many jobs ---

TEST_F(Jobs, TwentyJobsAtOnceToFourPrinters)
{
  constexpr int kPrinters = 4;
  constexpr int kJobs = 20;
  std::vector<std::string> devices;
  for (int p = 0; p < kPrinters; ++p)
    devices.push_back(server_.AddPrinter("Many" + std::to_string(p)));
  const std::string pdf = jobstest::Render(jobstest::PostScriptPages(1), "pdfwrite", 72);
  const std::string jpeg = jobstest::Render(jobstest::PostScriptPages(1), "jpeg", 50);
  std::vector<int> states(kJobs, 0);
  std::vector<std::thread> clients;
  for (int i = 0; i < kJobs; ++i) {
    clients.emplace_back([&, i] {
      IppClient client(server_.port());
      const std::string printer = "Many" + std::to_string(i % kPrinters);
      std::string why;
      PrintRequest request = jobstest::Job(printer, i % 2 == 0 ? "application/pdf" : "image/jpeg");
      request.title = "Job " + std::to_string(i);
      if (const std::optional<int> job = client.Print(request, i % 2 == 0 ? pdf : jpeg, why))
        states[static_cast<std::size_t>(i)] = client.WaitForEnd(printer, *job);
    });
  }
  for (std::thread &client : clients)
    client.join();
  EXPECT_EQ(states, std::vector<int>(kJobs, kCompleted));
  for (const std::string &device : devices) {
    const std::string stream = kvtest::ReadFile(device);
    EXPECT_EQ(jobstest::StreamJobs(stream).size(), static_cast<std::size_t>(kJobs / kPrinters));
    EXPECT_EQ(WellFormedPages(stream), kJobs / kPrinters) << jobstest::Inspect(stream, true).report;
  }
}

}  // namespace
