//
// One run of the CUPS filter: the job's model, settings and copies, then
// rasterfilter fed with the job's pages.
//
#pragma once

// argv: job-id user title copies options [file]. Returns the exit status:
// 0 printed or cancelled, 1 failed (after an ERROR: line).
int RunRasterToKv(int argc, char *argv[]);
