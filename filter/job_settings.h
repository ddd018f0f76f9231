//
// The filter's per-job settings and its table of five output operations.
//
#pragma once

#include <cstdint>
#include <cstdio>
#include <type_traits>

// The filter's per-job record: zero-filled at entry, filled by ParseCommandLine
// and LoadJobSettings, read-only from RunJob on. Printer codes are those of
// the settings table rows.
struct JobSettings {
  std::FILE *input;           // PPM pages: standard input or the named file
  const char *paperInfPath;   // argument after "-pi" (not copied)
  const char *rcPath;         // argument after "-rc" (not copied)
  int16_t mediaCode;          // MediaType printer code
  int16_t resolutionCode;     // KVResolution printer code
  int16_t pageSizeCode;       // PageSize printer code
  int16_t paperWidth;         // paper width in points, from PaperDimension
  int16_t paperHeight;        // paper height in points, from PaperDimension
  int16_t pixelWidth;         // pixels per line, from the paperinf file
  int16_t pixelHeight;        // lines per page, from the paperinf file
  int32_t bytesPerLine;       // pixelWidth * 3 (8-bit RGB, no padding)
  int16_t inputSlotCode;      // InputSlot printer code
  int16_t copies;             // Copies number
  int16_t colorModeCode;      // KVMonoColor: 0 Mono, 1 FullColor, 2 Auto
  int16_t collateCode;        // Collate: 0 OFF, 1 ON
  int16_t colorMatchingCode;  // KVColorMatching printer code
  int16_t enhanceBlackCode;   // KVEnhanceBlkPrt printer code
  int16_t improveOutputCode;  // KVImproveOutput printer code
  int16_t brightness;         // Brightness number
  int16_t contrast;           // Contrast number
  int16_t redKey;             // RedKey number
  int16_t greenKey;           // GreenKey number
  int16_t blueKey;            // BlueKey number
  int16_t duplexCode;         // KVDuplex printer code
  int16_t tonerSaveCode;      // TonerSaveMode printer code
  int16_t grayCode;           // KVGray printer code
};
static_assert(std::is_trivially_copyable_v<JobSettings> && std::is_standard_layout_v<JobSettings>);

struct PageState;

// The five output operations in slot order; every slot is null outside RunJob.
// Each returns 0 for success; callers test the low 16 bits.
struct OutputHooks {
  int (*beginJob)(const JobSettings &settings, PageState &state);   // PJL header, band, stream
  int (*endJob)(PageState &state);                                  // last page file, trailer
  int (*beginPage)(const JobSettings &settings, PageState &state);  // page file, sync, header
  int (*endPage)(const JobSettings &settings, PageState &state);    // no work
  int (*writeBand)(const JobSettings &settings, PageState &state);  // a band's line records; the last closes the file
};

extern OutputHooks g_outputHooks;

inline bool HookFailed(int status)
{
  return (status & 0xFFFF) != 0;
}

void SetOutputHooks();
void ClearOutputHooks();

// Results: 0, ERR_OPEN_FILE or ERR_INVALID_OPTION (already reported).
int ParseCommandLine(int argc, char *argv[], JobSettings &settings);
// Reads the rc file into g_rcInfo and the paper files with the library's
// quiet readers. Results: 0 or the first failure's code, after its message
// (ERR_IMAGING_AREA_FORMAT and ERR_PAPER_DIMENSION_FORMAT have none).
int LoadJobSettings(JobSettings &settings);
