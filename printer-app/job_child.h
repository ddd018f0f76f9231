//
// Each job's printer stream comes from a child process: the CUPS filter
// rastertokv, started as CUPS starts a filter, so the stream is the CUPS
// filter's for the same settings and pages, and the jobs of two printers
// (threads of this process) share no state. The raster callbacks feed it
// PAPPL's pages as PWG Raster; the document filters feed it Ghostscript's.
//
#pragma once

#include <pappl/pappl.h>
#include <sys/types.h>

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "job_attributes.h"

// PAPPL's raster callbacks (pappl_pr_driver_data_t rstartjob_cb ... rendjob_cb).
bool RasterStartJob(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device);
bool RasterStartPage(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device, unsigned page);
bool RasterWriteLine(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device, unsigned y,
                     const unsigned char *line);
bool RasterEndPage(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device, unsigned page);
bool RasterEndJob(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device);

// A program that feeds the child (Ghostscript): its messages go to the
// job's log, it ends with the child on a cancel, and its failure fails the job.
struct FeederProcess {
  pid_t pid = -1;
  int stderrFd = -1;     // read end of its standard error; closed by RunChildJob
  std::string name;      // for the log: "Ghostscript"
};

// How the child reads the job.
struct ChildInput {
  // The child's standard input: a pipe's read end that a feeder writes
  // (taken and closed), or -1 for a pipe the app writes raster into.
  int fd = -1;
  // The raster is the job's own document, whose copies the child makes
  // (argv[4] = the job's copies, argv[6] = /dev/stdin); otherwise PAPPL or
  // the client made the copies and argv[4] is 1.
  bool rasterIsDocument = false;
  // PAPPL counts the pages of raster callbacks itself; a filter's pages
  // are counted from the child's PAGE: lines.
  bool countPages = false;
};

// Runs the child over a feeder's output to its end or to a cancel, copying
// the printer stream to the device. True when the child and every feeder
// finished the job (a cancelled job ends with the cancel marker and is
// true); false after the reason is logged.
bool RunChildJob(pappl_job_t *job, pappl_device_t *device, const ChildJob &child, ChildInput input,
                 std::span<FeederProcess> feeders);

// PrepareChildJob for the job, with print-color-mode as the job asked for
// it: PAPPL turns auto into color or monochrome by the document, where the
// printer has an automatic mode of its own (the CUPS driver's default).
std::optional<ChildJob> PrepareJobForChild(pappl_job_t *job, const pappl_pr_options_t &options);

// The PageSize choice of an options text ("A4"), "" when it has none.
std::string PageSizeChoice(const std::string &optionsText);

// The variables of the app's environment a child may see (the locale, the
// temporary folder, the model root and program folder, Ghostscript's and
// the sanitizers' own) but those `extra` sets, as "NAME=value", then `extra`.
std::vector<std::string> ChildEnvironment(std::span<const std::string> extra);

// posix_spawn with `stdinFd`/`stdoutFd`/`stderrFd` as the child's 0, 1, 2
// (each -1: /dev/null), every other descriptor closed, signals at their
// defaults and none blocked. `path` is searched in PATH when it has no
// slash. The child's pid, or -1 with errno set.
pid_t SpawnProgram(const std::string &path, std::span<const std::string> argv,
                   std::span<const std::string> env, int stdinFd, int stdoutFd, int stderrFd);
