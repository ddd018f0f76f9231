//
// The PJL job header and trailer that frame every job for the printer.
//
#pragma once

#include <string>
#include <string_view>

#include "job_settings.h"
#include "page_state.h"

// The header bytes for these settings and the current environment (TITLE,
// OWNER, PASSWORD, OUTPUTTRAY), ending with the switch to PWG Raster.
std::string JobHeader(const JobSettings &settings);
// The trailer bytes: UEL, the EOJ line when TITLE is set, UEL and a line feed.
std::string JobTrailer();

// Output operation 1: PJL header, the pages' band height, the compressed stream.
int beginJob(const JobSettings &settings, PageState &state);
// Output operation 2: the last page file, the end of the stream, the trailer;
// for a cancelled job (PAGE_FLAG_CANCELLED) also the cancel marker.
int endJob(PageState &state);

// The zero bytes that tell the printer a job was cancelled.
enum : int { CANCEL_MARKER_SIZE = 5768 };
void WriteCancelMarker();
