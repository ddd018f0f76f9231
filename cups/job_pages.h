//
// The job's pages for the job loop, in the order the copies need, and the
// PAGE: lines by which CUPS counts them.
//
// Who makes the copies: uncollated one-sided copies are the job loop's
// (Copies=N in the rc copy, each page's repeats read back from its copies
// file). Every other arrangement is replayed here from a copy spool, and the
// loop makes one copy: collated copies repeat the whole document; two-sided
// uncollated copies repeat each sheet (a pair of pages). Two-sided, a copy
// that ends on a front side gets a white back, so the next copy starts on a
// sheet of its own.
//
#pragma once

#include <cups/raster.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "copy_spool.h"
#include "job_rc.h"
#include "model_files.h"
#include "page_source.h"
#include "raster_pages.h"

struct CopyPlan {
  int copies = 1;             // copies of the document (argv[4])
  bool collate = false;       // whole documents one after another
  bool duplex = false;        // two-sided: copies are whole sheets
  bool filterCopies = false;  // the job loop repeats each page (Copies=N)
  bool skipBlank = false;     // the job loop leaves white pages out (KVSkipBlank ON)
};

// `first` and every later page of `input`, placed on pages of `page`
// pixels. One PAGE: line for every page that reaches the printer, written
// once the loop has finished it: with plan.skipBlank a white page does not.
class JobPages {
 public:
  JobPages(RasterInput &input, const cups_page_header2_t &first, PixelSize page, const CopyPlan &plan,
           const JobFolder &folder);
  ~JobPages() = default;
  JobPages(const JobPages &) = delete;
  JobPages &operator=(const JobPages &) = delete;

  // The table the job loop reads the pages through (embedded).
  PageSource Source();
  // The raster or the copy spool failed; the ERROR: line is written.
  bool Failed() const { return failed_; }

 private:
  enum class Kind { kRaster, kSpooled, kWhite };
  enum class Order { kOnce, kCollated, kSheets };

  static int NextPage(void *context);
  static ssize_t FillPage(void *context, std::span<uint8_t> pixels);
  int Next();
  ssize_t Fill(std::span<uint8_t> pixels);
  int NextOnce();
  int NextCollated();
  int NextSheet();
  bool ReadHeader();
  bool StartSpool();
  bool StartReplay(int firstPage, int pages, bool whiteBackFirst);
  bool OpenReplay();
  bool NextReplayed(bool pageLines);
  void QueuePageLine(int page, int copies);
  void WritePageLines();

  RasterInput &input_;
  PixelSize page_;
  CopyPlan plan_;
  Order order_;
  CopySpool spool_;
  cups_page_header2_t header_;  // the raster page read last
  std::string firstSizeName_;
  int pagesRead_ = 0;           // raster pages whose header was read
  bool rasterDone_ = false;     // no raster page follows
  bool failed_ = false;
  Kind kind_ = Kind::kRaster;   // what the next fill gives
  int pageNumber_ = 0;          // its raster page number (1-based), 0 for a white back
  std::size_t pageFilled_ = 0;  // bytes of the page given so far
  bool pageWhite_ = true;       // with plan_.skipBlank: every byte given so far is white
  RasterPageProgress progress_; // how far the raster page has been read

  // Replaying the spooled pages firstPage ... firstPage + pages - 1.
  int copy_ = 1;                // the copy being made; 1 reads the raster
  int replayFirst_ = 0;
  int replayPages_ = 0;
  int replayed_ = 0;            // pages of this copy given so far
  bool whiteBackFirst_ = false; // each further copy starts with a white back
  bool whiteBackDue_ = false;
  int sheetRead_ = 0;           // pages of the current sheet read from the raster

  std::vector<bool> blank_;     // per raster page: left out by the loop as blank
  std::vector<std::pair<int, int>> pageLines_;  // page, copies: written at the next page
};
