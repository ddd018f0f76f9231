//
// PDF and PostScript through Ghostscript into the job's CUPS filter.
//
#include "document_filters.h"

#include <cups/cups.h>
#include <cups/raster.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <span>

#include "job_attributes.h"
#include "job_child.h"

namespace {

// Debian's Ghostscript, found in PATH as CUPS's filters find it.
constexpr const char *kGhostscript = "gs";

// Prints PDF and PostScript jobs through two child processes: Ghostscript writes PWG raster into a
// pipe, and RunChildJob gets that pipe's read end as input for the job's CUPS filter.
// FilterDocument runs the sequence: it takes the print options, has PrepareJobForChild turn the
// job into a ChildJob, builds a RenderRequest from both, and starts Ghostscript. A step that fails
// ends the job before the next begins, so no process is started for a job whose settings or media
// size cannot be used.
struct OptionsDeleter {
  void operator()(pappl_pr_options_t *options) const { papplJobDeletePrintOptions(options); }
};

// PAPPL gives media sizes in hundredths of a millimetre, 2540 to the inch, against 72 points: A4's
// width of 21000 gives 595.28, rounded to 595.
int Points(int hundredthsOfMm)
{
  return static_cast<int>(std::lround(hundredthsOfMm * 72.0 / 2540.0));
}

RenderRequest RequestFor(const char *document, const pappl_pr_options_t &options, const ChildJob &child)
{
  RenderRequest request;
  request.document = document;
  const unsigned space = options.header.cupsColorSpace;
  // A color space outside these three is rendered as sRGB.
  request.gray = space == CUPS_CSPACE_SW || space == CUPS_CSPACE_W || space == CUPS_CSPACE_K;
  // Unless both values are positive, the request keeps its default of 600x600 dpi.
  if (options.printer_resolution[0] > 0 && options.printer_resolution[1] > 0) {
    request.xdpi = options.printer_resolution[0];
    request.ydpi = options.printer_resolution[1];
  }
  request.widthPoints = Points(options.media.size_width);
  request.heightPoints = Points(options.media.size_length);
  request.pageSize = PageSizeChoice(child.optionsText);
  request.firstPage = options.first_page > 1 ? static_cast<int>(options.first_page) : 1;
  // The unsigned last page must fit an int; 0, or a value of INT_MAX and above, becomes 0, which
  // means to the end.
  request.lastPage = options.last_page > 0 && options.last_page < static_cast<unsigned>(INT_MAX)
                         ? static_cast<int>(options.last_page)
                         : 0;
  request.fit = options.print_scaling != PAPPL_SCALING_NONE;
  return request;
}

// Ghostscript writing the raster into a pipe: its pid, the pipe's read end
// and its messages' read end; nullopt after the reason is logged.
struct Renderer {
  pid_t pid;
  int raster;
  int messages;
};

std::optional<Renderer> StartGhostscript(pappl_job_t *job, const RenderRequest &request)
{
  int raster[2];
  int messages[2];
  // O_CLOEXEC keeps the pipe ends out of unrelated children, where a stray write end would hide
  // the end of file from the reader.
  if (pipe2(raster, O_CLOEXEC) != 0) {
    papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "Cannot make a pipe for Ghostscript: %s", std::strerror(errno));
    return std::nullopt;
  }
  if (pipe2(messages, O_CLOEXEC) != 0) {
    papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "Cannot make a pipe for Ghostscript: %s", std::strerror(errno));
    close(raster[0]);
    close(raster[1]);
    return std::nullopt;
  }
  const std::vector<std::string> argv = GhostscriptArguments(request);
  const std::vector<std::string> env = ChildEnvironment({});
  const pid_t pid = SpawnProgram(kGhostscript, argv, env, -1, raster[1], messages[1]);
  // Saved at once, since the close calls below may overwrite errno.
  const int error = errno;
  // The parent's write ends are closed whether or not the start worked; left open, they would keep
  // the readers waiting after Ghostscript exits.
  close(raster[1]);
  close(messages[1]);
  if (pid < 0) {
    papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "Cannot start Ghostscript (%s): %s", kGhostscript,
                std::strerror(error));
    close(raster[0]);
    close(messages[0]);
    return std::nullopt;
  }
  // The two read ends now belong to the caller.
  return Renderer{pid, raster[0], messages[0]};
}

}  // namespace

std::vector<std::string> GhostscriptArguments(const RenderRequest &request)
{
  std::vector<std::string> args = {
      kGhostscript, "-q", "-dSAFER", "-dNOPAUSE", "-dBATCH", "-dNOINTERPOLATE", "-dNOMEDIAATTRS",
      // PostScript's own output must not reach the raster.
      "-sstdout=%stderr", "-sOutputFile=%stdout", "-sDEVICE=pwgraster",
      "-r" + std::to_string(request.xdpi) + "x" + std::to_string(request.ydpi),
      "-dDEVICEWIDTHPOINTS=" + std::to_string(request.widthPoints),
      "-dDEVICEHEIGHTPOINTS=" + std::to_string(request.heightPoints), "-dFIXEDMEDIA",
      "-dcupsBitsPerColor=8", "-dcupsColorOrder=0",
      // sGray or sRGB, the raster types the printer stream carries.
      request.gray ? "-dcupsColorSpace=18" : "-dcupsColorSpace=19"};
  if (!request.pageSize.empty())
    args.push_back("-scupsPageSizeName=" + request.pageSize);
  if (request.fit)
    args.emplace_back("-dFitPage");
  // Pages 3 to 5 give "3-5", and 3 without a last page gives "3-". The defaults, 1 and 0, add no
  // option.
  if (request.firstPage > 1 || request.lastPage > 0)
    args.push_back("-sPageList=" + std::to_string(request.firstPage) + "-" +
                   (request.lastPage > 0 ? std::to_string(request.lastPage) : std::string()));
  args.emplace_back("-f");
  args.push_back(request.document);
  return args;
}

bool FilterDocument(pappl_job_t *job, pappl_device_t *device, void *)
{
  const char *document = papplJobGetFilename(job);
  if (document == nullptr || *document != '/') {
    papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "The job has no document file");
    return false;
  }
  const std::unique_ptr<pappl_pr_options_t, OptionsDeleter> options(papplJobCreatePrintOptions(job, 0, true));
  if (!options)
    return false;
  const std::optional<ChildJob> child = PrepareJobForChild(job, *options);
  if (!child)
    return false;
  const RenderRequest request = RequestFor(document, *options, *child);
  // Media with no size comes out of Points as 0, which Ghostscript could not use as a fixed page.
  if (request.widthPoints <= 0 || request.heightPoints <= 0) {
    papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "The job's media has no size");
    return false;
  }
  papplLogJob(job, PAPPL_LOGLEVEL_INFO, "Rendering %s with Ghostscript at %dx%d dpi, %s, %dx%d points",
              papplJobGetFormat(job), request.xdpi, request.ydpi, request.gray ? "sGray" : "sRGB",
              request.widthPoints, request.heightPoints);
  const std::optional<Renderer> renderer = StartGhostscript(job, request);
  if (!renderer)
    return false;
  // The pid and the messages pipe go to RunChildJob together, so it can follow Ghostscript beside
  // the CUPS filter.
  FeederProcess feeders[] = {FeederProcess{renderer->pid, renderer->messages, "Ghostscript"}};
  // The rendered pages are the job's whole document: the CUPS filter makes
  // its copies, collated and two-sided as the options say.
  ChildInput input;
  input.fd = renderer->raster;
  input.rasterIsDocument = true;
  input.countPages = true;
  return RunChildJob(job, device, *child, input, feeders);
}

void AddDocumentFilters(pappl_system_t *system)
{
  // Both formats share one callback because Ghostscript reads either; FilterDocument itself uses
  // the format only in its log line.
  papplSystemAddMIMEFilter(system, "application/pdf", "image/pwg-raster", FilterDocument, nullptr);
  papplSystemAddMIMEFilter(system, "application/postscript", "image/pwg-raster", FilterDocument, nullptr);
}
