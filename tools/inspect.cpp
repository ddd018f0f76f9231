//
// The inspector's run, job after job: the PJL header and its settings, the
// gzip member inflated as libcups's PWG Raster reader reads its pages, then
// the end of the job and what follows it; a report of it all, or only the
// verdict.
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
#include "report.h"
#include "stream_input.h"

namespace {

// The zero bytes a cancelled job carries, right after the ENTER LANGUAGE
// line or right after the gzip member.
constexpr uint64_t kCancelMarkerBytes = 5768;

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

// The PNG files of the whole stream: numbered in stream order, none after
// one that could not be written.
struct PngFiles {
  bool write = false;
  uint64_t pagesBefore = 0;  // the pages of the jobs before this one
};

// The pages of one job as libcups reads them, each with its PNG file when
// asked for.
class PageReader {
 public:
  PageReader(const InspectOptions &options, Report &report, GzipMember &member, RasterWalk &walk,
             PngFiles &pngFiles)
      : options_(options), report_(report), member_(member), walk_(walk), pngFiles_(pngFiles)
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
    if (pngFiles_.write)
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
      report_.Failure(report_.JobLabel() + "page " + std::to_string(page) + ": no PNG file for " +
                      ColourSpaceName(ColourSpace(h)) + " " + std::to_string(h.cupsBitsPerColor) +
                      "-bit pages (only 8-bit gray and RGB)");
      return {};
    }
    const uint32_t outWidth = PngPage::ScaledSize(h.cupsWidth, h.HWResolution[0], options_.dpi);
    const uint32_t outHeight = PngPage::ScaledSize(h.cupsHeight, h.HWResolution[1], options_.dpi);
    const bool scaled = outWidth != h.cupsWidth || outHeight != h.cupsHeight;
    const PngPage::Geometry g = {h.cupsWidth, h.cupsHeight, channels, outWidth, outHeight,
                                 scaled ? options_.dpi : static_cast<double>(h.HWResolution[0]),
                                 scaled ? options_.dpi : static_cast<double>(h.HWResolution[1])};
    const std::string path = PngPath(*options_.pngDir, pngFiles_.pagesBefore + page);
    if (!png.Open(path, g)) {
      report_.Failure(png.error());
      pngFiles_.write = false;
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
    pngFiles_.write = false;
  }

  const InspectOptions &options_;
  Report &report_;
  GzipMember &member_;
  RasterWalk &walk_;
  PngFiles &pngFiles_;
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
  report.Print("== PJL job header: " + Plural(header.lines.size(), "line", "lines") + ", bytes " +
               std::to_string(header.startOffset) + " to " + std::to_string(header.endOffset - 1));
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

// What one job held, for the verdict.
struct JobResult {
  uint64_t pages = 0;
  bool cancelled = false;
};

// Where a job leaves the stream: at the UEL of the next job, which is read
// next, or where nothing more is read as a job (the input has ended, or a
// problem left unknown where this job ends).
enum class JobEnd { kNextJob, kLast };

// After a whole trailer: the end of the input or the next job. Bytes that
// are neither are a problem; a job after them is still read.
JobEnd AfterTrailer(StreamInput &in, Report &report)
{
  const uint64_t after = in.offset();
  const uint64_t extra = SkipToNextJob(in);
  if (extra != 0 && in.AtEnd()) {
    report.Add(StreamProblem(after, std::to_string(extra) + " bytes after the PJL trailer, which ends the job"));
    return JobEnd::kLast;
  }
  if (extra != 0)
    report.Add(StreamProblem(after, std::to_string(extra) +
                                        " bytes after the PJL trailer that are not a job, up to the next job at byte " +
                                        std::to_string(in.offset())));
  if (in.AtEnd()) {
    report.Fact(in.offset(), "end of the input");
    return JobEnd::kLast;
  }
  report.Fact(in.offset(), "UEL: the next job begins");
  return JobEnd::kNextJob;
}

// After the ENTER LANGUAGE line: cancel marker, gzip member, pages, cancel
// marker, trailer.
JobEnd InspectBody(const InspectOptions &options, StreamInput &in, const JobHeader &header, Report &report,
                   PngFiles &pngFiles, JobResult &job)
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
    return JobEnd::kLast;
  }
  const uint64_t memberAt = in.offset();
  if (in.AtEnd()) {
    report.Add(StreamProblem(memberAt, "the input ends after the job header: no gzip member"));
    return JobEnd::kLast;
  }
  if (JobHeaderFollows(in)) {
    report.Add(StreamProblem(memberAt, "no gzip member and no trailer: the next job begins here"));
    return JobEnd::kNextJob;
  }
  if (in.StartsWith(kUel)) {
    report.Add(StreamProblem(memberAt, "no gzip member: the trailer follows the job header, the printer gets no page"));
    return JobEnd::kLast;
  }
  if (!in.StartsWith("\x1f\x8b")) {
    report.Add(StreamProblem(memberAt, "expected the gzip member (1F 8B), found " + HexBytes(in.Peek(8))));
    return JobEnd::kLast;
  }

  report.Print("== pages (PWG Raster, read by libcups)");
  RasterWalk walk;
  GzipMember member(in, walk);
  PageReader reader(options, report, member, walk, pngFiles);
  const std::optional<Problem> cupsProblem = reader.ReadAll();
  job.pages = reader.pages();
  report.Print("  pages: " + std::to_string(job.pages));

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
    return JobEnd::kLast;  // where the member ends is not known
  report.Fact(member.start(), "gzip member, complete (CRC-32 and length right): " +
                                  Plural(member.compressedBytes(), "byte", "bytes") + " compressed, " +
                                  Plural(member.inflatedBytes(), "byte", "bytes") + " inflated");

  const uint64_t afterAt = in.offset();
  const uint64_t zerosAfter = in.SkipRun(0);
  job.cancelled = markerBefore || zerosAfter == kCancelMarkerBytes;
  if (!rasterProblem && walk.empty()) {
    if (job.cancelled)
      report.Fact(member.start(), "the raster stream is empty: the job was cancelled before its first page");
    else
      report.Add(RasterProblem(0, "the raster stream is empty: no sync word, no page"));
  }
  if (report.stopped())
    return JobEnd::kLast;
  if (zerosAfter == kCancelMarkerBytes && !markerBefore) {
    report.Fact(afterAt, "cancel marker, 5768 zero bytes: the job was cancelled");
  } else if (zerosAfter == kCancelMarkerBytes) {
    report.Add(StreamProblem(afterAt, "a second cancel marker: the job has one after the ENTER LANGUAGE line"));
    return JobEnd::kLast;
  } else if (zerosAfter != 0) {
    report.Add(StreamProblem(afterAt, std::to_string(zerosAfter) +
                                          " zero bytes after the gzip member: the cancel marker is 5768"));
    return JobEnd::kLast;
  }
  const uint64_t trailerAt = in.offset();
  if (in.StartsWith("\x1f\x8b")) {
    report.Add(StreamProblem(trailerAt, "a second gzip member: the printer reads one"));
    return JobEnd::kLast;
  }
  if (JobHeaderFollows(in)) {
    report.Add(StreamProblem(trailerAt, "no PJL trailer: the next job begins here"));
    return JobEnd::kNextJob;
  }
  const Trailer trailer = ReadTrailer(in, header.JobName());
  report.Add(trailer.problem);
  if (!trailer.whole || report.stopped())
    return JobEnd::kLast;
  report.Fact(trailerAt, trailer.fact);
  return AfterTrailer(in, report);
}

// One job from its UEL on.
JobEnd InspectJob(const InspectOptions &options, StreamInput &in, Report &report, PngFiles &pngFiles,
                  JobResult &job)
{
  JobHeader header;
  if (const std::optional<Problem> problem = ReadJobHeader(in, header)) {
    report.Add(problem);
    return JobEnd::kLast;
  }
  PrintHeader(report, header, options.showPin);
  report.Fact(header.startOffset, "UEL");
  report.Fact(header.startOffset + kUel.size(), "PJL job header, " + Plural(header.lines.size(), "line", "lines"));
  report.Fact(header.enterOffset, std::string(kEnterPwgRaster));
  return InspectBody(options, in, header, report, pngFiles, job);
}

}  // namespace

// cupsd runs a queue's filters once for every document of a job, so one
// connection can bring the printer several PJL jobs, one after another:
// each is read as a stream of one job is, the verdict is the stream's.
int Inspect(const InspectOptions &options, std::FILE *input, std::FILE *out, std::FILE *err)
{
  Report report(options, out, err);
  if (options.pngDir && mkdir(options.pngDir->c_str(), 0777) != 0 && errno != EEXIST) {
    report.Failure("cannot create the folder " + *options.pngDir + ": " + std::strerror(errno));
    return kExitCannotInspect;
  }
  StreamInput in(input);
  PngFiles pngFiles{options.pngDir.has_value()};
  for (JobEnd end = JobEnd::kNextJob; end == JobEnd::kNextJob && !report.stopped();) {
    report.StartJob(in.offset());
    JobResult job;
    end = InspectJob(options, in, report, pngFiles, job);
    if (in.readError() != 0) {
      std::fprintf(err, "kvinspect: cannot read %s: %s\n", options.inputName.c_str(), std::strerror(in.readError()));
      return kExitCannotInspect;
    }
    report.EndJob(job.pages, job.cancelled);
    pngFiles.pagesBefore += job.pages;
  }
  return report.Finish();
}
