//
// A job's settings as the CUPS filter takes them: the job's IPP values,
// else the printer's defaults, turned into the options text of the PPD's
// option names and choices (the filter's rc copy supplies the rest), and
// the checks that keep values outside the model's ranges out of jobs and
// out of the printer's defaults.
//
#pragma once

#include <pappl/pappl.h>

#include <optional>
#include <string>

// What the per-job CUPS filter is started with, as CUPS starts a filter.
struct ChildJob {
  std::string model;        // the model folder's name ("Sample")
  std::string ppdPath;      // the model's PPD, written by the app (PPD=)
  std::string optionsText;  // argv[5]: "PageSize=A4 MediaType=Thick ..."; may hold the PIN
  int copies = 1;           // the job's copies
  std::string user;         // argv[2]
  std::string title;        // argv[3]
};

// The child's start for a job of one of our printers; nullopt after a
// papplLogJob error (the printer is not ours, its model's PPD cannot be
// written, a value is outside its range).
std::optional<ChildJob> PrepareChildJob(pappl_job_t *job, pappl_pr_options_t *options);

// A PIN (job-password) is never kept where it could be read: PAPPL 1.3.1
// logs a request's attributes (at debug level) and answers any client's
// Get-Jobs with a job's attributes. So before PAPPL sees a request its PIN
// is swapped for a reference of no meaning elsewhere (moved to the job's
// attributes, where PAPPL keeps it for the job), and the job's child gets
// the PIN back by it, once.
void HidePin(ipp_t *request);

// Refuses, before PAPPL handles it, a request that would give a job or a
// printer's default a value the printer does not offer (a vendor value
// outside its -supported values or range; a media, media-type,
// media-source, output-bin, print-quality, sides or print-color-mode value,
// also in media-col, that its -supported does not list; a PIN that is not
// four digits):
// answers it with client-error-attributes-or-values-not-supported and
// returns true.
bool CheckIppRequest(pappl_client_t *client);

// Why a change of a printer's vendor defaults (as PAPPL passes them to
// papplPrinterSetDriverDefaults: NAME=value) cannot be made; nullopt when
// every value is one the printer offers.
std::optional<std::string> RefusedVendorDefaults(pappl_printer_t *printer, int num_vendor, cups_option_t *vendor);
