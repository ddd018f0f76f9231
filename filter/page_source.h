//
// Where the job loop's pages come from: rasterfilter's PPM pages on its
// input, or a front end that runs the loop inside its own job (the CUPS
// filter, which reads CUPS raster).
//
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <span>

struct PageSource {
  void *context;
  // 0 a page follows, 1 the input has ended, -1 a malformed page header.
  int (*nextPage)(void *context);
  // Fills `pixels` with the next bytes of the current page, 3 bytes a
  // pixel: the loop asks for a page a band of whole lines at a time, from
  // the page's first line on, each band the part that follows the one
  // before and no more than is left of the page (with one band the whole
  // page). The bytes filled: fewer than asked when the input ended early
  // (the loop makes the rest of the page white and asks no more), 0 when it
  // had ended before; -1 when the page cannot be completed, after the
  // source's message: the job then ends as a cancelled one, without the page.
  ssize_t (*fillPage)(void *context, std::span<uint8_t> pixels);
  // The descriptor a SIGTERM points at /dev/null so that a blocked read
  // ends at once; -1 for none.
  int inputFd;
  // Run inside the front end's own job: a SIGTERM counts between pages too,
  // and a cancelled job returns from the loop (status 0) instead of ending
  // the process, so the front end's own files go with its job.
  bool embedded;
};

// The PPM pages of `input`, rasterfilter's standard input or named file.
PageSource PpmPageSource(std::FILE *input);
