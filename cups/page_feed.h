//
// Feeding the job's pages to rasterfilter in the order the copies need, and
// the PAGE: lines by which CUPS counts them.
//
// Who makes the copies: uncollated one-sided copies are rasterfilter's
// (Copies=N in the rc copy, each page's repeats read back from its copies
// file). Every other arrangement is fed by the CUPS filter from a copy spool,
// and rasterfilter makes one copy: collated copies repeat the whole
// document; two-sided uncollated copies repeat each sheet (a pair of
// pages). Two-sided, a copy that ends on a front side gets a white back, so
// the next copy starts on a sheet of its own.
//
#pragma once

#include <cups/raster.h>

#include "child_process.h"
#include "job_rc.h"
#include "model_files.h"
#include "raster_pages.h"

struct CopyPlan {
  int copies = 1;             // copies of the document (argv[4])
  bool collate = false;       // whole documents one after another
  bool duplex = false;        // two-sided: copies are whole sheets
  bool filterCopies = false;  // rasterfilter repeats each page (Copies=N)
  bool skipBlank = false;     // rasterfilter leaves white pages out (KVSkipBlank ON)
};

// rasterfilter's standard input, as the feed writes it.
class ChildInput : public ByteSink {
 public:
  explicit ChildInput(FilterProcess &child) : child_(child) {}
  bool Write(std::span<const unsigned char> bytes) override { return child_.Write(bytes); }

 private:
  FilterProcess &child_;
};

enum class FeedEnd {
  kDone,         // every page and copy went to rasterfilter
  kCancelled,    // SIGTERM
  kInputFailed,  // the raster input was cut off or cannot be converted
  kChildFailed,  // rasterfilter stopped reading
  kSpoolFailed,  // the copies could not be kept
};

// Feeds `first` and every later page of `input`, placed on pages of `page`
// pixels, to `out` (rasterfilter's input); `child` keeps the page
// boundaries for a cancel. One PAGE: line for every page that reaches the
// printer: with plan.skipBlank a white page does not. Writes the ERROR:
// line of every end but kDone and kCancelled.
FeedEnd FeedPages(RasterInput &input, const cups_page_header2_t &first, PixelSize page,
                  const CopyPlan &plan, FilterProcess &child, ByteSink &out, const JobFolder &folder);
