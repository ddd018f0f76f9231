//
// Documents, an IPP client and printer streams for the job tests.
//
#include "jobs_support.h"

#include <cups/raster.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "raster_io.h"
#include "test_support.h"

namespace jobstest {

namespace {

namespace fs = std::filesystem;

// StreamJobs cuts a stream wherever kJobStart appears, so an escape sequence followed by anything
// but "@PJL ", with its trailing space, and a newline stays inside the job before it.
const std::string kUel = "\x1b%-12345X";
const std::string kJobStart = kUel + "@PJL \n";
const std::string kEnterLanguage = "@PJL ENTER LANGUAGE=PWGRASTER\n";

// One line of the page in the raster's own pixel format: white, or the
// page's colour.
std::string Line(const cups_page_header2_t &h, const RasterPage &page, bool band)
{
  // Pixels are built from whole bytes: 24 bits per pixel give 3 bytes, 8 bits give 1.
  const unsigned bytes = h.cupsBitsPerPixel / 8;
  // The weights add up to 100, so the result stays within 0 to 255. Pure red (255, 0, 0) gives
  // 7650 / 100 = 76.
  const unsigned gray = (page.rgb[0] * 30u + page.rgb[1] * 59u + page.rgb[2] * 11u) / 100u;
  std::string pixel(bytes, '\0');
  switch (h.cupsColorSpace) {
    case CUPS_CSPACE_SRGB:
    case CUPS_CSPACE_RGB:
    case CUPS_CSPACE_ADOBERGB:
      pixel = band ? std::string{static_cast<char>(page.rgb[0]), static_cast<char>(page.rgb[1]),
                                 static_cast<char>(page.rgb[2])}
                   : std::string(3, '\xff');
      break;
    case CUPS_CSPACE_SW:
    case CUPS_CSPACE_W:
      pixel = std::string(bytes, band ? static_cast<char>(gray) : '\xff');
      break;
    case CUPS_CSPACE_K:
      // This colour space counts ink, not light, so the gray is inverted and white is 0. The 76 of
      // pure red becomes 179.
      pixel = std::string(bytes, band ? static_cast<char>(255 - gray) : '\0');
      break;
    default:  // CMYK and the rest: ink for the band, none elsewhere
      pixel = std::string(bytes, band ? '\x80' : '\0');
      break;
  }
  std::string line;
  line.reserve(h.cupsBytesPerLine);
  // MakeRaster hands cupsBytesPerLine bytes of this string to the writer, so cupsWidth pixels have
  // to fill at least that many.
  for (unsigned x = 0; x < h.cupsWidth; ++x)
    line += pixel;
  return line;
}

std::string TempFile(const kvtest::TempDir &dir, const std::string &name, const std::string &contents)
{
  const std::string path = dir / name;
  kvtest::WriteFile(path, contents);
  return path;
}

}  // namespace

// The CUPS writer passes its output to AppendToString, which gathers it in raster.bytes. The size
// of that string therefore serves as the current offset in the file. Any page that can't be set up
// ends the whole call with an exception, so no partial raster is returned.
Raster MakeRaster(RasterFormat format, const std::vector<RasterPage> &pages)
{
  Raster raster;
  cups_raster_t *writer =
      cupsRasterOpenIO(kvtest::AppendToString, &raster.bytes,
                       format == RasterFormat::kPwg ? CUPS_RASTER_WRITE_PWG : CUPS_RASTER_WRITE_APPLE);
  if (writer == nullptr)
    throw std::runtime_error("cupsRasterOpenIO failed");
  for (const RasterPage &page : pages) {
    cups_page_header2_t h;
    // The null check comes first, so an unknown media name throws before the header is filled from
    // it. Each page is 600 x 600 dpi and one-sided, whatever its media and type.
    pwg_media_t *media = pwgMediaForPWG(page.media.c_str());
    if (media == nullptr ||
        !cupsRasterInitPWGHeader(&h, media, page.type.c_str(), 600, 600, "one-sided", nullptr))
      throw std::runtime_error("no raster header for " + page.media + " " + page.type);
    // Each page header carries the number of pages in the whole document; left at 0 it would mean
    // that the total is unknown.
    h.cupsInteger[CUPS_RASTER_PWG_TotalPageCount] = static_cast<unsigned>(pages.size());
    // Only the name in the header changes. The pixel dimensions still come from page.media, so a
    // test can make the two disagree. A name too long for the field is cut.
    if (!page.sizeName.empty())
      std::snprintf(h.cupsPageSizeName, sizeof h.cupsPageSizeName, "%s", page.sizeName.c_str());
    // Taken before the header is written, so the offset marks where this page's header output
    // begins.
    raster.pageStarts.push_back(raster.bytes.size());
    if (!cupsRasterWriteHeader2(writer, &h))
      throw std::runtime_error("cupsRasterWriteHeader2 failed");
    // Measured once, on the first page: 0 means not measured yet, and later pages leave the value
    // alone.
    if (raster.headerBytes == 0)
      raster.headerBytes = raster.bytes.size() - raster.pageStarts.back();
    std::string white = Line(h, page, false);
    std::string band = Line(h, page, true);
    // All cupsHeight rows have to be written. A reader counts rows by the header and would
    // otherwise take the next page's header for pixels.
    for (unsigned y = 0; y < h.cupsHeight; ++y) {
      // The band fills the middle third, with the bounds rounded down. With 10 rows it covers rows
      // 3 to 5, leaving 3 white rows above and 4 below.
      std::string &line = y >= h.cupsHeight / 3 && y < 2 * h.cupsHeight / 3 ? band : white;
      cupsRasterWritePixels(writer, reinterpret_cast<unsigned char *>(line.data()), h.cupsBytesPerLine);
    }
  }
  cupsRasterClose(writer);
  return raster;
}

// The result depends on the sign of pages: a positive count gives that many numbered pages, while
// 0 or less gives a document that never ends by itself.
std::string PostScriptPages(int pages)
{
  std::string ps =
      "%!PS-Adobe-3.0\n%%BoundingBox: 0 0 595 842\n"
      "<< /PageSize [595 842] >> setpagedevice\n"
      "/Helvetica findfont 36 scalefont setfont\n"
      "/page { /n exch def 0.1 0.3 0.8 setrgbcolor 72 300 451 300 rectfill\n"
      "        0 setgray 72 700 moveto (Page ) show n 10 string cvs show showpage } def\n";
  // The for loop pushes 1, 2, 3 and so on, and page takes each number off the stack. The endless
  // loop has to keep its own counter there, hence the dup before page and the add after it.
  if (pages > 0)
    ps += "1 1 " + std::to_string(pages) + " { page } for\n";
  else
    ps += "1 { dup page 1 add } loop\n";
  return ps;
}

std::string Render(const std::string &postscript, const std::string &device, int dpi)
{
  kvtest::TempDir dir;
  const std::string input = TempFile(dir, "in.ps", postscript);
  const std::string output = dir / "out";
  // With -dFIXEDMEDIA the page stays A4, even when the PostScript asks for another size through
  // setpagedevice.
  const kvtest::ProcessResult gs = kvtest::RunProcess(
      {"/usr/bin/gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=" + device, "-r" + std::to_string(dpi),
       "-sPAPERSIZE=a4", "-dFIXEDMEDIA", "-o", output, input});
  if (gs.exitCode != 0)
    throw std::runtime_error("Ghostscript (" + device + ") failed: " + gs.err);
  return kvtest::ReadFile(output);
}

// This helper and the four below fill in kind, name, text, number and upper, in that order.
// PrintJobRequest picks the fields by kind, so the ones a kind doesn't use are left empty or 0.
JobAttribute Keyword(std::string name, std::string value)
{
  return {JobAttribute::Kind::kKeyword, std::move(name), std::move(value), 0, 0};
}
JobAttribute Integer(std::string name, int value)
{
  return {JobAttribute::Kind::kInteger, std::move(name), "", value, 0};
}
JobAttribute Boolean(std::string name, bool value)
{
  return {JobAttribute::Kind::kBoolean, std::move(name), "", value ? 1 : 0, 0};
}
// The value may contain zero bytes, because PrintJobRequest passes its length along with the data.
JobAttribute Octets(std::string name, std::string value)
{
  return {JobAttribute::Kind::kOctets, std::move(name), std::move(value), 0, 0};
}
JobAttribute Range(std::string name, int lower, int upper)
{
  return {JobAttribute::Kind::kRange, std::move(name), "", lower, upper};
}

namespace {

// The caller owns the returned request and has to delete it after sending.
ipp_t *PrintJobRequest(const PrintRequest &print, const std::string &uri)
{
  ipp_t *request = ippNewRequest(IPP_OP_PRINT_JOB);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, print.user.c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, print.title.c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr, print.format.c_str());
  for (const JobAttribute &attr : print.attributes) {
    // Only job-password can move to the operation group, and only when the test asks for it. The
    // other attributes in the list go to the job group.
    const ipp_tag_t group =
        print.pinAsOperationAttribute && attr.name == "job-password" ? IPP_TAG_OPERATION : IPP_TAG_JOB;
    switch (attr.kind) {
      case JobAttribute::Kind::kKeyword:
        ippAddString(request, group, IPP_TAG_KEYWORD, attr.name.c_str(), nullptr, attr.text.c_str());
        break;
      case JobAttribute::Kind::kName:
        ippAddString(request, group, IPP_TAG_NAME, attr.name.c_str(), nullptr, attr.text.c_str());
        break;
      case JobAttribute::Kind::kInteger:
        ippAddInteger(request, group, IPP_TAG_INTEGER, attr.name.c_str(), attr.number);
        break;
      case JobAttribute::Kind::kBoolean:
        ippAddBoolean(request, group, attr.name.c_str(), attr.number != 0);
        break;
      case JobAttribute::Kind::kOctets:
        ippAddOctetString(request, group, attr.name.c_str(), attr.text.data(), static_cast<int>(attr.text.size()));
        break;
      case JobAttribute::Kind::kRange:
        ippAddRange(request, group, attr.name.c_str(), attr.number, attr.upper);
        break;
    }
  }
  return request;
}

// Sends document[from, to) in pieces; false when the server stops taking it.
bool SendData(http_t *http, const std::string &document, std::size_t from, std::size_t to)
{
  // A range of 150000 bytes goes out as 65536, 65536 and 18928. An empty range sends nothing and
  // counts as success.
  constexpr std::size_t kPiece = 64 * 1024;
  for (std::size_t at = from; at < to;) {
    const std::size_t n = std::min(kPiece, to - at);
    if (cupsWriteRequestData(http, document.data() + at, n) != HTTP_STATUS_CONTINUE)
      return false;
    at += n;
  }
  return true;
}

// Takes over the response and deletes it, so the caller must not use it afterwards. The reason is
// set only when no job id is returned.
std::optional<int> JobIdOf(ipp_t *response, std::string &why)
{
  if (response == nullptr) {
    why = std::string("no response: ") + cupsLastErrorString();
    return std::nullopt;
  }
  const ipp_status_t status = ippGetStatusCode(response);
  ipp_attribute_t *id = ippFindAttribute(response, "job-id", IPP_TAG_INTEGER);
  std::optional<int> job;
  // The success codes end at this value, so a job accepted with some attributes ignored or
  // substituted still counts. A success without a job-id doesn't.
  if (status <= IPP_STATUS_OK_EVENTS_COMPLETE && id != nullptr)
    job = ippGetInteger(id, 0);
  else
    why = std::string(ippErrorString(status)) + ": " + cupsLastErrorString();
  ippDelete(response);
  return job;
}

}  // namespace

PrintRequest Job(const std::string &printer, const std::string &format)
{
  PrintRequest request;
  request.printer = printer;
  request.format = format;
  return request;
}

IppClient::IppClient(int port) : port_(port) {}

IppClient::~IppClient()
{
  if (http_ != nullptr)
    httpClose(http_);
}

// The connection is opened on first use and then kept, which lets Continue finish what StartPrint
// began. After a failed attempt http_ stays null, so the next call tries again.
bool IppClient::Connect()
{
  if (http_ == nullptr)
    http_ = httpConnect2("127.0.0.1", port_, nullptr, AF_INET, HTTP_ENCRYPTION_NEVER, 1, 30000, nullptr);
  return http_ != nullptr;
}

std::string IppClient::Uri(const std::string &printer) const
{
  return "ipp://127.0.0.1:" + std::to_string(port_) + "/ipp/print/" + printer;
}

// Sends the whole document in StartPrint, so Continue has no data left to send and just fetches
// the answer.
std::optional<int> IppClient::Print(const PrintRequest &request, const std::string &document, std::string &why)
{
  if (!StartPrint(request, document, document.size())) {
    why = std::string("the request was not taken: ") + cupsLastErrorString();
    return std::nullopt;
  }
  return Continue(why);
}

// Sends the request and the first bytes of the document, then leaves the HTTP request open.
// Continue has to finish it or Disconnect break it off. Until then this connection is taken, so a
// test that wants to query the server meanwhile needs a second IppClient.
bool IppClient::StartPrint(const PrintRequest &request, const std::string &document, std::size_t sent)
{
  if (!Connect())
    return false;
  pendingResource_ = "/ipp/print/" + request.printer;
  ipp_t *ipp = PrintJobRequest(request, Uri(request.printer));
  // Chunked, as CUPS's ipp backend and ipptool send a document.
  const http_status_t status = cupsSendRequest(http_, ipp, pendingResource_.c_str(), CUPS_LENGTH_VARIABLE);
  // cupsSendRequest leaves the request to its caller, unlike cupsDoRequest, which frees the
  // requests made further down.
  ippDelete(ipp);
  if (status != HTTP_STATUS_CONTINUE)
    return false;
  pendingDocument_ = document;
  // Without the limit, a count beyond the document's end would make SendData read past it. With
  // 100000 of 150000 bytes sent here, Continue sends the last 50000.
  pendingSent_ = std::min(sent, document.size());
  return SendData(http_, pendingDocument_, 0, pendingSent_);
}

std::optional<int> IppClient::Continue(std::string &why)
{
  // The result is ignored on purpose: a server that stops taking data may already have answered,
  // and that answer holds the reason.
  SendData(http_, pendingDocument_, pendingSent_, pendingDocument_.size());
  pendingDocument_.clear();
  return JobIdOf(cupsGetResponse(http_, pendingResource_.c_str()), why);
}

// Closing in the middle of a document leaves the chunked body without its end, as when a client
// dies. Setting http_ to null makes the next request connect afresh and keeps the destructor from
// closing the connection twice.
void IppClient::Disconnect()
{
  if (http_ != nullptr)
    httpClose(http_);
  http_ = nullptr;
  pendingDocument_.clear();
}

// Returns 0 when the server can't be reached or names no state; real IPP job states start at 3.
// The CUPS calls accept a null response, so it needs no check of its own.
int IppClient::JobState(const std::string &printer, int job)
{
  if (!Connect())
    return 0;
  ipp_t *request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, Uri(printer).c_str());
  ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", job);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "job-state");
  ipp_t *response = cupsDoRequest(http_, request, ("/ipp/print/" + printer).c_str());
  ipp_attribute_t *state = ippFindAttribute(response, "job-state", IPP_TAG_ENUM);
  const int value = state != nullptr ? ippGetInteger(state, 0) : 0;
  ippDelete(response);
  return value;
}

int IppClient::WaitForEnd(const std::string &printer, int job, int timeoutSeconds)
{
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  while (std::chrono::steady_clock::now() < deadline) {
    const int state = JobState(printer, job);
    // Canceled, aborted and completed are 7, 8 and 9, the states a job doesn't leave. The 0 of a
    // failed query lies below them, so it is simply tried again until the deadline.
    if (state >= IPP_JSTATE_CANCELED)
      return state;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return 0;
}

int IppClient::NewestJob(const std::string &printer)
{
  if (!Connect())
    return 0;
  ipp_t *request = ippNewRequest(IPP_OP_GET_JOBS);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, Uri(printer).c_str());
  // Without "all" the server would list only jobs that haven't finished, and a quick job would be
  // missed.
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "all");
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "job-id");
  ipp_t *response = cupsDoRequest(http_, request, ("/ipp/print/" + printer).c_str());
  int newest = 0;
  // Takes the highest id, whatever order the server lists them in: 3, 1, 2 gives 3. With no jobs
  // the result is 0, which is no valid job id.
  for (ipp_attribute_t *attr = ippFindAttribute(response, "job-id", IPP_TAG_INTEGER); attr != nullptr;
       attr = ippFindNextAttribute(response, "job-id", IPP_TAG_INTEGER))
    newest = std::max(newest, ippGetInteger(attr, 0));
  ippDelete(response);
  return newest;
}

// True means that the server accepted the request, not that the job has stopped; WaitForEnd tells
// that. The request is made in the name of alice, whoever sent the job.
bool IppClient::Cancel(const std::string &printer, int job)
{
  if (!Connect())
    return false;
  ipp_t *request = ippNewRequest(IPP_OP_CANCEL_JOB);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, Uri(printer).c_str());
  ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", job);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, "alice");
  ipp_t *response = cupsDoRequest(http_, request, ("/ipp/print/" + printer).c_str());
  const bool ok = response != nullptr && ippGetStatusCode(response) <= IPP_STATUS_OK_EVENTS_COMPLETE;
  ippDelete(response);
  return ok;
}

bool IppClient::Answers(const std::string &printer)
{
  if (!Connect())
    return false;
  ipp_t *request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, Uri(printer).c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "printer-state");
  ipp_t *response = cupsDoRequest(http_, request, ("/ipp/print/" + printer).c_str());
  // Stricter than Cancel: the status has to be plain OK and the printer's state has to be present.
  const bool ok = response != nullptr && ippGetStatusCode(response) == IPP_STATUS_OK &&
                  ippFindAttribute(response, "printer-state", IPP_TAG_ENUM) != nullptr;
  ippDelete(response);
  return ok;
}

Inspection Inspect(const std::string &stream, bool check, const std::string &extra)
{
  std::vector<std::string> argv = {KVINSPECT_BIN};
  if (check)
    argv.emplace_back("--check");
  if (!extra.empty())
    argv.push_back(extra);
  argv.emplace_back("-");
  const kvtest::ProcessResult result = kvtest::RunProcess(argv, stream);
  // The report holds all of the standard output followed by the error output, so the two aren't in
  // the order they were written.
  return {result.exitCode, result.out + result.err};
}

std::vector<std::string> StreamJobs(const std::string &stream)
{
  std::vector<std::size_t> starts;
  for (std::size_t at = stream.find(kJobStart); at != std::string::npos; at = stream.find(kJobStart, at + 1))
    starts.push_back(at);
  std::vector<std::string> jobs;
  // Each job runs to the next start, the last one to the end of the stream. Starts at 0 and 500 in
  // 900 bytes give jobs of 500 and 400 bytes. Bytes before the first start are dropped, and a
  // stream with no start gives an empty list.
  for (std::size_t i = 0; i < starts.size(); ++i)
    jobs.push_back(stream.substr(starts[i], (i + 1 < starts.size() ? starts[i + 1] : stream.size()) - starts[i]));
  return jobs;
}

std::string PjlHeader(const std::string &job)
{
  const std::size_t enter = job.find(kEnterLanguage);
  // The header includes the ENTER LANGUAGE line itself. Without that line the result is empty, not
  // the whole job.
  return enter == std::string::npos ? std::string() : job.substr(0, enter + kEnterLanguage.size());
}

// Finds direct children only, by reading each process's stat file under /proc. Linux cuts the name
// there to 15 characters, so a longer name never matches.
std::vector<pid_t> ChildrenNamed(pid_t parent, const std::string &name)
{
  std::vector<pid_t> children;
  std::error_code error;
  for (const auto &entry : fs::directory_iterator("/proc", error)) {
    const std::string pid = entry.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos)
      continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    std::getline(in, stat);
    // The name stands in parentheses and may itself contain spaces or parentheses, so the first
    // opening and the last closing one are used. "42 (a) b) S 7" gives the name "a) b", state S
    // and parent 7. A process that ended during the scan leaves stat empty and is skipped.
    const std::size_t open = stat.find('(');
    const std::size_t close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open)
      continue;
    std::istringstream fields(stat.substr(close + 2));
    std::string state;
    pid_t ppid = -1;
    fields >> state >> ppid;
    if (ppid == parent && stat.substr(open + 1, close - open - 1) == name)
      children.push_back(static_cast<pid_t>(std::stol(pid)));
  }
  return children;
}

}  // namespace jobstest
