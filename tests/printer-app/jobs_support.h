//
// What the printer application's job tests need besides the server: the
// documents (PWG and Apple raster written with libcups, JPEG, PNG, PDF and
// PostScript made by Ghostscript), a libcups IPP client that can stop
// sending in the middle of a page, and the printer streams read back with
// kvinspect and zlib.
//
#pragma once

#include <cups/cups.h>
#include <sys/types.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace jobstest {

// --- documents ---

struct RasterPage {
  std::string media = "iso_a4_210x297mm";  // PWG media name
  std::string type = "srgb_8";             // sgray_8, srgb_8, black_8, cmyk_8 ...
  std::array<std::uint8_t, 3> rgb = {200, 40, 40};  // a band across the middle; white elsewhere
  // The header's PageSizeName: the PWG name as IPP clients write it, or
  // (given) the PPD's choice as CUPS's rasterizer writes it for a queue.
  std::string sizeName = {};
};

enum class RasterFormat { kPwg, kUrf };

struct Raster {
  std::string bytes;
  std::vector<std::size_t> pageStarts;  // offset of each page's header
  std::size_t headerBytes = 0;          // size of one page header
};

Raster MakeRaster(RasterFormat format, const std::vector<RasterPage> &pages);

// A4 PostScript pages, each with its number and a coloured box. pages 0:
// pages without end (the job ends only when it is cancelled).
std::string PostScriptPages(int pages);

// Ghostscript's output for `postscript` on `device` ("pdfwrite", "jpeg",
// "png16m") at `dpi`; throws when it fails.
std::string Render(const std::string &postscript, const std::string &device, int dpi);

// --- IPP ---

// A job attribute as a client sends it.
struct JobAttribute {
  enum class Kind { kKeyword, kInteger, kBoolean, kOctets, kRange, kName };
  Kind kind;
  std::string name;
  std::string text;  // keyword, name or octets
  int number = 0;    // integer, boolean (0/1), range lower bound
  int upper = 0;     // range upper bound
};
JobAttribute Keyword(std::string name, std::string value);
JobAttribute Integer(std::string name, int value);
JobAttribute Boolean(std::string name, bool value);
JobAttribute Octets(std::string name, std::string value);
JobAttribute Range(std::string name, int lower, int upper);

struct PrintRequest {
  std::string printer;            // the printer's name: /ipp/print/<printer>
  std::string format;             // document-format
  std::string user = "alice";     // requesting-user-name
  std::string title = "Report";   // job-name
  std::vector<JobAttribute> attributes;
  bool pinAsOperationAttribute = false;  // job-password where the standard puts it
};

// A Print-Job of `format` to the printer, by alice, titled Report.
PrintRequest Job(const std::string &printer, const std::string &format);

// An IPP connection to the server on 127.0.0.1:port.
class IppClient {
 public:
  explicit IppClient(int port);
  ~IppClient();
  IppClient(const IppClient &) = delete;
  IppClient &operator=(const IppClient &) = delete;

  // Print-Job with the whole document: the job id, or nullopt with the
  // status in `why`.
  std::optional<int> Print(const PrintRequest &request, const std::string &document, std::string &why);
  // Print-Job whose document stops after `sent` bytes: the request stays
  // open (Continue() sends the rest, Disconnect() drops the connection).
  bool StartPrint(const PrintRequest &request, const std::string &document, std::size_t sent);
  std::optional<int> Continue(std::string &why);
  void Disconnect();

  // Waits until the job has ended; its state (7 canceled, 8 aborted,
  // 9 completed), or 0 when it did not end in time.
  int WaitForEnd(const std::string &printer, int job, int timeoutSeconds = 180);
  int JobState(const std::string &printer, int job);
  // The id of the printer's newest job, 0 for none.
  int NewestJob(const std::string &printer);
  bool Cancel(const std::string &printer, int job);
  // Get-Printer-Attributes answers.
  bool Answers(const std::string &printer);

 private:
  bool Connect();
  std::string Uri(const std::string &printer) const;
  int port_;
  http_t *http_ = nullptr;
  // A print request whose document is still being sent.
  std::string pendingDocument_;
  std::size_t pendingSent_ = 0;
  std::string pendingResource_;
};

// --- printer streams ---

struct Inspection {
  int exitCode = -1;
  std::string report;  // kvinspect's output
};
Inspection Inspect(const std::string &stream, bool check, const std::string &extra = "");

// The stream cut into its jobs (each from its UEL to its trailer's end).
std::vector<std::string> StreamJobs(const std::string &stream);
// A job's PJL header, up to and with ENTER LANGUAGE.
std::string PjlHeader(const std::string &job);

// --- processes ---

// The children of `parent` named `name` (the comm of /proc/<pid>/stat).
std::vector<pid_t> ChildrenNamed(pid_t parent, const std::string &name);

}  // namespace jobstest
