//
// SIGTERM, with which the spooler cancels a job.
//
#pragma once

#include "page_state.h"

// From every page start: a SIGTERM is recorded and cuts a blocked read of
// the input (descriptor inputFd, -1 for none) short.
void WatchForCancel(int inputFd);
// From a page's end to the next page start: a SIGTERM is lost.
void IgnoreCancel();
// True once a SIGTERM has been recorded; the job loop asks after every step.
bool CancelRequested();
// The cancel sequence, run by the job loop, never by the handler: the job's
// end with the cancel marker for the printer (state null: no job output to
// finish). CancelRequested() stays true.
void EndCancelledJob(PageState *state);
// EndCancelledJob, then exit status 0. The process's exit handlers remove
// the job's files.
[[noreturn]] void CancelJob(PageState *state);
