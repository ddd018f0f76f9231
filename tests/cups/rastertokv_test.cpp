//
// The CUPS filter as CUPS runs it: CUPS raster written with libcups in,
// the printer stream out, split into the PJL frame and the gzip
// member and read back with libcups's PWG reader. Pages are tiny: the test
// model's paperinf file gives A4 at 12 dpi (99 x 140) and A5 at 72 dpi.
//
#include <cups/raster.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "pwg_stream_helpers.h"
#include "raster_io.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

const std::string kUel = "\x1b%-12345X";
const std::string kEnterLanguage = "@PJL ENTER LANGUAGE=PWGRASTER\n";
const std::string kWhite = "\xff\xff\xff";

// --- CUPS raster, as the rasterizer sends it ---

struct Mark {
  unsigned x, y, width, height;
  std::string rgb;  // 3 bytes; gray pages take the first
};

struct RasterPage {
  cups_cspace_t space = CUPS_CSPACE_SRGB;
  unsigned bitsPerColor = 8;
  cups_order_t order = CUPS_ORDER_CHUNKED;
  const char *sizeName = "A4";
  std::array<unsigned, 2> points = {595, 842};
  unsigned dpi = 12;
  std::array<unsigned, 2> pixels = {99, 140};
  std::array<float, 4> bbox = {0, 0, 595, 842};
  std::string background = kWhite;
  std::vector<Mark> marks;
  unsigned linesSent = ~0u;  // fewer: the stream is cut off within the page
  unsigned numCopies = 0;    // copies left to make, as cups-filters says
};

// The A4 imageable area of the Sample model: 12 pt margins, 2 pixels at 12 dpi.
RasterPage WithMargins(RasterPage page)
{
  page.bbox = {12, 12, 583, 830};
  page.pixels = {95, 136};
  return page;
}

// A5 at 72 dpi: 420 x 595, larger than the filter's 256 KiB writes.
RasterPage A5(const std::string &rgb)
{
  RasterPage page;
  page.sizeName = "A5";
  page.points = {420, 595};
  page.dpi = 72;
  page.pixels = {420, 595};
  page.bbox = {0, 0, 420, 595};
  page.background = rgb;
  return page;
}

RasterPage Solid(const std::string &rgb)
{
  RasterPage page;
  page.background = rgb;
  return page;
}

std::string Raster(const std::vector<RasterPage> &pages)
{
  std::string out;
  cups_raster_t *raster = cupsRasterOpenIO(kvtest::AppendToString, &out, CUPS_RASTER_WRITE_COMPRESSED);
  for (const RasterPage &p : pages) {
    const bool gray = p.space == CUPS_CSPACE_SW || p.space == CUPS_CSPACE_W;
    const unsigned colors = gray ? 1 : p.space == CUPS_CSPACE_CMYK ? 4 : 3;
    cups_page_header2_t h = {};
    std::snprintf(h.cupsPageSizeName, sizeof h.cupsPageSizeName, "%s", p.sizeName);
    // A name that fills the field goes in without its terminating zero.
    if (std::strlen(p.sizeName) >= sizeof h.cupsPageSizeName)
      std::memcpy(h.cupsPageSizeName, p.sizeName, sizeof h.cupsPageSizeName);
    h.HWResolution[0] = h.HWResolution[1] = p.dpi;
    h.PageSize[0] = p.points[0];
    h.PageSize[1] = p.points[1];
    for (int i = 0; i < 4; ++i) {
      h.cupsImagingBBox[i] = p.bbox[i];
      h.ImagingBoundingBox[i] = static_cast<unsigned>(p.bbox[i]);
    }
    h.NumCopies = p.numCopies;
    h.cupsWidth = p.pixels[0];
    h.cupsHeight = p.pixels[1];
    h.cupsColorSpace = p.space;
    h.cupsColorOrder = p.order;
    h.cupsBitsPerColor = p.bitsPerColor;
    h.cupsNumColors = colors;
    const unsigned bytesPerPixel = colors * p.bitsPerColor / 8;
    h.cupsBitsPerPixel = p.order == CUPS_ORDER_CHUNKED ? bytesPerPixel * 8 : p.bitsPerColor;
    h.cupsBytesPerLine = p.pixels[0] * bytesPerPixel;
    cupsRasterWriteHeader2(raster, &h);
    for (unsigned y = 0; y < std::min(p.pixels[1], p.linesSent); ++y) {
      std::string line;
      for (unsigned x = 0; x < p.pixels[0]; ++x) {
        std::string rgb = p.background;
        for (const Mark &m : p.marks) {
          if (x >= m.x && x < m.x + m.width && y >= m.y && y < m.y + m.height)
            rgb = m.rgb;
        }
        line += gray ? rgb.substr(0, 1) : rgb;
        line.resize(line.size() + bytesPerPixel - (gray ? 1 : 3), '\0');
      }
      cupsRasterWritePixels(raster, reinterpret_cast<unsigned char *>(line.data()),
                            h.cupsBytesPerLine);
    }
  }
  cupsRasterClose(raster);
  return out;
}

// --- the printer stream, as the printer reads it ---

struct PrintedPage {
  unsigned width = 0, height = 0, bytesPerPixel = 0;
  std::string pixels;
  std::string At(unsigned x, unsigned y) const
  {
    return pixels.substr((static_cast<std::size_t>(y) * width + x) * bytesPerPixel, bytesPerPixel);
  }
  // Pixels that are not white.
  std::size_t Inked() const
  {
    std::size_t count = 0;
    for (unsigned y = 0; y < height; ++y)
      for (unsigned x = 0; x < width; ++x)
        count += At(x, y).find_first_not_of('\xff') != std::string::npos;
    return count;
  }
};

struct Printed {
  kvtest::ProcessResult result;
  std::string header;   // up to and with ENTER LANGUAGE
  std::string trailer;  // from the first UEL after the gzip member
  bool memberComplete = false;
  std::vector<PrintedPage> pages;
};

// Splits the stream and reads the pages. The trailer is the last two UELs
// (with the EOJ line between them when the job has a title).
Printed Decode(kvtest::ProcessResult result)
{
  Printed p;
  p.result = std::move(result);
  const std::string &out = p.result.out;
  const std::size_t enter = out.find(kEnterLanguage);
  const std::size_t lastUel = out.rfind(kUel);
  if (enter == std::string::npos || lastUel == std::string::npos || lastUel == 0)
    return p;
  const std::size_t trailerStart = out.rfind(kUel, lastUel - 1);
  if (trailerStart == std::string::npos || trailerStart < enter)
    return p;
  p.header = out.substr(0, enter + kEnterLanguage.size());
  p.trailer = out.substr(trailerStart);
  std::string member = out.substr(p.header.size(), trailerStart - p.header.size());
  // A cancelled job's marker (zero bytes) stands before or after the member.
  const std::size_t start = member.find_first_not_of('\0');
  member = start == std::string::npos ? "" : member.substr(start);
  while (!member.empty() && member.back() == '\0' && !pwgtest::Gunzip(member).complete)
    member.pop_back();
  const pwgtest::Gunzipped g = pwgtest::Gunzip(member);
  p.memberComplete = g.complete;
  std::string_view rest = g.data;
  cups_raster_t *raster = cupsRasterOpenIO(kvtest::ReadFromView, &rest, CUPS_RASTER_READ);
  cups_page_header2_t h;
  while (raster != nullptr && cupsRasterReadHeader2(raster, &h)) {
    PrintedPage page{h.cupsWidth, h.cupsHeight, h.cupsBitsPerPixel / 8, {}};
    std::string line(h.cupsBytesPerLine, '\0');
    for (unsigned y = 0; y < h.cupsHeight; ++y) {
      if (cupsRasterReadPixels(raster, reinterpret_cast<unsigned char *>(line.data()),
                               h.cupsBytesPerLine) != h.cupsBytesPerLine)
        break;
      page.pixels += line;
    }
    p.pages.push_back(std::move(page));
  }
  if (raster != nullptr)
    cupsRasterClose(raster);
  return p;
}

std::string Rgb(int r, int g, int b)
{
  return {static_cast<char>(r), static_cast<char>(g), static_cast<char>(b)};
}

// Page n of the copy tests is solid (10 n, 200, 50): its number is its red.
std::string PageColor(int n)
{
  return Rgb(10 * n, 200, 50);
}

// The numbers of the printed pages by colour; 0 for a white page, -1 else.
std::vector<int> PageNumbers(const Printed &p)
{
  std::vector<int> numbers;
  for (const PrintedPage &page : p.pages) {
    const std::string px = page.At(page.width / 2, page.height / 2);
    int number = -1;
    if (px == kWhite && page.Inked() == 0)
      number = 0;
    for (int n = 1; n <= 9; ++n)
      number = px == PageColor(n) ? n : number;
    numbers.push_back(number);
  }
  return numbers;
}

std::vector<std::string> PageLines(const std::string &err)
{
  std::vector<std::string> lines;
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("PAGE: ", 0) == 0)
      lines.push_back(line.substr(6));
  return lines;
}

// A process whose parent is `parent`, or -1.
pid_t ChildOf(pid_t parent)
{
  for (const auto &entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos)
      continue;
    std::string stat = kvtest::ReadFile(entry.path() / "stat");
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos)
      continue;
    std::istringstream fields(stat.substr(close + 2));
    std::string state;
    pid_t ppid = -1;
    fields >> state >> ppid;
    if (ppid == parent)
      return static_cast<pid_t>(std::stol(name));
  }
  return -1;
}


class RasterToKvTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    kvtest::InstallSampleModel(root_.path());
    kvtest::WriteFile(root_ / "Sample/inf/paperinf600",
                      "PAPERINF Sample 600 DPI\nA4: 99 140\nA5: 420 595\n");
    fs::create_directory(bin_);
    fs::create_symlink(KVPRINTCONF_BIN, bin_ + "/kvprintconf_Sample");
    fs::create_directory(tmp_);
    SetDefault("KVSkipBlank", "ON");  // two-sided copies must print their white backs anyway
    // rasterfilter makes at most two copies: more are fed by the CUPS filter.
    const std::string function = root_ / "Sample/inf/kvSamplefunc";
    std::string offered = kvtest::ReadFile(function);
    offered.replace(offered.find("\"1~999\""), 7, "\"1~2\"");
    kvtest::WriteFile(function, offered);
    defaults_ = kvtest::ReadFile(rc_);
    // The queue's PPD, made from these model files as the driver program
    // makes it when the queue is added (its defaults are the queue's); a
    // minimal one where the build has no generator.
    kvtest::WriteFile(ppd_, std::string(kPpd) + "*KVModelName: \"Sample\"\n");
#ifdef KVPPDGEN_BIN
    ASSERT_EQ(0, kvtest::RunProcess({KVPPDGEN_BIN, "Sample", ppd_}, "", {{"KV_PRINTERS_DIR", root_.path()}})
                     .exitCode);
#endif
  }

  void TearDown() override
  {
    // A job never writes the user's defaults, and leaves nothing behind.
    EXPECT_EQ(kvtest::ReadFile(rc_), defaults_);
    EXPECT_TRUE(fs::is_empty(tmp_));
  }

  void SetDefault(const std::string &key, const std::string &value)
  {
    std::istringstream lines(kvtest::ReadFile(rc_));
    std::string out;
    for (std::string line; std::getline(lines, line);)
      out += (line.rfind(key + "=", 0) == 0 ? key + "=" + value : line) + "\n";
    kvtest::WriteFile(rc_, out);
  }

  std::vector<kvtest::EnvChange> Env(const std::string &ppd = "") const
  {
    return {{"PPD", ppd.empty() ? ppd_ : ppd},
            {"TMPDIR", tmp_},
            {"KV_PRINTERS_DIR", root_.path()},
            {"KV_BIN_DIR", bin_},
            {"CONTENT_TYPE", "application/vnd.cups-raster"},
            {"PRINTER", "kv"},
            {"DEVICE_URI", "file:/dev/null"},
            {"PASSWORD", std::nullopt},
            {"OUTPUTTRAY", std::nullopt}};
  }

  std::vector<std::string> Args(const std::string &options, int copies = 1) const
  {
    return {RASTERTOKV_BIN, "42", "alice", "Report", std::to_string(copies), options};
  }

  // The raster as the file argument.
  Printed Print(const std::vector<RasterPage> &pages, const std::string &options = "",
                int copies = 1)
  {
    const std::string input = root_ / "job.ras";
    kvtest::WriteFile(input, Raster(pages));
    std::vector<std::string> args = Args(options, copies);
    args.push_back(input);
    return Decode(kvtest::RunProcess(args, {}, Env()));
  }

  static constexpr const char *kPpd =
      "*PPD-Adobe: \"4.3\"\n*FormatVersion: \"4.3\"\n*FileVersion: \"1.0\"\n"
      "*LanguageVersion: English\n*LanguageEncoding: ISOLatin1\n*PCFileName: \"SAMPLE.PPD\"\n"
      "*Manufacturer: \"Test\"\n*Product: \"(Sample)\"\n*ModelName: \"Sample\"\n"
      "*ShortNickName: \"Sample\"\n*NickName: \"Sample\"\n";

  kvtest::TempDir root_;
  const std::string bin_ = root_ / "bin";
  const std::string tmp_ = root_ / "tmp";
  std::string ppd_ = root_ / "Sample.ppd";
  const std::string rc_ = root_ / "Sample/inf/kvSamplerc";
  std::string defaults_;
};

TEST_F(RasterToKvTest, PagesArePlacedOnThePaperinfSize)
{
  struct PlacementCase {
    const char *name;
    RasterPage page;
    unsigned x, y;  // where the raster's mark at (10, 20) lands
    std::string printed;
  };
  const std::string red = Rgb(200, 10, 10);
  const std::string gray = Rgb(64, 64, 64);
  RasterPage full;
  full.marks = {{10, 20, 3, 2, red}};
  RasterPage sGray = WithMargins(full);
  sGray.space = CUPS_CSPACE_SW;
  sGray.marks = {{10, 20, 3, 2, gray}};
  RasterPage larger = full;  // a full page one pixel larger each way: cropped
  larger.pixels = {100, 141};
  larger.marks.push_back({99, 140, 1, 1, red});
  RasterPage smaller = full;  // one pixel smaller: the last column and line white
  smaller.pixels = {98, 139};
  smaller.background = Rgb(0, 0, 255);
  const PlacementCase cases[] = {
      {"full page", full, 10, 20, red},
      {"imageable area within margins", WithMargins(full), 12, 22, red},
      {"sGray widened, with margins", sGray, 12, 22, gray},
      {"full page cropped", larger, 10, 20, red},
  };
  for (const PlacementCase &c : cases) {
    SCOPED_TRACE(c.name);
    const Printed p = Print({c.page});
    ASSERT_EQ(p.result.exitCode, 0) << p.result.err;
    ASSERT_EQ(p.pages.size(), 1u);
    const PrintedPage &page = p.pages[0];
    ASSERT_EQ(page.width, 99u);
    ASSERT_EQ(page.height, 140u);
    ASSERT_EQ(page.bytesPerPixel, 3u);
    EXPECT_EQ(page.At(c.x, c.y), c.printed);
    EXPECT_EQ(page.At(c.x + 2, c.y + 1), c.printed);
    EXPECT_EQ(page.At(c.x - 1, c.y), kWhite);
    EXPECT_EQ(page.Inked(), 6u);
    EXPECT_EQ(PageLines(p.result.err), std::vector<std::string>{"1 1"});
  }
  const Printed p = Print({smaller});
  ASSERT_EQ(p.pages.size(), 1u);
  EXPECT_EQ(p.pages[0].At(97, 138), Rgb(0, 0, 255));
  EXPECT_EQ(p.pages[0].At(98, 0), kWhite);
  EXPECT_EQ(p.pages[0].At(0, 139), kWhite);
  EXPECT_EQ(p.pages[0].Inked(), 98u * 139u);
}

// IPP clients and libcups's PWG Raster writers name sizes the PWG way; such
// a page prints on the model's size of that name, as the PPD's name does.
TEST_F(RasterToKvTest, PwgSizeNamesPrintOnTheModelsSize)
{
  for (const char *name : {"iso_a5_148x210mm", "A5"}) {
    SCOPED_TRACE(name);
    RasterPage page = A5(PageColor(1));
    page.sizeName = name;
    const Printed p = Print({page});
    ASSERT_EQ(p.result.exitCode, 0) << p.result.err;
    EXPECT_NE(p.header.find("@PJL SET PAPER=A5\n"), std::string::npos) << p.result.err;
    EXPECT_EQ(p.result.err.find("WARNING:"), std::string::npos) << p.result.err;
    ASSERT_EQ(p.pages.size(), 1u);
  }
}

TEST_F(RasterToKvTest, JobOptionsReachTheHeader)
{
  struct OptionCase {
    const char *options;
    std::vector<std::string> lines;   // in the PJL header
    std::vector<std::string> absent;  // not in it
    const char *warning;              // in the messages, or null
  };
  const OptionCase cases[] = {
      {"", {"@PJL SET USERNAME=\"alice\"\n@PJL SET JOBNAME=\"Report\"\n", "@PJL SET HOLD=OFF\n",
            "@PJL SET MEDIATYPE=REGULAR\n", "@PJL SET DUPLEX=OFF\n"},
       {"OUTBIN"}, nullptr},
      {"MediaType=Thick", {"@PJL SET MEDIATYPE=THICK\n"}, {}, nullptr},
      {"ColorModel=Gray print-color-mode=color", {"@PJL SET RENDERMODE=GRAYSCALE\n"}, {}, nullptr},
      {"print-color-mode=monochrome", {"@PJL SET RENDERMODE=GRAYSCALE\n"}, {}, nullptr},
      // CUPS sends print-color-mode with every job: "color" keeps the Auto default.
      {"print-color-mode=color", {"@PJL SET RENDERMODE=COLOR\n@PJL SET COLORADAPT=ON\n"}, {}, nullptr},
      {"job-password=0123",
       {"@PJL SET HOLD=STORE\n@PJL SET HOLDTYPE=PRIVATE\n@PJL SET HOLDKEY=0123\n"}, {}, nullptr},
      {"OutputBin=Upper", {"@PJL SET OUTBIN=UPPER\n"}, {}, nullptr},
      {"OutputBin=Auto", {"@PJL SET OUTBIN=AUTO\n"}, {}, nullptr},
      {"OutputBin=PrinterDefault", {}, {"OUTBIN"}, nullptr},
      {"Duplex=DuplexNoTumble", {"@PJL SET DUPLEX=ON\n@PJL SET BINDING=LONGEDGE\n"}, {}, nullptr},
      {"sides=two-sided-short-edge", {"@PJL SET BINDING=SHORTEDGE\n"}, {}, nullptr},
      {"KVColorMatching=Normal Brightness=Custom.50 Contrast=Minus5",
       {"@PJL SET BRIGHTNESS=20\n@PJL SET CONTRAST=-5\n"}, {},
       "WARNING: Brightness=Custom.50 is outside the offered range -20 to 20; using 20\n"},
      {"InputSlot=Tray3 MediaType=thick", {"@PJL SET SOURCETRAY=AUTO\n", "MEDIATYPE=THICK\n"}, {},
       "WARNING: InputSlot=Tray3 is not offered by this printer; using the default\n"},
      {"ColorModel=CMYK print-color-mode=monochrome", {"@PJL SET RENDERMODE=COLOR\n"}, {},
       "WARNING: ColorModel=CMYK is not offered by this printer; using the default\n"},
      // Automatic colour matching overrides the manual adjustments: said once.
      {"Brightness=5 Contrast=Minus5", {"@PJL SET COLORMODE=AUTO\n"}, {"BRIGHTNESS", "CONTRAST="},
       "WARNING: Color Matching is Auto, so the printer ignores Brightness=5, Contrast=Minus5;"},
  };
  for (const OptionCase &c : cases) {
    SCOPED_TRACE(c.options);
    const Printed p = Print({Solid(PageColor(1))}, c.options);
    ASSERT_EQ(p.result.exitCode, 0) << p.result.err;
    EXPECT_EQ(p.pages.size(), 1u);
    EXPECT_TRUE(p.memberComplete);
    EXPECT_EQ(p.trailer, kUel + "@PJL EOJ NAME=\"Report\"\n" + kUel + "\n");
    for (const std::string &line : c.lines)
      EXPECT_NE(p.header.find(line), std::string::npos) << line << p.header;
    for (const std::string &text : c.absent)
      EXPECT_EQ(p.header.find(text), std::string::npos) << text;
    if (c.warning != nullptr) {
      EXPECT_NE(p.result.err.find(c.warning), std::string::npos) << p.result.err;
    }
    // The PIN goes to the printer and nowhere else.
    EXPECT_EQ(p.result.err.find("0123"), std::string::npos) << p.result.err;
  }
  // Gray output is rasterfilter's: one byte a pixel.
  const Printed gray = Print({Solid(PageColor(1))}, "ColorModel=Gray");
  ASSERT_EQ(gray.pages.size(), 1u);
  EXPECT_EQ(gray.pages[0].bytesPerPixel, 1u);
  const Printed a5 = Print({A5(PageColor(1))});
  EXPECT_NE(a5.header.find("@PJL SET PAPER=A5\n"), std::string::npos) << a5.result.err;
  ASSERT_EQ(a5.pages.size(), 1u);
  EXPECT_EQ(a5.pages[0].width, 420u);
}

TEST_F(RasterToKvTest, CopiesComeOutOnceInTheirOrder)
{
  struct CopiesCase {
    const char *options;
    int copies;
    std::vector<int> pages;  // printed page numbers, 0 a white back
    std::vector<std::string> pageLines;
    unsigned numCopies = 0;  // the raster's NumCopies
  };
  const CopiesCase cases[] = {
      {"", 1, {1, 2, 3}, {"1 1", "2 1", "3 1"}},
      {"Collate=False", 2, {1, 1, 2, 2, 3, 3}, {"1 2", "2 2", "3 2"}},
      {"Collate=False", 3, {1, 1, 1, 2, 2, 2, 3, 3, 3}, {"1 3", "2 3", "3 3"}},
      {"Collate=True", 2, {1, 2, 3, 1, 2, 3}, {"1 1", "2 1", "3 1", "1 1", "2 1", "3 1"}},
      {"Collate=True Duplex=DuplexNoTumble", 2, {1, 2, 3, 0, 1, 2, 3},
       {"1 1", "2 1", "3 1", "1 1", "2 1", "3 1"}},
      {"Collate=False Duplex=DuplexNoTumble", 2, {1, 2, 1, 2, 3, 0, 3}, {"1 2", "2 2", "3 2"}},
      // Made before this filter (a PPD without Collate): argv[4] still says 2.
      {"Collate=True", 2, {1, 2, 3}, {"1 1", "2 1", "3 1"}, 1},
  };
  for (const CopiesCase &c : cases) {
    SCOPED_TRACE(std::string(c.options) + " copies " + std::to_string(c.copies));
    std::vector<RasterPage> pages = {Solid(PageColor(1)), Solid(PageColor(2)), Solid(PageColor(3))};
    for (RasterPage &page : pages)
      page.numCopies = c.numCopies;
    // Copies made before this filter: the raster comes from the rasterizer,
    // on standard input, for a document of another type.
    std::vector<kvtest::EnvChange> fromRasterizer = Env();
    for (kvtest::EnvChange &change : fromRasterizer) {
      if (change.name == "CONTENT_TYPE")
        change.value = "application/pdf";
    }
    const Printed p = c.numCopies == 0
                          ? Print(pages, c.options, c.copies)
                          : Decode(kvtest::RunProcess(Args(c.options, c.copies), Raster(pages), fromRasterizer));
    ASSERT_EQ(p.result.exitCode, 0) << p.result.err;
    EXPECT_EQ(PageNumbers(p), c.pages);
    EXPECT_EQ(PageLines(p.result.err), c.pageLines);
  }
}

TEST_F(RasterToKvTest, WhatCannotBePrintedFailsTheJob)
{
  struct FailureCase {
    const char *name;
    std::vector<RasterPage> pages;
    const char *error;
    bool framed;  // the pages before the bad one went out in a whole frame
  };
  RasterPage cmyk = Solid(PageColor(1));
  cmyk.space = CUPS_CSPACE_CMYK;
  RasterPage deep = Solid(PageColor(1));
  deep.bitsPerColor = 16;
  RasterPage banded = Solid(PageColor(1));
  banded.order = CUPS_ORDER_BANDED;
  RasterPage letter = Solid(PageColor(1));
  letter.sizeName = "Letter";
  letter.points = {612, 792};
  RasterPage coarse = Solid(PageColor(1));  // A4 at 6 dpi on a 12 dpi paperinf
  coarse.dpi = 6;
  coarse.pixels = {50, 70};
  RasterPage cut = Solid(PageColor(1));
  cut.linesSent = 70;
  const FailureCase cases[] = {
      {"CMYK", {cmyk}, "ERROR: Page 1 cannot be printed: the raster is CMYK, 8 bits per colour", false},
      {"16 bits", {deep}, "ERROR: Page 1 cannot be printed: the raster is sRGB, 16 bits per colour", false},
      {"banded", {banded}, "banded\n", false},
      {"page size without paperinf entry", {letter}, "ERROR: Page 1 is Letter, 612x792 points", false},
      {"other resolution", {coarse}, "ERROR: Page 1 (595x842 points, 50x70 pixels at 6x6 dpi, sRGB) does not fit A4", false},
      {"CMYK second page", {Solid(PageColor(1)), cmyk}, "ERROR: Page 2 cannot be printed: the raster is CMYK", true},
      {"cut off", {Solid(PageColor(1)), cut}, "ERROR: The raster data of page 2 ends early\n", true},
  };
  for (const FailureCase &c : cases) {
    SCOPED_TRACE(c.name);
    const Printed p = Print(c.pages);
    EXPECT_EQ(p.result.exitCode, 1);
    EXPECT_NE(p.result.err.find(c.error), std::string::npos) << p.result.err;
    if (c.framed) {
      EXPECT_TRUE(p.memberComplete);
      EXPECT_EQ(PageNumbers(p), std::vector<int>{1});
      EXPECT_TRUE(p.result.out.ends_with(kUel + "\n"));
    } else {
      EXPECT_EQ(p.result.out, "");
    }
  }
  // Not raster at all, and a PPD that names no model.
  const std::string input = root_ / "job.ras";
  kvtest::WriteFile(input, "%!PS-Adobe-3.0\n");
  std::vector<std::string> args = Args("");
  args.push_back(input);
  kvtest::ProcessResult r = kvtest::RunProcess(args, {}, Env());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("ERROR: No pages found: the input is no CUPS raster stream"), std::string::npos);
  for (const std::string &empty : {std::string(), Raster({})}) {
    r = kvtest::RunProcess(Args(""), empty, Env());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("ERROR: No pages found\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
  const std::string noModel = root_ / "nomodel.ppd";
  kvtest::WriteFile(noModel, kPpd);
  r = kvtest::RunProcess(Args(""), Raster({Solid(PageColor(1))}), Env(noModel));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("names no model (*KVModelName)"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
}

// SIGTERM between two pages and within one: the job loop ends the job frame
// (after its cancel marker), the CUPS filter exits with 0.
TEST_F(RasterToKvTest, SigtermEndsTheJobFrameAndExitsWithZero)
{
  const RasterPage a5 = A5(PageColor(1));
  struct CancelCase {
    const char *name;
    std::string sent;    // the raster written before the SIGTERM
    int copies;
    std::size_t pages;   // pages printed
  };
  const std::string two = Raster({a5, a5});
  // Page 1 whole and the second page's header: the cancel comes between pages.
  const std::string betweenPages = two.substr(0, Raster({a5}).size() + 1800);
  // The header and 300 of 595 lines: part of page 1 is in the page buffer.
  RasterPage firstLines = a5;
  firstLines.linesSent = 300;
  const std::string withinPage = Raster({firstLines});
  const CancelCase cases[] = {
      {"between pages", betweenPages, 1, 1},
      {"within a page, collated copies spooled", withinPage, 2, 0},
  };
  for (const CancelCase &c : cases) {
    SCOPED_TRACE(c.name);
    kvtest::ChildProcess child;
    child.Start(Args("Collate=True", c.copies), Env());
    ASSERT_TRUE(child.Write(c.sent));
    if (c.pages == 1) {
      // Page 1 is done with; the filter waits for the second page.
      ASSERT_TRUE(child.WaitForError("PAGE: 1 1\n"));
    }
    // Everything sent is taken: the filter waits for the rest of the page.
    ASSERT_TRUE(kvtest::WaitUntilBlockedOnInput(child));
    child.Signal(SIGTERM);
    const Printed p = Decode(child.Finish());
    EXPECT_EQ(p.result.exitCode, 0) << p.result.err;
    EXPECT_EQ(p.trailer, kUel + "@PJL EOJ NAME=\"Report\"\n" + kUel + "\n");
    EXPECT_EQ(p.pages.size(), c.pages);
    EXPECT_EQ(p.result.err.find("ERROR"), std::string::npos) << p.result.err;
  }
}

// The pages go through the filter's own process: while a page is read, the
// filter has no child (the settings tool has done its work by then).
TEST_F(RasterToKvTest, PagesGoThroughNoOtherProcess)
{
  RasterPage firstLines = A5(PageColor(1));
  firstLines.linesSent = 300;
  kvtest::ChildProcess child;
  child.Start(Args(""), Env());
  ASSERT_TRUE(child.Write(Raster({firstLines})));
  // Everything sent is taken: the filter waits for the rest of page 1.
  ASSERT_TRUE(kvtest::WaitUntilBlockedOnInput(child));
  EXPECT_EQ(ChildOf(child.pid()), -1);
  child.Signal(SIGTERM);
  EXPECT_EQ(child.Finish().exitCode, 0);
}

// A rasterizer may fill cupsPageSizeName to its last byte, without the
// terminating zero: the name is read within its 64 bytes, on page 1 (which
// chooses the page size) and on a later page (which is only compared).
TEST_F(RasterToKvTest, PageSizeNameIsReadWithinItsField)
{
  const std::string filled(sizeof(cups_page_header2_t::cupsPageSizeName), 'Q');
  RasterPage unterminated = Solid(PageColor(2));
  unterminated.sizeName = filled.c_str();
  struct NameCase {
    const char *name;
    std::vector<RasterPage> pages;
    int exitCode;
    std::string line;  // the message naming the page size, up to what follows the name
    std::vector<int> printed;
  };
  const NameCase cases[] = {
      {"page 1", {unterminated}, 1, "ERROR: Page 1 is " + filled + ", 595x842 points", {}},
      {"page 2", {Solid(PageColor(1)), unterminated}, 0, "DEBUG: Page 2 is " + filled + " (595x842 points",
       {1, 2}},
  };
  for (const NameCase &c : cases) {
    SCOPED_TRACE(c.name);
    const Printed p = Print(c.pages);
    EXPECT_EQ(p.result.exitCode, c.exitCode) << p.result.err;
    EXPECT_NE(p.result.err.find(c.line), std::string::npos) << p.result.err;
    EXPECT_EQ(PageNumbers(p), c.printed);
    if (c.printed.empty()) {
      EXPECT_EQ(p.result.out, "");
    }
  }
}

// job-password is the PIN typed at the printer: anything but four digits is
// refused before a byte goes to the printer, and the value is never shown.
TEST_F(RasterToKvTest, PinOtherThanFourDigitsIsRefused)
{
  const std::string refused[] = {"12 34", "abc\"def", "123", "12345", std::string(255, '7')};
  // As cupsd quotes a value in the options argument.
  const auto escaped = [](const std::string &value) {
    std::string out;
    for (const char c : value)
      out += std::string(std::strchr(" \t\\'\"", c) != nullptr ? "\\" : "") + c;
    return out;
  };
  for (const std::string &pin : refused) {
    SCOPED_TRACE(pin);
    const Printed p = Print({Solid(PageColor(1))}, "job-password=" + escaped(pin));
    EXPECT_EQ(p.result.exitCode, 1);
    EXPECT_NE(p.result.err.find("ERROR: The job's PIN (job-password) must be exactly 4 digits; the job is "
                                "not printed\n"),
              std::string::npos)
        << p.result.err;
    EXPECT_EQ(p.result.out, "");
    EXPECT_EQ(p.result.err.find(pin), std::string::npos) << p.result.err;
  }
  const Printed held = Print({Solid(PageColor(1))}, "job-password=1234");
  EXPECT_EQ(held.result.exitCode, 0) << held.result.err;
  EXPECT_NE(held.header.find("@PJL SET HOLDKEY=1234\n"), std::string::npos) << held.header;
  EXPECT_EQ(PageNumbers(held), std::vector<int>{1});
}

// The title and the user name go into PJL lines (JOBNAME, JOB NAME, EOJ
// NAME; USERNAME, LOGINUSER), which rasterfilter writes as text lines of at
// most 1023 characters: longer ones are cut to fit, at a character
// boundary, and the stream stays one the inspector reads.
TEST_F(RasterToKvTest, LongTitleAndUserAreCutToFitThePjlLines)
{
  std::string title = "Report ";
  while (title.size() < 100 * 1024)
    title += "\xe2\x82\xac";  // the euro sign, 3 bytes in UTF-8
  const std::string user(2000, 'u');
  const std::string input = root_ / "job.ras";
  kvtest::WriteFile(input, Raster({Solid(PageColor(1))}));
  const Printed p = Decode(kvtest::RunProcess({RASTERTOKV_BIN, "42", user, title, "1", "", input}, {}, Env()));
  ASSERT_EQ(p.result.exitCode, 0) << p.result.err.substr(0, 2000);
  ASSERT_EQ(PageNumbers(p), std::vector<int>{1});
  std::istringstream lines(p.header + p.trailer);
  for (std::string line; std::getline(lines, line);)
    EXPECT_LE(line.size() + 1, 1023u) << line.substr(0, 40);
  // What each line holds, cut but not dropped.
  const auto value = [&p](const std::string &prefix) {
    const std::string text = p.header + p.trailer;
    const std::size_t at = text.find(prefix + "\"");
    if (at == std::string::npos)
      return std::string();
    const std::size_t start = at + prefix.size() + 1;
    return text.substr(start, text.find("\"\n", start) - start);
  };
  const std::string jobName = value("@PJL SET JOBNAME=");
  EXPECT_GE(jobName.size(), 990u);
  EXPECT_TRUE(title.starts_with(jobName));
  EXPECT_NE(static_cast<unsigned char>(title[jobName.size()]) & 0xC0, 0x80) << "cut within a character";
  EXPECT_EQ(value("@PJL JOB NAME="), jobName);
  EXPECT_EQ(value("@PJL EOJ NAME="), jobName);
  const std::string userName = value("@PJL SET USERNAME=");
  EXPECT_GE(userName.size(), 990u);
  EXPECT_TRUE(user.starts_with(userName));
  EXPECT_EQ(value("@PJL SET LOGINUSER="), userName);
#ifdef KVINSPECT_BIN
  const std::string stream = root_ / "job.prn";
  kvtest::WriteFile(stream, p.result.out);
  const kvtest::ProcessResult check = kvtest::RunProcess({KVINSPECT_BIN, "--check", stream});
  EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
#endif
}

// PAGE: lines count what reaches the printer: a white page that rasterfilter
// leaves out (KVSkipBlank, on in this fixture) is not counted, in every
// arrangement of the copies; where it is printed, it is counted.
TEST_F(RasterToKvTest, BlankPagesLeftOutAreNotCounted)
{
  struct BlankCase {
    const char *options;
    int copies;
    std::vector<int> pages;  // printed page numbers, 0 a white page
    std::vector<std::string> pageLines;
  };
  const BlankCase cases[] = {
      {"", 1, {1, 3}, {"1 1", "3 1"}},
      {"Collate=False", 2, {1, 1, 3, 3}, {"1 2", "3 2"}},           // copies by rasterfilter
      {"Collate=False", 3, {1, 1, 1, 3, 3, 3}, {"1 3", "3 3"}},     // copies fed by rastertokv
      {"Collate=True", 2, {1, 3, 1, 3}, {"1 1", "3 1", "1 1", "3 1"}},
      {"KVSkipBlank=OFF", 1, {1, 0, 3}, {"1 1", "2 1", "3 1"}},
      // Two-sided copies print every side.
      {"Collate=True Duplex=DuplexNoTumble", 2, {1, 0, 3, 0, 1, 0, 3},
       {"1 1", "2 1", "3 1", "1 1", "2 1", "3 1"}},
  };
  for (const BlankCase &c : cases) {
    SCOPED_TRACE(std::string(c.options) + " copies " + std::to_string(c.copies));
    const Printed p = Print({Solid(PageColor(1)), Solid(kWhite), Solid(PageColor(3))}, c.options, c.copies);
    ASSERT_EQ(p.result.exitCode, 0) << p.result.err;
    EXPECT_EQ(PageNumbers(p), c.pages);
    EXPECT_EQ(PageLines(p.result.err), c.pageLines);
  }
}

}  // namespace

// Parallel compression: on by default, KV_DEFLATE_THREADS=auto for the job
// loop; the job's choice beats the queue's PPD default; a number the
// spooler's environment gives is kept; off leaves the variable unset. The
// filter says in a DEBUG: line what the loop's environment holds.
TEST_F(RasterToKvTest, ParallelCompressionFollowsTheJobThenTheQueue)
{
  // What the loop was given, "unset" for nothing, from that line.
  const auto given = [](const std::string &err) {
    const std::string on = "DEBUG: Compressing the printer stream in parallel (KV_DEFLATE_THREADS=";
    const std::size_t at = err.find(on);
    if (at != std::string::npos)
      return err.substr(at + on.size(), err.find(")\n", at) - at - on.size()) + "\n";
    return err.find("DEBUG: Compressing the printer stream on one thread") != std::string::npos ? std::string("unset\n")
                                                                                                 : std::string();
  };
  // The queue's copy of the PPD after lpadmin -o KVParallelCompression=False.
  const std::string queueOff = root_ / "off.ppd";
  const std::string on = "*DefaultKVParallelCompression: True";
  std::string text = kvtest::ReadFile(ppd_);
  if (text.find(on) == std::string::npos)  // the minimal PPD, where the build has none
    text += "*OpenUI *KVParallelCompression/Compress on All Cores: Boolean\n" + on +
            "\n*KVParallelCompression True/Yes: \"\"\n*KVParallelCompression False/No: \"\"\n"
            "*CloseUI: *KVParallelCompression\n";
  text.replace(text.find(on), on.size(), "*DefaultKVParallelCompression: False");
  kvtest::WriteFile(queueOff, text);

  struct ParallelCase {
    const char *options;
    bool queueOn;
    std::optional<std::string> spoolerValue;  // KV_DEFLATE_THREADS of the CUPS filter
    const char *given;                         // what the job loop gets
    const char *warning;
  };
  const ParallelCase cases[] = {
      {"", true, std::nullopt, "auto", nullptr},
      {"KVParallelCompression=False", true, std::nullopt, "unset", nullptr},
      {"", false, std::nullopt, "unset", nullptr},
      {"KVParallelCompression=True", false, std::nullopt, "auto", nullptr},
      {"", true, "3", "3", nullptr},
      {"", false, "3", "unset", nullptr},
      {"KVParallelCompression=Maybe", true, std::nullopt, "auto",
       "WARNING: KVParallelCompression=Maybe is not offered by this printer; using the default\n"},
  };
  for (const ParallelCase &c : cases) {
    SCOPED_TRACE(std::string(c.options) + (c.queueOn ? " queue on" : " queue off") + " " +
                 c.spoolerValue.value_or("unset"));
    std::vector<kvtest::EnvChange> env = Env(c.queueOn ? ppd_ : queueOff);
    env.push_back({"KV_DEFLATE_THREADS", c.spoolerValue});
    const kvtest::ProcessResult r = kvtest::RunProcess(Args(c.options), Raster({Solid(PageColor(1))}), env);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(given(r.err), std::string(c.given) + "\n");
    if (c.warning != nullptr) {
      EXPECT_NE(r.err.find(c.warning), std::string::npos) << r.err;
    }
    const Printed p = Decode(r);
    EXPECT_TRUE(p.memberComplete);
    EXPECT_EQ(PageNumbers(p), std::vector<int>{1});
  }
}

namespace {

// A5 pages at 72 dpi (420 x 595, about 750 KB: five bands of the job loop)
// of random pixels, which barely compress; the last page cut off after
// `lastLines` lines. The pixels of each page go into `pixels`.
std::string NoiseRaster(int pages, unsigned lastLines, std::vector<std::string> &pixels)
{
  std::string out;
  cups_raster_t *raster = cupsRasterOpenIO(kvtest::AppendToString, &out, CUPS_RASTER_WRITE_COMPRESSED);
  std::mt19937 rng(77);
  for (int n = 1; n <= pages; ++n) {
    cups_page_header2_t h = {};
    std::snprintf(h.cupsPageSizeName, sizeof h.cupsPageSizeName, "A5");
    h.HWResolution[0] = h.HWResolution[1] = 72;
    h.PageSize[0] = 420;
    h.PageSize[1] = 595;
    h.cupsImagingBBox[2] = 420;
    h.cupsImagingBBox[3] = 595;
    h.cupsWidth = 420;
    h.cupsHeight = 595;
    h.cupsColorSpace = CUPS_CSPACE_SRGB;
    h.cupsColorOrder = CUPS_ORDER_CHUNKED;
    h.cupsBitsPerColor = 8;
    h.cupsNumColors = 3;
    h.cupsBitsPerPixel = 24;
    h.cupsBytesPerLine = 420 * 3;
    cupsRasterWriteHeader2(raster, &h);
    std::string page(std::size_t{420} * 3 * 595, '\0');
    for (char &c : page)
      c = static_cast<char>(rng());
    const unsigned lines = n == pages ? lastLines : 595;
    for (unsigned y = 0; y < lines; ++y)
      cupsRasterWritePixels(raster, reinterpret_cast<unsigned char *>(&page[y * h.cupsBytesPerLine]),
                            h.cupsBytesPerLine);
    pixels.push_back(page);
  }
  cupsRasterClose(raster);
  return out;
}

}  // namespace

// The job loop reads a page a band at a time, and on threads (on by
// default) its compressed chunks wait until the page is complete: a job
// cancelled, or whose raster ends, within the bands of its third page keeps
// only the two pages before it, in one whole member that libcups and the
// inspector read; those two are counted.
TEST_F(RasterToKvTest, APageCutShortBetweenItsBandsLeavesOnlyThePagesBefore)
{
  std::vector<std::string> pixels;
  const std::string raster = NoiseRaster(3, 400, pixels);  // page 3: three bands and part of a fourth
  struct CutCase {
    const char *name;
    bool cancelled;  // by SIGTERM while the filter waits for the rest; else the raster ends there
  };
  for (const CutCase &c : {CutCase{"cancelled", true}, CutCase{"raster ends early", false}}) {
    SCOPED_TRACE(c.name);
    kvtest::ChildProcess child;
    child.Start(Args("KVSkipBlank=OFF"), Env());
    ASSERT_TRUE(child.Write(raster));
    if (c.cancelled) {
      ASSERT_TRUE(child.WaitForError("PAGE: 2 1\n"));
      ASSERT_TRUE(kvtest::WaitUntilBlockedOnInput(child)) << "waiting for the rest of page 3";
      child.Signal(SIGTERM);
    }
    const Printed p = Decode(child.Finish());
    EXPECT_EQ(p.result.exitCode, c.cancelled ? 0 : 1) << p.result.err;
    EXPECT_NE(p.result.err.find("DEBUG: Compressing the printer stream in parallel"), std::string::npos);
    EXPECT_EQ(p.result.err.find("ERROR: The raster data of page 3 ends early\n") != std::string::npos,
              !c.cancelled)
        << p.result.err;
    EXPECT_TRUE(p.memberComplete);
    EXPECT_EQ(p.trailer, kUel + "@PJL EOJ NAME=\"Report\"\n" + kUel + "\n");
    ASSERT_EQ(p.pages.size(), 2u);
    for (std::size_t n = 0; n < 2; ++n)
      EXPECT_TRUE(p.pages[n].pixels == pixels[n]) << "page " << n + 1;
    EXPECT_EQ(PageLines(p.result.err), (std::vector<std::string>{"1 1", "2 1"}));
#ifdef KVINSPECT_BIN
    const std::string stream = root_ / "job.prn";
    kvtest::WriteFile(stream, p.result.out);
    const kvtest::ProcessResult check = kvtest::RunProcess({KVINSPECT_BIN, "--check", stream});
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
    EXPECT_NE(check.out.find(": well-formed, 2 pages"), std::string::npos) << check.out;
#endif
  }
}
