//
// One run of the CUPS filter: the job's model, settings and copies, then
// the job loop fed with the job's pages, in this process.
//
#pragma once

#include <cups/raster.h>

#include <optional>

#include "job_options.h"
#include "job_rc.h"
#include "job_pages.h"
#include "model_files.h"

// What the job's settings come to: the copies and the printer's page.
struct PreparedJob {
  CopyPlan plan;
  PixelSize page;
};

// What the first page's header and the job's options decide, before
// the job loop starts: page 1 checked, the page size chosen, the options,
// colour mode and copies written into the rc copy (each checked by the
// settings tool); nullopt after an ERROR: line.
std::optional<PreparedJob> PrepareJob(JobRcFile &rc, const JobOptions &job,
                                      const cups_page_header2_t &first, const ModelFiles &files);

// argv: job-id user title copies options [file]. Returns the exit status:
// 0 printed or cancelled, 1 failed (after an ERROR: line).
int RunRasterToKv(int argc, char *argv[]);
