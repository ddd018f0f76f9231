//
// PDF and PostScript jobs: Ghostscript renders the job's pages as PWG
// Raster straight into the job's CUPS filter, which makes the copies,
// collates them and prints them two-sided as it does for CUPS.
//
#pragma once

#include <pappl/pappl.h>

#include <string>
#include <vector>

// Registers the filters for application/pdf and application/postscript
// (PAPPL then offers both formats, and page-ranges).
void AddDocumentFilters(pappl_system_t *system);

// The filter callback (pappl_mime_filter_cb_t): true when the job printed
// or was cancelled, false after the reason is logged.
bool FilterDocument(pappl_job_t *job, pappl_device_t *device, void *data);

// What Ghostscript is asked for.
struct RenderRequest {
  std::string document;     // the spooled file, an absolute path
  bool gray = false;        // sGray, else sRGB, 8 bits
  int xdpi = 600, ydpi = 600;
  int widthPoints = 0;      // the job's media
  int heightPoints = 0;
  std::string pageSize;     // the PPD PageSize choice, written into each page header
  int firstPage = 1;        // page-ranges; lastPage 0: to the end
  int lastPage = 0;
  bool fit = true;          // scale each page to the media (print-scaling other than none)
};

// Ghostscript's argument list for the request (argv[0] "gs"); the document
// is the last argument, after -f.
std::vector<std::string> GhostscriptArguments(const RenderRequest &request);
