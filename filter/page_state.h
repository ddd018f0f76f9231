//
// The per-job state handed to the output operations.
//
#pragma once

#include <cstdint>

// Owned by RunJob for one job, zero-filled before anything else; the job
// loop keeps a pointer to it for the cancel sequence while the job runs.
struct PageState {
  int16_t bandHeight;      // lines per band, set by beginJob; 0 (or more than the page) for whole pages
  int16_t bandStart;       // the page line the band being written starts at; 0 for a page's first band
  int32_t pageFileNumber;  // current page spool file; 0 after beginJob, +1 per beginPage
  uint16_t flags;          // PAGE_FLAG_* below
};

enum : uint16_t {
  PAGE_FLAG_BLANK = 1,      // set by the blank-page test
  PAGE_FLAG_CANCELLED = 2,  // set by the cancel sequence before it ends the job
};
