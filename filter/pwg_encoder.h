//
// The PWG Raster page encoder: page files, page header, line records.
//
#pragma once

#include <cstdint>
#include <span>

#include "job_settings.h"
#include "page_state.h"

// Line compressor state for one page; starts zeroed at every writeBand and
// its work buffer is freed when writeBand ends.
struct LineEncoder {
  int32_t lineBytes;      // one uncompressed line: pixelWidth * 3 (colour) or pixelWidth (Mono)
  int32_t lineCount;      // always 1: the repeat count written is lineCount - 1
  int32_t pixelBytes;     // 3 or 1
  uint8_t *workBuffer;    // receives the encoded line
  uint32_t workCapacity;  // size of workBuffer in bytes
};

// Output operations 3 to 5.
int beginPage(const JobSettings &settings, PageState &state);
int writeBand(const JobSettings &settings, PageState &state);
int endPage(const JobSettings &settings, PageState &state);

// 1 when the page in the band buffer is skipped as blank; maintains PAGE_FLAG_BLANK.
int isBlankPage(const JobSettings &settings, PageState &state);
// The blank-page test for a page read in pieces (the CUPS filter counts
// only the pages that reach the printer): a page of at least
// BLANK_PAGE_MIN_BYTES pixel bytes, every piece white.
enum : int { BLANK_PAGE_MIN_BYTES = 4 };
bool isWhite(std::span<const uint8_t> pixels);
// Encoded length, repeat count included, or -1 when no work buffer.
int encodeLine(LineEncoder &encoder, const uint8_t *line);
void rgbToGray(uint8_t *gray, const uint8_t *rgb, int count);

// Closes the current page file if writeBand has not yet done so (the job was
// cancelled between a page's header and its lines), dropping that page.
void closeUnfinishedPage();

// Size of the work buffer encodeLine obtains for lines of lineBytes bytes:
// the larger of twice the line and 64 KiB, enough for any encoded line.
uint32_t encodeBufferSize(int32_t lineBytes);

// The page header that precedes every printed page's line records.
enum : int { PWG_HEADER_SIZE = 1796 };
void fillPageHeader(const JobSettings &settings, std::span<uint8_t, PWG_HEADER_SIZE> header);
