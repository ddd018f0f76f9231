//
// The job's pages, and their copies, as the job loop's page source.
//
#include "job_pages.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "job_cancel.h"
#include "pwg_encoder.h"

JobPages::JobPages(RasterInput &input, const cups_page_header2_t &first, PixelSize page,
                   const CopyPlan &plan, const JobFolder &folder)
    : input_(input), page_(page), plan_(plan),
      order_(plan.copies == 1 || plan.filterCopies ? Order::kOnce
             : plan.collate                        ? Order::kCollated
                                                   : Order::kSheets),
      spool_(folder / "copies.pages.gz"), header_(first),
      firstSizeName_(HeaderString(first.cupsPageSizeName))
{
}

PageSource JobPages::Source()
{
  return PageSource{this, NextPage, FillPage, input_.fd(), true};
}

int JobPages::NextPage(void *context)
{
  return static_cast<JobPages *>(context)->Next();
}

ssize_t JobPages::FillPage(void *context, std::span<uint8_t> pixels)
{
  return static_cast<JobPages *>(context)->Fill(pixels);
}

// The loop asks for a page once it is done with the one before: the PAGE:
// lines queued for that one are written now.
int JobPages::Next()
{
  WritePageLines();
  pageFilled_ = 0;
  pageWhite_ = true;
  progress_ = RasterPageProgress{};
  if (failed_ || CancelRequested())
    return 1;
  switch (order_) {
    case Order::kOnce:
      return NextOnce();
    case Order::kCollated:
      return NextCollated();
    case Order::kSheets:
      return NextSheet();
  }
  return 1;
}

// Every page once; the loop makes the copies, if any.
int JobPages::NextOnce()
{
  if (!ReadHeader())
    return 1;
  QueuePageLine(pageNumber_, plan_.filterCopies ? plan_.copies : 1);
  return 0;
}

// The document once from the raster, spooled on the way, then from the
// spool for every further copy.
int JobPages::NextCollated()
{
  if (copy_ == 1) {
    if (pagesRead_ == 0 && !StartSpool())
      return 1;
    if (ReadHeader()) {
      QueuePageLine(pageNumber_, 1);
      return 0;
    }
    if (failed_ || CancelRequested() || !StartReplay(1, pagesRead_, pagesRead_ % 2 == 1))
      return 1;
  }
  return NextReplayed(true) ? 0 : 1;
}

// Each sheet (one page one-sided, two pages two-sided) as often as the
// copies ask, before the next sheet.
int JobPages::NextSheet()
{
  const int sheetPages = plan_.duplex ? 2 : 1;
  for (;;) {
    if (copy_ == 1) {
      if (sheetRead_ < sheetPages) {
        if (sheetRead_ == 0 && !rasterDone_ && !StartSpool())
          return 1;
        if (ReadHeader()) {
          ++sheetRead_;
          return 0;
        }
        if (failed_ || CancelRequested())
          return 1;
      }
      if (sheetRead_ == 0)
        return 1;
      if (!StartReplay(pagesRead_ - sheetRead_ + 1, sheetRead_, sheetRead_ < sheetPages))
        return 1;
    }
    if (NextReplayed(false))
      return 0;
    if (failed_)
      return 1;
    // Every copy of the sheet is made: each of its pages counts that often.
    for (int page = replayFirst_; page < replayFirst_ + replayPages_; ++page)
      QueuePageLine(page, plan_.copies);
    WritePageLines();
    copy_ = 1;
    sheetRead_ = 0;
  }
}

// The next raster page's header into header_; false at the end of the
// raster, or after the ERROR: line of a page that cannot be converted.
bool JobPages::ReadHeader()
{
  if (rasterDone_)
    return false;
  if (pagesRead_ > 0) {
    if (!input_.NextPage(header_)) {
      rasterDone_ = true;
      return false;
    }
    if (HeaderString(header_.cupsPageSizeName) != firstSizeName_)
      std::fprintf(stderr, "DEBUG: Page %d is %s (%s); it is placed on the job's page size\n",
                   pagesRead_ + 1, HeaderString(header_.cupsPageSizeName).c_str(),
                   DescribeRaster(header_).c_str());
  }
  ++pagesRead_;
  if (const std::string reason = UnconvertibleRaster(header_); !reason.empty()) {
    std::fprintf(stderr, "ERROR: Page %d cannot be printed: the raster is %s\n", pagesRead_,
                 reason.c_str());
    failed_ = true;
    rasterDone_ = true;
    return false;
  }
  kind_ = Kind::kRaster;
  pageNumber_ = pagesRead_;
  return true;
}

bool JobPages::StartSpool()
{
  if (spool_.StartWriting())
    return true;
  std::fprintf(stderr, "ERROR: Cannot keep the pages for the copies: %s\n", std::strerror(errno));
  failed_ = true;
  return false;
}

// Copies 2 and on of the spooled pages firstPage ... firstPage + pages - 1;
// two-sided, each starts with a white back where the copy before ended on a
// front side.
bool JobPages::StartReplay(int firstPage, int pages, bool whiteBackFirst)
{
  copy_ = 2;
  replayFirst_ = firstPage;
  replayPages_ = pages;
  replayed_ = 0;
  whiteBackFirst_ = plan_.duplex && whiteBackFirst;
  whiteBackDue_ = whiteBackFirst_;
  return OpenReplay();
}

bool JobPages::OpenReplay()
{
  if (!spool_.Failed() && spool_.StartReading())
    return true;
  std::fputs("ERROR: The pages kept for the copies cannot be read back; the copies are incomplete\n",
             stderr);
  failed_ = true;
  return false;
}

// The next page of the copies from the spool; false when they are all made
// (or the spool failed). With `pageLines` each page given is counted as one
// copy of itself.
bool JobPages::NextReplayed(bool pageLines)
{
  while (copy_ <= plan_.copies) {
    if (whiteBackDue_) {
      whiteBackDue_ = false;
      kind_ = Kind::kWhite;
      pageNumber_ = 0;
      return true;
    }
    if (replayed_ < replayPages_) {
      kind_ = Kind::kSpooled;
      pageNumber_ = replayFirst_ + replayed_++;
      if (pageLines)
        QueuePageLine(pageNumber_, 1);
      return true;
    }
    if (++copy_ > plan_.copies)
      break;
    replayed_ = 0;
    whiteBackDue_ = whiteBackFirst_;
    if (!OpenReplay())
      return false;
  }
  return false;
}

void JobPages::QueuePageLine(int page, int copies)
{
  pageLines_.emplace_back(page, copies);
}

// The PAGE: lines of pages the loop has finished, by which CUPS counts what
// reached the printer: none for a page the loop leaves out as blank.
void JobPages::WritePageLines()
{
  for (const auto &[page, copies] : pageLines_) {
    if (!blank_[static_cast<std::size_t>(page) - 1])
      std::fprintf(stderr, "PAGE: %d %d\n", page, copies);
  }
  pageLines_.clear();
}

// The loop reads a page in bands of whole lines, from its first line on.
ssize_t JobPages::Fill(std::span<uint8_t> pixels)
{
  const std::size_t pageBytes = PageBytes(page_);
  const std::size_t lineBytes = static_cast<std::size_t>(page_.width) * 3;
  if (pixels.size() > pageBytes - pageFilled_ || (lineBytes > 0 && pixels.size() % lineBytes != 0)) {
    std::fprintf(stderr,
                 "ERROR: The page buffer asks for %zu bytes after %zu, not whole lines of a page of %dx%d pixels\n",
                 pixels.size(), pageFilled_, page_.width, page_.height);
    failed_ = true;
    return -1;
  }
  const auto filled = static_cast<ssize_t>(pixels.size());
  switch (kind_) {
    case Kind::kWhite:
      std::memset(pixels.data(), 0xFF, pixels.size());
      pageFilled_ += pixels.size();
      return filled;
    case Kind::kSpooled:
      if (spool_.Read(pixels)) {
        pageFilled_ += pixels.size();
        return filled;
      }
      std::fprintf(stderr, "ERROR: Page %d kept for the copies cannot be read back\n", pageNumber_);
      failed_ = true;
      return -1;
    case Kind::kRaster:
      break;
  }
  if (!ReadRasterLines(input_, header_, PlaceOnPage(header_, page_), progress_, pixels)) {
    // A cancel cut the read short: the loop's cancel sequence follows.
    if (CancelRequested())
      return -1;
    std::fprintf(stderr, "ERROR: The raster data of page %d ends early\n", pageNumber_);
    failed_ = true;
    return -1;
  }
  pageFilled_ += pixels.size();
  pageWhite_ = pageWhite_ && plan_.skipBlank && isWhite(pixels);
  // Judged once the page is whole, as the loop's blank-page test will judge it.
  if (pageFilled_ == pageBytes) {
    blank_.push_back(pageWhite_);
    if (blank_.back())
      std::fprintf(stderr, "DEBUG: Page %d is blank: it is left out (KVSkipBlank), so it is not counted\n",
                   pageNumber_);
  }
  // A failing spool does not stop this copy: the spool remembers the failure.
  if (order_ != Order::kOnce)
    spool_.Write(pixels);
  return filled;
}
