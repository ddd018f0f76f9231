//
// The inspector on the real filter's output: the settings it reads from the
// PJL header are the job's, it counts the pages the filter sent (copies
// included), and the PNG files it writes hold the pixels the printer gets.
//
#include <filesystem>

#include "inspector_fixture.h"
#include "pwg_stream_helpers.h"

namespace {

using inspecttest::Bytes;
using inspecttest::LinesStartingWith;
using inspecttest::Page;
using inspecttest::PatternPage;
using inspecttest::ReadPng;

// Builds a settings line as the report prints it: two spaces, then the label and its colon padded
// to 18 characters, so that values start in column 20 counted from 0. "paper" gets 12 spaces after
// its colon, "resolution class" just one. A label of more than 17 characters would be cut by the
// resize.
std::string Setting(const std::string &label, const std::string &value)
{
  std::string shown = label + ":";
  shown.resize(18, ' ');
  return "  " + shown + value;
}

// The lines of one "== title" section of the report.
std::vector<std::string> Section(const std::string &report, const std::string &title)
{
  std::vector<std::string> lines;
  // The newline after the title makes the whole heading match, not just the beginning of a longer
  // one.
  const std::size_t start = report.find("== " + title + "\n");
  // A missing section gives an empty list, which then fails against the case's settings instead of
  // stopping the test here.
  if (start == std::string::npos)
    return lines;
  // Starts on the line after the heading and stops at the next line that begins with "== ", or at
  // the end of the report.
  for (std::size_t at = report.find('\n', start) + 1; at < report.size() && report.compare(at, 3, "== ") != 0;) {
    const std::size_t end = report.find('\n', at);
    lines.push_back(report.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// One job from end to end: what goes into the filter, and what the inspector must say and write
// about its output.
struct JobCase {
  const char *name;
  std::string rc;                        // settings changed from the sample's
  std::vector<kvtest::EnvChange> env;    // what the spooler sets
  std::vector<Page> input;               // the pages given to the filter
  // Indexes into `input`, counted from 0. Two uncollated copies of three pages give 0, 0, 1, 1, 2,
  // 2. With collated copies the stream is expected to hold each page once, so three copies still
  // give 0, 1, 2.
  std::vector<int> printed;              // which input page each printed page is
  bool mono;
  std::vector<std::string> settings;     // the report's job settings section
};

class InspectorRoundTrip : public inspecttest::InspectorTest {};

TEST_F(InspectorRoundTrip, ColourAndMonoJobsReadBackAsTheirSettingsAndPixels)
{
  // The size must be the one SetUp writes to the paperinf file for A4. The two seeds make the
  // patterns differ, so pages in the wrong order show up as wrong pixels.
  const Page a = PatternPage(37, 23, 1), b = PatternPage(37, 23, 2), white = inspecttest::WhitePage(37, 23);
  const std::vector<JobCase> cases = {
      {"colour, uncollated copies, every header line set",
       "KVMonoColor=FullColor\nCopies=2\nCollate=OFF\nKVDuplex=DuplexNoTumble\nMediaType=Thick\n"
       "InputSlot=Tray2\nTonerSaveMode=ON\nKVResolution=Normal\nKVColorMatching=Vivid\nKVGray=ON\n"
       "Brightness=-5\nContrast=3\nKVImproveOutput=KVLessPaperCurl\n",
       {{"TITLE", "Quarterly report"}, {"OWNER", "alice"}, {"PASSWORD", "4711"}, {"OUTPUTTRAY", "OFF"}},
       {a, b, white},
       {0, 0, 1, 1, 2, 2},
       false,
       {Setting("paper", "A4"), Setting("colour mode", "colour"), Setting("toner saving", "on"),
        Setting("resolution class", "normal (APTMODE=OFF)"), Setting("duplex", "on, long-edge binding"),
        Setting("media", "thick (THICK)"), Setting("paper source", "tray 2"),
        Setting("output bin", "upper, no finishing"), Setting("improve output", "less paper curl"),
        Setting("colour matching", "vivid"),
        Setting("adjustments", "improve gray on, enhance black off, brightness -5, contrast 3, red 0, green 0, blue 0"),
        Setting("job name", "\"Quarterly report\""), Setting("owner", "\"alice\""),
        Setting("hold", "stored, private, PIN ****")}},
      {"mono, collated copies, a blank page",
       "KVMonoColor=Mono\nCopies=3\nCollate=ON\nInputSlot=Manual\nMediaType=Recycled\nKVDuplex=DuplexTumble\n"
       "KVImproveOutput=KVFixIntensity\n",
       {{"OUTPUTTRAY", "on"}},
       {b, white, a},
       {0, 1, 2},
       true,
       {Setting("paper", "A4"), Setting("colour mode", "mono (gray)"), Setting("toner saving", "off"),
        Setting("resolution class", "fine (APTMODE=ON)"), Setting("duplex", "on, short-edge binding"),
        Setting("media", "recycled (RECYCLED)"), Setting("paper source", "manual feed"),
        Setting("output bin", "automatic"), Setting("improve output", "fix intensity"),
        Setting("colour matching", "automatic"), Setting("adjustments", "none sent (automatic colour matching)"),
        Setting("job name", "(none)"), Setting("owner", "(none)"), Setting("hold", "off")}},
  };
  for (const JobCase &c : cases) {
    SCOPED_TRACE(c.name);
    // WriteRc starts from the sample file each time, so no setting is left over from the case
    // before.
    WriteRc(c.rc);
    const Bytes stream = PrintJob(c.input, c.env);
    // A new folder for each case, so the file count below sees only this job's pictures.
    const kvtest::TempDir pictures;
    const kvtest::ProcessResult report = Inspect({"--png", pictures.path(), "-"}, stream);
    ASSERT_EQ(0, report.exitCode) << report.out << report.err;
    EXPECT_EQ("", report.err);
    EXPECT_EQ(c.settings, Section(report.out, "job settings")) << report.out;
    EXPECT_EQ(std::string::npos, report.out.find("4711")) << "the PIN is masked";

    // Every printed page: its line in the report and its PNG file, pixel for pixel.
    const std::vector<std::string> pageLines = LinesStartingWith(report.out, "  page ");
    // The prefix ends in a space, which keeps the "  pages:" total out of the list. The count has
    // to be right before the loop indexes `pageLines`.
    ASSERT_EQ(c.printed.size(), pageLines.size()) << report.out;
    for (std::size_t n = 0; n < c.printed.size(); ++n) {
      SCOPED_TRACE("page " + std::to_string(n + 1));
      const Page &page = c.input[c.printed[n]];
      // Decided from the pixels, not from the position, so the blank page may stand anywhere in a
      // case's input.
      const bool blank = page.rgb == inspecttest::WhitePage(37, 23).rgb;
      EXPECT_EQ("  page " + std::to_string(n + 1) + ": 37 x 23 pixels, 595 x 842 points, 600 x 600 dpi, " +
                    (c.mono ? "sGray" : "sRGB") + " 8-bit, " + (blank ? "blank" : "not blank"),
                pageLines[n]);
      char name[32];
      // File numbers start at 1 and have at least three digits: n = 2 gives page-003.png.
      std::snprintf(name, sizeof name, "page-%03zu.png", n + 1);
      const inspecttest::Picture picture = ReadPng(pictures / name);
      ASSERT_TRUE(picture.ok) << name;
      EXPECT_EQ(37u, picture.width);
      EXPECT_EQ(23u, picture.height);
      EXPECT_EQ(c.mono ? 1 : 3, picture.channels);
      // A mono page is compared after the test's own gray conversion, one byte a pixel instead of
      // three. Comparing inside EXPECT_TRUE keeps thousands of raw pixel bytes out of a failure
      // message.
      EXPECT_TRUE((c.mono ? pwgtest::GrayLine(page.rgb) : page.rgb) == picture.pixels) << "pixels differ";
    }
    // Counts the folder's entries; a default-constructed iterator is the end.
    const auto files = std::distance(std::filesystem::directory_iterator(pictures.path()),
                                     std::filesystem::directory_iterator());
    EXPECT_EQ(static_cast<std::ptrdiff_t>(c.printed.size()), files) << "one PNG file a page, nothing else";
    EXPECT_EQ(1u, LinesStartingWith(report.out, "  pages: " + std::to_string(c.printed.size())).size());
    EXPECT_NE(std::string::npos, report.out.find("\n== verdict: well-formed, " + std::to_string(c.printed.size()) + " pages\n"));

    // The same stream again, this time for the verdict alone: the full output must be this single
    // line.
    const kvtest::ProcessResult check = Inspect({"--check"}, stream);
    EXPECT_EQ(0, check.exitCode);
    EXPECT_EQ("standard input: well-formed, " + std::to_string(c.printed.size()) + " pages\n", check.out);
  }
}

// The PIN can appear in two places, the PJL header line and the "hold" setting. The masked run
// searches the whole report for it, and the run with --show-pin must have it in both.
TEST_F(InspectorRoundTrip, ThePinIsShownOnlyWhenAskedFor)
{
  const Bytes stream = PrintJob({PatternPage(37, 23, 3)}, {{"PASSWORD", "90210"}});
  const kvtest::ProcessResult masked = Inspect({}, stream);
  EXPECT_EQ(0, masked.exitCode);
  EXPECT_EQ(std::string::npos, masked.out.find("90210"));
  EXPECT_NE(std::string::npos, masked.out.find("\n  @PJL SET HOLDKEY=****\n"));
  const kvtest::ProcessResult shown = Inspect({"--show-pin"}, stream);
  EXPECT_NE(std::string::npos, shown.out.find("\n  @PJL SET HOLDKEY=90210\n"));
  EXPECT_NE(std::string::npos, shown.out.find(Setting("hold", "stored, private, PIN 90210")));
}

// A 600-dpi A4 page, three times: the 75-dpi previews are 620 x 877 pixels,
// each the area average of the page, and the inspector holds lines, never a
// page (a page is 104 MB).
TEST_F(InspectorRoundTrip, PreviewsOfA4PagesAreScaledDownByAreaAveraging)
{
  const int W = 4958, H = 7017;
  // The filter takes the A4 size from this file, so it has to match the page made below.
  SetPageSize(W, H);
  WriteRc("Copies=3\nCollate=OFF\nKVMonoColor=FullColor\n");
  // Areas tested in order: a black corner, a red band, a right part whose blue value changes with
  // each row, and white elsewhere. The edges at 801, 1203, 3001, 3507 and 4000 all fall inside a
  // preview pixel's box, so picking single pixels instead of averaging would give other values
  // there.
  auto pixel = [](int x, int y, uint8_t *p) {
    p[0] = p[1] = p[2] = 255;
    if (x < 801 && y < 1203)
      p[0] = p[1] = p[2] = 0;
    else if (y >= 3001 && y < 3507)
      p[1] = p[2] = 0;
    else if (x >= 4000)
      p[2] = static_cast<uint8_t>(y);
  };
  // The 104 MB page is a temporary that is freed when this statement ends, so the child forked for
  // the memory figure does not start out with it. Copies=3 makes three pages of the single input
  // page.
  const Bytes stream = PrintJob({inspecttest::MakePage(W, H, pixel)});
  const std::string job = root_ / "job.prn";
  kvtest::WriteFile(job, stream);

  const kvtest::ProcessResult report = Inspect({"--png", root_ / "preview", "--dpi", "75", job}, "");
  ASSERT_EQ(0, report.exitCode) << report.out << report.err;
  EXPECT_NE(std::string::npos, report.out.find("\n    PNG " + (root_ / "preview/page-003.png") +
                                               ", 620 x 877 pixels at 75 dpi\n"))
      << report.out;
  // The middle page: rows left over from the page before would show here.
  const inspecttest::Picture preview = ReadPng(root_ / "preview/page-002.png");
  ASSERT_TRUE(preview.ok);
  ASSERT_EQ(620u, preview.width);
  ASSERT_EQ(877u, preview.height);
  // Each preview pixel is the rounded mean of the page pixels from
  // floor(i * page / preview) up to floor((i + 1) * page / preview), in both directions.
  Bytes expected;
  for (uint32_t oy = 0; oy < 877; ++oy) {
    const int y0 = static_cast<int>(uint64_t{oy} * H / 877), y1 = static_cast<int>(uint64_t{oy + 1} * H / 877);
    for (uint32_t ox = 0; ox < 620; ++ox) {
      // The boxes tile the page without gaps or overlap, but their widths vary: preview column 0
      // covers x 0 to 6, column 1 covers x 7 to 14.
      const int x0 = static_cast<int>(uint64_t{ox} * W / 620), x1 = static_cast<int>(uint64_t{ox + 1} * W / 620);
      uint64_t sum[3] = {0, 0, 0};
      for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
          uint8_t p[3];
          pixel(x, y, p);
          sum[0] += p[0], sum[1] += p[1], sum[2] += p[2];
        }
      const auto count = static_cast<uint64_t>((y1 - y0) * (x1 - x0));
      // Adding half the count rounds to nearest. Preview column 100 in the top row covers x 799 to
      // 806, 2 of 8 columns black: (48 * 255 + 32) / 64 = 191.
      for (const uint64_t s : sum)
        expected += static_cast<char>((s + count / 2) / count);
    }
  }
  EXPECT_TRUE(expected == preview.pixels) << "the preview is not the area average of the page";

#if !defined(__SANITIZE_ADDRESS__)
  // The sanitizer's own memory would drown the figure.
  const long kb = inspecttest::MaxResidentKb({KVINSPECT_BIN, "--png", root_ / "preview2", "--dpi", "75", "-"}, job);
  // MaxResidentKb returns -1 when the run fails, which would otherwise pass the upper limit.
  ASSERT_GT(kb, 0);
  EXPECT_LT(kb, 26 * 1024) << "a quarter of one page (104 MB), for three pages";
#endif
}

}  // namespace
