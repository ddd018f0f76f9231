//
// The inspector's run: the PJL header and its settings, the gzip member
// inflated as libcups's PWG Raster reader reads its pages, then the end of
// the job; a report of it all, or only the verdict.
//
#include "inspect.h"

#include <cups/raster.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "gzip_member.h"
#include "pjl_frame.h"
#include "png_page.h"
#include "problem.h"
#include "raster_walk.h"
#include "stream_input.h"

namespace {

// The zero bytes a cancelled job carries, right after the ENTER LANGUAGE
// line or right after the gzip member.
constexpr uint64_t kCancelMarkerBytes = 5768;

// What the run found: facts about the frame, problems, and where output goes.
class Report {
 public:
  Report(const InspectOptions &options, std::FILE *out, std::FILE *err)
      : options_(options), out_(out), err_(err)
  {
  }

  bool full() const { return !options_.check; }
  // With --check the run stops at the first problem.
  bool stopped() const { return options_.check && !problems_.empty(); }

  void Print(const std::string &text) const
  {
    if (full())
      std::fprintf(out_, "%s\n", text.c_str());
  }
  void Fact(uint64_t offset, const std::string &text)
  {
    facts_.push_back("  byte " + std::to_string(offset) + ": " + text);
  }
  void Add(const Problem &problem) { problems_.push_back(problem); }
  void Add(const std::optional<Problem> &problem)
  {
    if (problem)
      problems_.push_back(*problem);
  }
  bool HasProblem() const { return !problems_.empty(); }

  // The inspector's own failure: not a fault of the stream.
  void Failure(const std::string &text)
  {
    std::fprintf(err_, "kvinspect: %s\n", text.c_str());
    failed_ = true;
  }

  int Finish(uint64_t pages, bool cancelled) const
  {
    const std::string well = "well-formed, " + std::to_string(pages) + (pages == 1 ? " page" : " pages") +
                             (cancelled ? ", cancelled" : "");
    if (options_.check) {
      if (problems_.empty())
        std::fprintf(out_, "%s: %s\n", options_.inputName.c_str(), well.c_str());
      else
        std::fprintf(out_, "%s: %s: %s\n", options_.inputName.c_str(),
                     Location(problems_.front()).c_str(), problems_.front().text.c_str());
    } else {
      std::fputs("== frame\n", out_);
      for (const std::string &fact : facts_)
        std::fprintf(out_, "%s\n", fact.c_str());
      if (problems_.empty()) {
        std::fprintf(out_, "== verdict: %s\n", well.c_str());
      } else {
        std::fprintf(out_, "== verdict: %zu %s\n", problems_.size(),
                     problems_.size() == 1 ? "problem" : "problems");
        for (const Problem &p : problems_)
          std::fprintf(out_, "  %s: %s\n", Location(p).c_str(), p.text.c_str());
      }
    }
    if (!problems_.empty())
      return kExitProblem;
    return failed_ ? kExitCannotInspect : kExitWellFormed;
  }

 private:
  const InspectOptions &options_;
  std::FILE *out_;
  std::FILE *err_;
  std::vector<std::string> facts_;
  std::vector<Problem> problems_;
  bool failed_ = false;
};

// The header's enum fields hold whatever the stream said: read as numbers.
unsigned ColourSpace(const cups_page_header2_t &h)
{
  unsigned value = 0;
  static_assert(sizeof value == sizeof h.cupsColorSpace);
  std::memcpy(&value, &h.cupsColorSpace, sizeof value);
  return value;
}

std::string ColourSpaceName(unsigned space)
{
  static const char *const kNames[] = {
      "W",      "RGB",    "RGBA",   "K",     "CMY",    "YMC",      "CMYK",
      "YMCK",   "KCMY",   "KCMYcm", "GMCK",  "GMCS",   "WHITE",    "GOLD",
      "SILVER", "CIEXYZ", "CIELab", "RGBW",  "sGray",  "sRGB",     "AdobeRGB"};
  if (space < std::size(kNames))
    return kNames[space];
  if (space >= CUPS_CSPACE_ICC1 && space <= CUPS_CSPACE_ICCF)
    return "ICC" + std::to_string(space - CUPS_CSPACE_ICC1 + 1);
  if (space >= CUPS_CSPACE_DEVICE1 && space <= CUPS_CSPACE_DEVICEF)
    return "Device" + std::to_string(space - CUPS_CSPACE_DEVICE1 + 1);
  return "colour space " + std::to_string(space);
}

// Spaces where full samples are white (libcups fills a line's rest with
// 0xFF in these, with 0 in all others).
bool IsAdditive(unsigned space)
{
  return space == CUPS_CSPACE_W || space == CUPS_CSPACE_RGB || space == CUPS_CSPACE_SW ||
         space == CUPS_CSPACE_SRGB || space == CUPS_CSPACE_RGBW || space == CUPS_CSPACE_ADOBERGB;
}

// A line is blank when every sample is white or one step short of it (the
// printer's gray for white is 254); at fewer than 8 bits, exactly white.
bool LineIsBlank(std::span<const uint8_t> line, const cups_page_header2_t &h)
{
  const bool additive = IsAdditive(ColourSpace(h));
  const bool tolerant = h.cupsBitsPerColor >= 8;
  for (const uint8_t byte : line) {
    const bool white = additive ? (tolerant ? byte >= 0xFE : byte == 0xFF) : (tolerant ? byte <= 1 : byte == 0);
    if (!white)
      return false;
  }
  return true;
}

// PNG files are written of 8-bit gray and RGB pages, the printer's kinds.
int PngChannels(const cups_page_header2_t &h)
{
  // The walk has made sure the page is chunky.
  if (h.cupsBitsPerColor != 8)
    return 0;
  const unsigned space = ColourSpace(h);
  if (h.cupsNumColors == 1 && (space == CUPS_CSPACE_W || space == CUPS_CSPACE_SW))
    return 1;
  if (h.cupsNumColors == 3 &&
      (space == CUPS_CSPACE_RGB || space == CUPS_CSPACE_SRGB || space == CUPS_CSPACE_ADOBERGB))
    return 3;
  return 0;
}

std::string PageText(uint64_t page, const cups_page_header2_t &h)
{
  return "  page " + std::to_string(page) + ": " + std::to_string(h.cupsWidth) + " x " +
         std::to_string(h.cupsHeight) + " pixels, " + std::to_string(h.PageSize[0]) + " x " +
         std::to_string(h.PageSize[1]) + " points, " + std::to_string(h.HWResolution[0]) + " x " +
         std::to_string(h.HWResolution[1]) + " dpi, " + ColourSpaceName(ColourSpace(h)) + " " +
         std::to_string(h.cupsBitsPerColor) + "-bit";
}

std::string PngPath(const std::string &dir, uint64_t page)
{
  char name[32];
  std::snprintf(name, sizeof name, "page-%03llu.png", static_cast<unsigned long long>(page));
  return dir + "/" + name;
}

// The pages as libcups reads them, each with its PNG file when asked for.
class PageReader {
 public:
  PageReader(const InspectOptions &options, Report &report, GzipMember &member, RasterWalk &walk)
      : options_(options), report_(report), member_(member), walk_(walk), writePng_(options.pngDir)
  {
  }

  // Reads every page; a problem libcups alone finds is returned.
  std::optional<Problem> ReadAll()
  {
    cups_raster_t *raster = cupsRasterOpenIO(GzipMember::ReadCallback, &member_, CUPS_RASTER_READ);
    if (raster == nullptr)
      return std::nullopt;  // not even a sync word: the walk or the member says why
    std::optional<Problem> problem;
    for (;;) {
      cups_page_header2_t header;
      if (cupsRasterReadHeader2(raster, &header) == 0) {
        if (!walk_.pendingHeaders().empty() && !walk_.problem() && !member_.problem())
          problem = RasterProblem(walk_.pendingHeaders().front(),
                                  "page " + std::to_string(pages_ + 1) + ": libcups does not read its page header");
        break;
      }
      if (walk_.pendingHeaders().empty())
        break;  // cannot happen: libcups is only handed whole headers
      const uint64_t headerAt = walk_.pendingHeaders().front();
      walk_.pendingHeaders().pop_front();
      if (!ReadPage(raster, header, headerAt, problem))
        break;
    }
    cupsRasterClose(raster);
    return problem;
  }

  uint64_t pages() const { return pages_; }

 private:
  bool ReadPage(cups_raster_t *raster, const cups_page_header2_t &h, uint64_t headerAt,
                std::optional<Problem> &problem)
  {
    const uint64_t page = pages_ + 1;
    // The walk has checked these sizes against the limits already.
    line_.resize(h.cupsBytesPerLine);
    PngPage png;
    std::string pngText;
    if (writePng_)
      pngText = StartPng(png, page, h);
    bool blank = true;
    uint32_t y = 0;
    for (; y < h.cupsHeight; ++y) {
      if (cupsRasterReadPixels(raster, line_.data(), h.cupsBytesPerLine) != h.cupsBytesPerLine)
        break;
      if (blank)
        blank = LineIsBlank(line_, h);
      if (!pngText.empty() && !png.AddLine(line_.data()))
        StopPng(png, pngText);
    }
    if (y < h.cupsHeight) {
      png.Discard();
      report_.Print(PageText(page, h) + ", cut off after " + std::to_string(y) + " of " +
                    std::to_string(h.cupsHeight) + " lines");
      if (!walk_.problem() && !member_.problem())
        problem = RasterProblem(headerAt, "page " + std::to_string(page) + ": libcups could not read line " +
                                              std::to_string(y + 1));
      return false;
    }
    if (!pngText.empty() && !png.Close())
      StopPng(png, pngText);
    report_.Print(PageText(page, h) + (blank ? ", blank" : ", not blank"));
    if (!pngText.empty())
      report_.Print("    " + pngText);
    ++pages_;
    return true;
  }

  // Opens the page's PNG file; returns the text naming it, empty when none
  // is written.
  std::string StartPng(PngPage &png, uint64_t page, const cups_page_header2_t &h)
  {
    const int channels = PngChannels(h);
    if (channels == 0) {
      report_.Failure("page " + std::to_string(page) + ": no PNG file for " + ColourSpaceName(ColourSpace(h)) +
                      " " + std::to_string(h.cupsBitsPerColor) + "-bit pages (only 8-bit gray and RGB)");
      return {};
    }
    const uint32_t outWidth = PngPage::ScaledSize(h.cupsWidth, h.HWResolution[0], options_.dpi);
    const uint32_t outHeight = PngPage::ScaledSize(h.cupsHeight, h.HWResolution[1], options_.dpi);
    const bool scaled = outWidth != h.cupsWidth || outHeight != h.cupsHeight;
    const PngPage::Geometry g = {h.cupsWidth, h.cupsHeight, channels, outWidth, outHeight,
                                 scaled ? options_.dpi : static_cast<double>(h.HWResolution[0]),
                                 scaled ? options_.dpi : static_cast<double>(h.HWResolution[1])};
    const std::string path = PngPath(*options_.pngDir, page);
    if (!png.Open(path, g)) {
      report_.Failure(png.error());
      writePng_ = false;
      return {};
    }
    return "PNG " + path + ", " + std::to_string(outWidth) + " x " + std::to_string(outHeight) + " pixels" +
           (scaled ? " at " + std::to_string(options_.dpi) + " dpi" : "");
  }

  // A PNG file that failed: removed, and no more are written.
  void StopPng(PngPage &png, std::string &pngText)
  {
    report_.Failure(png.error());
    png.Discard();
    pngText.clear();
    writePng_ = false;
  }

  const InspectOptions &options_;
  Report &report_;
  GzipMember &member_;
  RasterWalk &walk_;
  bool writePng_;
  std::vector<uint8_t> line_;
  uint64_t pages_ = 0;
};

std::string Plural(uint64_t count, const char *one, const char *many)
{
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// The job header, listed and summed up.
void PrintHeader(const Report &report, const JobHeader &header, bool showPin)
{
  report.Print("== PJL job header: " + Plural(header.lines.size(), "line", "lines") + ", bytes 0 to " +
               std::to_string(header.endOffset - 1));
  report.Print("  <UEL>");
  for (const std::string &line : header.lines)
    report.Print("  " + ShownLine(line, showPin));
  report.Print("== job settings");
  for (const SummaryLine &line : SummariseHeader(header, showPin)) {
    std::string label = line.label + ":";
    label.resize(18, ' ');
    report.Print("  " + label + line.value);
  }
}

struct RunState {
  uint64_t pages = 0;
  bool cancelled = false;
};

// After the ENTER LANGUAGE line: cancel marker, gzip member, pages, cancel
// marker, trailer.
void InspectBody(const InspectOptions &options, StreamInput &in, const JobHeader &header, Report &report,
                 RunState &run)
{
  const uint64_t markerAt = in.offset();
  const uint64_t zerosBefore = in.SkipRun(0);
  const bool markerBefore = zerosBefore == kCancelMarkerBytes;
  if (zerosBefore == 0) {
    report.Fact(markerAt, "no zero bytes follow it: no cancel marker here");
  } else if (markerBefore) {
    report.Fact(markerAt, "cancel marker, 5768 zero bytes: the job was cancelled before any compressed byte left");
  } else {
    report.Add(StreamProblem(markerAt, std::to_string(zerosBefore) +
                                           " zero bytes after the ENTER LANGUAGE line: the cancel marker is 5768"));
    return;
  }
  const uint64_t memberAt = in.offset();
  if (in.AtEnd()) {
    report.Add(StreamProblem(memberAt, "the input ends after the job header: no gzip member"));
    return;
  }
  if (in.StartsWith(kUel)) {
    report.Add(StreamProblem(memberAt, "no gzip member: the trailer follows the job header, the printer gets no page"));
    return;
  }
  if (!in.StartsWith("\x1f\x8b")) {
    report.Add(StreamProblem(memberAt, "expected the gzip member (1F 8B), found " + HexBytes(in.Peek(8))));
    return;
  }

  report.Print("== pages (PWG Raster, read by libcups)");
  RasterWalk walk;
  GzipMember member(in, walk);
  PageReader reader(options, report, member, walk);
  const std::optional<Problem> cupsProblem = reader.ReadAll();
  run.pages = reader.pages();
  report.Print("  pages: " + std::to_string(run.pages));

  // The first problem stops the pages. The member is still inflated to its
  // end, and a broken member is named first: the pages come from its data,
  // so a CRC-32 that does not match says the data was damaged on its way.
  // The walk names a damaged raster stream best; libcups speaks only where
  // it refuses what the walk let through.
  std::optional<Problem> rasterProblem = walk.problem();
  if (!rasterProblem && member.ended())
    rasterProblem = walk.Finish();
  if (!rasterProblem && !member.problem())
    rasterProblem = cupsProblem;
  if (!member.ended())
    member.Drain();
  report.Add(member.problem());
  report.Add(rasterProblem);
  if (member.problem())
    return;  // where the member ends is not known
  report.Fact(member.start(), "gzip member, complete (CRC-32 and length right): " +
                                  Plural(member.compressedBytes(), "byte", "bytes") + " compressed, " +
                                  Plural(member.inflatedBytes(), "byte", "bytes") + " inflated");

  const uint64_t afterAt = in.offset();
  const uint64_t zerosAfter = in.SkipRun(0);
  run.cancelled = markerBefore || zerosAfter == kCancelMarkerBytes;
  if (!rasterProblem && walk.empty()) {
    if (run.cancelled)
      report.Fact(member.start(), "the raster stream is empty: the job was cancelled before its first page");
    else
      report.Add(RasterProblem(0, "the raster stream is empty: no sync word, no page"));
  }
  if (report.stopped())
    return;
  if (zerosAfter == kCancelMarkerBytes && !markerBefore) {
    report.Fact(afterAt, "cancel marker, 5768 zero bytes: the job was cancelled");
  } else if (zerosAfter == kCancelMarkerBytes) {
    report.Add(StreamProblem(afterAt, "a second cancel marker: the job has one after the ENTER LANGUAGE line"));
    return;
  } else if (zerosAfter != 0) {
    report.Add(StreamProblem(afterAt, std::to_string(zerosAfter) +
                                          " zero bytes after the gzip member: the cancel marker is 5768"));
    return;
  }
  const uint64_t trailerAt = in.offset();
  if (in.StartsWith("\x1f\x8b")) {
    report.Add(StreamProblem(trailerAt, "a second gzip member: the printer reads one"));
    return;
  }
  std::string trailer;
  if (const std::optional<Problem> problem = ReadTrailer(in, header.JobName(), trailer)) {
    report.Add(problem);
    return;
  }
  report.Fact(trailerAt, trailer);
  report.Fact(in.offset(), "end of the input");
}

}  // namespace

int Inspect(const InspectOptions &options, std::FILE *input, std::FILE *out, std::FILE *err)
{
  Report report(options, out, err);
  if (options.pngDir && mkdir(options.pngDir->c_str(), 0777) != 0 && errno != EEXIST) {
    report.Failure("cannot create the folder " + *options.pngDir + ": " + std::strerror(errno));
    return kExitCannotInspect;
  }
  StreamInput in(input);
  JobHeader header;
  RunState run;
  if (const std::optional<Problem> problem = ReadJobHeader(in, header)) {
    report.Add(problem);
  } else {
    PrintHeader(report, header, options.showPin);
    report.Fact(0, "UEL");
    report.Fact(kUel.size(), "PJL job header, " + Plural(header.lines.size(), "line", "lines"));
    report.Fact(header.enterOffset, std::string(kEnterPwgRaster));
    InspectBody(options, in, header, report, run);
  }
  if (in.readError() != 0) {
    std::fprintf(err, "kvinspect: cannot read %s: %s\n", options.inputName.c_str(), std::strerror(in.readError()));
    return kExitCannotInspect;
  }
  return report.Finish(run.pages, run.cancelled);
}
