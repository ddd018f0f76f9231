//
// The job and page loop: PPM pages in, output operations driven, uncollated
// copies through a copies file, cancellation by SIGTERM.
//
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "job_settings.h"
#include "page_state.h"

// The pixels of the current band (the whole page): bandHeight lines of
// bytesPerLine bytes, laid out as in the input; null when none is held.
extern uint8_t *g_bandBuffer;
extern std::size_t g_bandBufferSize;

// 0 after the job read at least one page header, 1 when no page was found.
int RunJob(JobSettings &settings);
// RunJob driving the given table instead of the filter's own output
// operations (the tests record the calls through it).
int RunJobWithHooks(JobSettings &settings, const OutputHooks &hooks);
// 0 header read, 1 input ended before a header, -1 malformed or cut short.
int ReadPpmHeader(std::FILE *input);
int StartPage(JobSettings &settings, int outputPageNumber, PageState &state);
int PrintPageBands(JobSettings &settings, PageState &state);
int FinishPage(JobSettings &settings, PageState &state);
// The open descriptor of a new copies file under TMPDIR (or /tmp), or -1.
int CreateCopyFile(char *pathBuffer, int bufferSize);
// 0, or 1 after its message.
int AllocBandBuffer(int32_t bytesPerLine, int16_t lines);
void FreeBandBuffer();
[[noreturn]] void CancelJob();
