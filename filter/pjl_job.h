//
// The PJL job header and trailer that frame every job for the printer.
//
#pragma once

#include <string_view>

#include "job_settings.h"
#include "page_state.h"

// Writes a piece of the printer stream, exactly its length, to the buffered
// standard output; a piece of length 0 writes nothing.
void WriteOutput(std::string_view piece);

// Output operation 1: PJL header, one band per page, the compressed stream.
int beginJob(const JobSettings &settings, PageState &state);
// Output operation 2: the last page file, the end of the stream, the trailer.
int endJob(PageState &state);
