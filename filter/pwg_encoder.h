//
// The PWG Raster page encoder: page files (or, on threads, the stream),
// page header, line records.
//
#pragma once

#include <cstdint>
#include <span>

#include "job_settings.h"
#include "page_state.h"

// Output operations 3 to 5. writeBand encodes the band in the band buffer,
// the page's lines from state.bandStart on (state.bandHeight of them, or the
// rest of the page), carrying the page's encoding over to its next band; the
// page's last band writes the page.
int beginPage(const JobSettings &settings, PageState &state);
int writeBand(const JobSettings &settings, PageState &state);
int endPage(const JobSettings &settings, PageState &state);

// Lines a page is read and encoded in at a time: about 2 MB of a 600-dpi
// page, which the encoder takes while it is still in the cache.
enum : int { PAGE_BAND_LINES = 128 };
// The band height for the job's pages (PageState.bandHeight): the whole
// page where the blank-page test (KVSkipBlank ON) must see all of it before
// the page header is written, else PAGE_BAND_LINES.
int16_t pageBandHeight(const JobSettings &settings);

// 1 when the page in the band buffer is skipped as blank; maintains PAGE_FLAG_BLANK.
int isBlankPage(const JobSettings &settings, PageState &state);
// The blank-page test for a page read in pieces (the CUPS filter counts
// only the pages that reach the printer): a page of at least
// BLANK_PAGE_MIN_BYTES pixel bytes, every piece white.
enum : int { BLANK_PAGE_MIN_BYTES = 4 };
bool isWhite(std::span<const uint8_t> pixels);

// Closes the current page file if writeBand has not yet done so (the job was
// cancelled between a page's header and its lines), dropping that page.
void closeUnfinishedPage();
