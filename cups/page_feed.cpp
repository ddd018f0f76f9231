//
// The job's pages, and their copies, fed to rasterfilter.
//
#include "page_feed.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "cancel_signal.h"
#include "copy_spool.h"
#include "pwg_encoder.h"

namespace {

// Passes a page on and judges it as rasterfilter's blank-page test will:
// every pixel byte after the PPM header white.
class BlankWatch : public ByteSink {
 public:
  BlankWatch(ByteSink &out, std::size_t headerBytes) : out_(out), headerLeft_(headerBytes) {}
  bool Write(std::span<const unsigned char> bytes) override
  {
    const std::span<const unsigned char> pixels = bytes.subspan(std::min(headerLeft_, bytes.size()));
    headerLeft_ -= bytes.size() - pixels.size();
    pixelBytes_ += pixels.size();
    white_ = white_ && isWhite(pixels);
    return out_.Write(bytes);
  }
  bool Blank() const { return white_ && pixelBytes_ >= BLANK_PAGE_MIN_BYTES; }

 private:
  ByteSink &out_;
  std::size_t headerLeft_;
  std::size_t pixelBytes_ = 0;
  bool white_ = true;
};

// rasterfilter first; the spool keeps what rasterfilter took. A failing
// spool does not stop the first copy: the spool remembers the failure.
class TeeSink : public ByteSink {
 public:
  TeeSink(ByteSink &child, CopySpool &spool) : child_(child), spool_(spool) {}
  bool Write(std::span<const unsigned char> bytes) override
  {
    if (!child_.Write(bytes))
      return false;
    spool_.Write(bytes);
    return true;
  }

 private:
  ByteSink &child_;
  CopySpool &spool_;
};

class Feeder {
 public:
  Feeder(RasterInput &input, const cups_page_header2_t &first, PixelSize page,
         const CopyPlan &plan, FilterProcess &child, ByteSink &out, const JobFolder &folder)
      : input_(input), page_(page), plan_(plan), child_(child), childSink_(out),
        spool_(folder / "copies.ppm.gz"), tee_(childSink_, spool_), header_(first),
        firstSizeName_(HeaderString(first.cupsPageSizeName))
  {
  }

  FeedEnd Run()
  {
    if (plan_.copies == 1 || plan_.filterCopies)
      return Stream();
    if (plan_.collate)
      return Collated();
    return Sheets();
  }

 private:
  // Every page once; rasterfilter makes the copies, if any.
  FeedEnd Stream()
  {
    while (more_) {
      if (const FeedEnd end = SendNext(childSink_); end != FeedEnd::kDone)
        return end;
      PageLine(pageNumber_, plan_.filterCopies ? plan_.copies : 1);
      if (const FeedEnd end = Advance(); end != FeedEnd::kDone)
        return end;
    }
    return FeedEnd::kDone;
  }

  // The document once from the raster, spooled on the way, then from the
  // spool for every further copy.
  FeedEnd Collated()
  {
    if (!StartSpool())
      return FeedEnd::kSpoolFailed;
    while (more_) {
      if (const FeedEnd end = SendNext(tee_); end != FeedEnd::kDone)
        return end;
      PageLine(pageNumber_, 1);
      if (const FeedEnd end = Advance(); end != FeedEnd::kDone)
        return end;
    }
    const int pages = pageNumber_;
    for (int copy = 2; copy <= plan_.copies; ++copy) {
      if (const FeedEnd end = ReplayCopy(1, pages, pages % 2 == 1, true); end != FeedEnd::kDone)
        return end;
    }
    return FeedEnd::kDone;
  }

  // Each sheet (one page one-sided, two pages two-sided) as often as the
  // copies ask, before the next sheet.
  FeedEnd Sheets()
  {
    const int sheetPages = plan_.duplex ? 2 : 1;
    while (more_) {
      if (!StartSpool())
        return FeedEnd::kSpoolFailed;
      const int firstPage = pageNumber_ + 1;
      for (int i = 0; i < sheetPages && more_; ++i) {
        if (const FeedEnd end = SendNext(tee_); end != FeedEnd::kDone)
          return end;
        if (const FeedEnd end = Advance(); end != FeedEnd::kDone)
          return end;
      }
      const int pages = pageNumber_ - firstPage + 1;
      for (int copy = 2; copy <= plan_.copies; ++copy) {
        if (const FeedEnd end = ReplayCopy(firstPage, pages, pages < sheetPages, false);
            end != FeedEnd::kDone)
          return end;
      }
      for (int page = firstPage; page <= pageNumber_; ++page)
        PageLine(page, plan_.copies);
    }
    return FeedEnd::kDone;
  }

  bool StartSpool()
  {
    if (spool_.StartWriting())
      return true;
    std::fprintf(stderr, "ERROR: Cannot keep the pages for the copies: %s\n",
                 std::strerror(errno));
    return false;
  }

  // One more copy of the spooled pages; a white back first where the
  // previous copy ended on a front side. With `pageLines` each page sent
  // is counted as one copy of itself.
  FeedEnd ReplayCopy(int firstPage, int pages, bool whiteBackFirst, bool pageLines)
  {
    if (spool_.Failed() || !spool_.StartReading()) {
      std::fputs("ERROR: The pages kept for the copies cannot be read back; "
                 "the copies are incomplete\n",
                 stderr);
      return FeedEnd::kSpoolFailed;
    }
    if (plan_.duplex && whiteBackFirst) {
      child_.BeginPage(PpmHeader(page_).size());
      if (!WriteWhitePage(page_, childSink_))
        return ChildEnd();
      child_.EndPage();
    }
    for (int i = 0; i < pages; ++i) {
      child_.BeginPage(PpmHeader(page_).size());
      switch (spool_.CopyTo(childSink_, PpmPageBytes(page_))) {
        case CopySpool::ReadResult::kCopied:
          break;
        case CopySpool::ReadResult::kSinkFailed:
          return ChildEnd();
        case CopySpool::ReadResult::kSpoolFailed:
          std::fprintf(stderr, "ERROR: Page %d kept for the copies cannot be read back\n",
                       firstPage + i);
          return FeedEnd::kSpoolFailed;
      }
      child_.EndPage();
      if (pageLines)
        PageLine(firstPage + i, 1);
    }
    return FeedEnd::kDone;
  }

  // The PAGE: line of a page sent (1-based), by which CUPS counts what
  // reached the printer: none for a page rasterfilter leaves out as blank.
  void PageLine(int page, int copies) const
  {
    if (!blank_[static_cast<std::size_t>(page) - 1])
      std::fprintf(stderr, "PAGE: %d %d\n", page, copies);
  }

  // The current raster page (header_) to `sink`.
  FeedEnd SendNext(ByteSink &sink)
  {
    ++pageNumber_;
    if (const std::string reason = UnconvertibleRaster(header_); !reason.empty()) {
      std::fprintf(stderr, "ERROR: Page %d cannot be printed: the raster is %s\n", pageNumber_,
                   reason.c_str());
      return FeedEnd::kInputFailed;
    }
    child_.BeginPage(PpmHeader(page_).size());
    BlankWatch watch(sink, PpmHeader(page_).size());
    switch (WriteRasterPage(input_, header_, PlaceOnPage(header_, page_), watch)) {
      case PageResult::kWritten:
        child_.EndPage();
        blank_.push_back(plan_.skipBlank && watch.Blank());
        if (blank_.back())
          std::fprintf(stderr, "DEBUG: Page %d is blank: rasterfilter leaves it out (KVSkipBlank), "
                       "so it is not counted\n", pageNumber_);
        return FeedEnd::kDone;
      case PageResult::kOutputFailed:
        return ChildEnd();
      case PageResult::kInputFailed:
        break;
    }
    if (CancelRequested())
      return FeedEnd::kCancelled;
    // What rasterfilter has of the page must not print as a whole page; the
    // pages before it are complete.
    if (child_.PageStarted())
      child_.Abort();
    std::fprintf(stderr, "ERROR: The raster data of page %d ends early\n", pageNumber_);
    return FeedEnd::kInputFailed;
  }

  // The next raster page's header; more_ false at the end of the document.
  FeedEnd Advance()
  {
    more_ = input_.NextPage(header_);
    if (!more_ && CancelRequested())
      return FeedEnd::kCancelled;
    if (more_ && HeaderString(header_.cupsPageSizeName) != firstSizeName_)
      std::fprintf(stderr, "DEBUG: Page %d is %s (%s); it is placed on the job's page size\n",
                   pageNumber_ + 1, HeaderString(header_.cupsPageSizeName).c_str(),
                   DescribeRaster(header_).c_str());
    return FeedEnd::kDone;
  }

  FeedEnd ChildEnd()
  {
    return CancelRequested() || child_.Cancelled() ? FeedEnd::kCancelled : FeedEnd::kChildFailed;
  }

  RasterInput &input_;
  PixelSize page_;
  const CopyPlan &plan_;
  FilterProcess &child_;
  ByteSink &childSink_;
  CopySpool spool_;
  TeeSink tee_;
  cups_page_header2_t header_;  // the page about to be sent
  bool more_ = true;            // header_ holds a page not yet sent
  int pageNumber_ = 0;  // raster pages read so far
  std::string firstSizeName_;
  std::vector<bool> blank_;  // per page sent: left out by rasterfilter as blank
};

}  // namespace

FeedEnd FeedPages(RasterInput &input, const cups_page_header2_t &first, PixelSize page,
                  const CopyPlan &plan, FilterProcess &child, ByteSink &out, const JobFolder &folder)
{
  Feeder feeder(input, first, page, plan, child, out, folder);
  return feeder.Run();
}
