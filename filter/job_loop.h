//
// The job and page loop: pages from a page source in, output operations
// driven, uncollated copies through a copies file, the spooler's cancel.
//
#pragma once

#include "job_settings.h"
#include "page_source.h"
#include "page_state.h"

// The PPM pages of settings.input. 0 after the job read at least one page
// header and its printer stream was written; 1 when no page was found or
// the printer stream could not be written.
int RunJob(JobSettings &settings);
// The pages of `source`. An embedded source's job also gives 1 when it
// lost a page or copy, and 0 once its cancel sequence has run.
int RunJob(JobSettings &settings, const PageSource &source);
// RunJob driving the given table instead of the filter's own output
// operations (the tests record the calls through it).
int RunJobWithHooks(JobSettings &settings, const OutputHooks &hooks);
int RunJobWithHooks(JobSettings &settings, const OutputHooks &hooks, const PageSource &source);
int StartPage(JobSettings &settings, int outputPageNumber, PageState &state);
int PrintPageBands(JobSettings &settings, PageState &state);
int FinishPage(JobSettings &settings, PageState &state);
