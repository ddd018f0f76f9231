//
// The job and page loop: PPM pages in, output operations driven, uncollated
// copies through a copies file, the spooler's cancel.
//
#pragma once

#include <cstdio>

#include "job_settings.h"
#include "page_state.h"

// 0 after the job read at least one page header and its printer stream was
// written; 1 when no page was found or the printer stream could not be
// written.
int RunJob(JobSettings &settings);
// RunJob driving the given table instead of the filter's own output
// operations (the tests record the calls through it).
int RunJobWithHooks(JobSettings &settings, const OutputHooks &hooks);
int StartPage(JobSettings &settings, int outputPageNumber, PageState &state);
int PrintPageBands(JobSettings &settings, PageState &state);
int FinishPage(JobSettings &settings, PageState &state);
