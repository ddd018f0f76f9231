//
// Headless Chromium at the application's pages, IPP defaults, PJL settings.
//
#include "web_support.h"

#include <cups/cups.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "test_support.h"

namespace webtest {

namespace {

namespace fs = std::filesystem;

// The browser's patience is its own (web_browser.py); this only keeps a
// broken one from hanging the test.
constexpr int kBrowserTimeoutMs = 600000;

// Splits at tabs and keeps empty fields, so "a\t\tb" gives "a", "", "b". An empty line still gives
// one empty field, so the result is never empty.
std::vector<std::string> Fields(const std::string &line)
{
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
    fields.push_back(line.substr(start, tab - start));
  fields.push_back(line.substr(start));
  return fields;
}

// web_browser.py's report, one record a line.
WebPage ParseReport(const std::string &report)
{
  WebPage page;
  std::istringstream lines(report);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> f = Fields(line);
    // Pads a short record with empty strings so that f[1] to f[6] can be read whatever the kind; a
    // control record needs all seven. It comes before the reference to f[0], which a reallocation
    // would leave dangling.
    f.resize(7);
    const std::string &kind = f[0];
    if (kind == "page") {
      page.url = f[1];
      page.title = f[2];
    } else if (kind == "banner") {
      page.banners.push_back(f[1]);
    } else if (kind == "control") {
      page.controls.push_back({.name = f[1], .type = f[2], .label = f[3], .value = f[4], .min = f[5], .max = f[6], .choices = {}});
    } else if (kind == "option" && !page.controls.empty() && page.controls.back().name == f[1]) {
      // An option belongs to the control reported last, and only if it names that control;
      // otherwise the record is dropped. The report must therefore list options right after their
      // control.
      page.controls.back().choices.push_back({.value = f[2], .text = f[3], .selected = f[4] == "1"});
    } else if (kind == "refused") {
      page.refused.emplace_back(f[1], f[2]);
    } else if (kind == "text") {
      page.text += f[1] + "\n";
    }
  }
  return page;
}

// IPv4 loopback without encryption, waiting at most 30 seconds. The result is null on failure;
// otherwise the caller must close it.
http_t *Connect(int port)
{
  return httpConnect2("127.0.0.1", port, nullptr, AF_INET, HTTP_ENCRYPTION_NEVER, 1, 30000, nullptr);
}

std::string Uri(int port, const std::string &printer)
{
  return "ipp://127.0.0.1:" + std::to_string(port) + "/ipp/print/" + printer;
}

}  // namespace

// The pointer goes into this page's own list, so it is valid only while the page lives and the
// list is unchanged. Of controls sharing a name, the first is found.
const FormControl *WebPage::Control(std::string_view name) const
{
  for (const FormControl &control : controls) {
    if (control.name == name)
      return &control;
  }
  return nullptr;
}

// Empty both for a missing control and for one whose value is empty; Control() tells them apart.
std::string WebPage::Value(std::string_view name) const
{
  const FormControl *control = Control(name);
  return control != nullptr ? control->value : std::string();
}

std::string WebPage::Banners() const
{
  std::string all;
  for (const std::string &banner : banners)
    all += (all.empty() ? "" : " / ") + banner;
  return all;
}

// Runs the browser script once per call, with the address and then the steps after the options. On
// a nonzero exit the result is nullopt and problem_ holds the reason, including the script's error
// output.
std::optional<WebPage> Browser::Open(int port, const std::string &path, const std::vector<std::string> &steps)
{
  problem_.clear();
  std::vector<std::string> argv = {"/usr/bin/python3", WEB_BROWSER_SCRIPT, "--profile", folder_, "--lang", language_};
  if (password_) {
    argv.push_back("--password");
    argv.push_back(*password_);
  }
  argv.push_back("http://127.0.0.1:" + std::to_string(port) + path);
  argv.insert(argv.end(), steps.begin(), steps.end());
  kvtest::ChildProcess browser;
  browser.Start(argv);
  browser.CloseStdin();
  const kvtest::ProcessResult result = browser.Finish(kBrowserTimeoutMs);
  if (result.exitCode != 0) {
    problem_ = "the browser failed on " + path + " (exit " + std::to_string(result.exitCode) +
               (result.timedOut ? ", timed out" : "") + "): " + result.err;
    return std::nullopt;
  }
  return ParseReport(result.out);
}

std::vector<pid_t> ProcessesNaming(const std::string &folder)
{
  std::vector<pid_t> found;
  std::error_code error;
  for (const auto &entry : fs::directory_iterator("/proc", error)) {
    const std::string pid = entry.path().filename();
    // Only entries made entirely of digits are processes; this also skips links such as "self".
    if (pid.find_first_not_of("0123456789") != std::string::npos)
      continue;
    // A process that ended since the listing leaves the stream unopened and the command line
    // empty, instead of failing the search.
    std::ifstream in(entry.path() / "cmdline");
    const std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (cmdline.find(folder) != std::string::npos)
      found.push_back(std::stoi(pid));
  }
  return found;
}

std::vector<std::string> SpoolLeftovers(const std::string &spool)
{
  std::vector<std::string> left;
  std::error_code error;
  // With the error code, a spool folder that can't be opened gives the end iterator at once, and
  // so an empty result.
  for (auto it = fs::recursive_directory_iterator(spool, error); it != fs::recursive_directory_iterator();
       it.increment(error)) {
    const fs::path relative = fs::relative(it->path(), spool);
    // Only the first path component is compared: "ppd/a" is skipped, "a/ppd" is listed.
    if (*relative.begin() == "ppd" || it->path().extension() == ".ipp")
      continue;
    left.push_back(relative.string());
  }
  return left;
}

std::string PrinterAttribute(int port, const std::string &printer, const std::string &name)
{
  http_t *http = Connect(port);
  if (http == nullptr)
    return "";
  ipp_t *request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, Uri(port, printer).c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, "alice");
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, name.c_str());
  // cupsDoRequest frees the request, so only the response is deleted below. It may be null, which
  // both ippFindAttribute and ippDelete accept.
  ipp_t *response = cupsDoRequest(http, request, ("/ipp/print/" + printer).c_str());
  std::string value;
  if (ipp_attribute_t *attribute = ippFindAttribute(response, name.c_str(), IPP_TAG_ZERO)) {
    char text[8192];
    ippAttributeString(attribute, text, sizeof text);
    value = text;
  }
  ippDelete(response);
  httpClose(http);
  return value;
}

int SetPrinterDefault(int port, const std::string &printer, const DefaultValue &value, std::string &message)
{
  http_t *http = Connect(port);
  if (http == nullptr) {
    message = "no connection";
    return IPP_STATUS_ERROR_SERVICE_UNAVAILABLE;
  }
  ipp_t *request = ippNewRequest(IPP_OP_SET_PRINTER_ATTRIBUTES);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, Uri(port, printer).c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, "alice");
  // The kind decides which member is read: the number for booleans (nonzero is true) and integers,
  // the text for keywords.
  switch (value.kind) {
    case DefaultValue::Kind::kBoolean:
      ippAddBoolean(request, IPP_TAG_PRINTER, value.name.c_str(), value.number != 0);
      break;
    case DefaultValue::Kind::kInteger:
      ippAddInteger(request, IPP_TAG_PRINTER, IPP_TAG_INTEGER, value.name.c_str(), value.number);
      break;
    case DefaultValue::Kind::kKeyword:
      ippAddString(request, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, value.name.c_str(), nullptr, value.text.c_str());
      break;
  }
  // The response itself is not needed: CUPS keeps its status and message as the last error, read
  // before another request can replace them.
  ippDelete(cupsDoRequest(http, request, ("/ipp/print/" + printer).c_str()));
  message = cupsLastErrorString();
  const int status = cupsLastError();
  httpClose(http);
  return status;
}

std::map<std::string, std::string> PjlSettings(const std::string &header)
{
  std::map<std::string, std::string> settings;
  std::istringstream lines(header);
  constexpr std::string_view kSet = "@PJL SET ";
  for (std::string line; std::getline(lines, line);) {
    // getline removes only the line feed; a carriage return left here would end up in the value.
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    if (line.compare(0, kSet.size(), kSet) != 0)
      continue;
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos)
      continue;
    // "@PJL SET BRIGHTNESS=4" has its first equals sign at 19 and the prefix is 9 long, giving
    // "BRIGHTNESS" and "4". Later equals signs stay in the value, and a repeated setting keeps its
    // last value.
    settings[line.substr(kSet.size(), equals - kSet.size())] = line.substr(equals + 1);
  }
  return settings;
}

}  // namespace webtest
