//
// The stock CUPS as the printer application's driverless client: a private
// cupsd on loopback (tests/cups/cups_server.h) with a queue made by
// `lpadmin -m everywhere` for each of the application's printers, a PDF
// printed to it with lp and options, and the printer stream the
// application writes read back with kvinspect.
//
#include <cups/cups.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "app_server.h"
#include "cups_server.h"
#include "jobs_support.h"
#include "test_support.h"
#include "web_support.h"

namespace {

constexpr int kCompleted = 9;

// The queue's make and model as cupsd reports it.
std::string QueueMakeAndModel(const kvtest::CupsServer &cups, const std::string &queue)
{
  const std::string host = cups.Host();
  const int port = std::stoi(host.substr(host.rfind(':') + 1));
  http_t *http = httpConnect2("127.0.0.1", port, nullptr, AF_INET, HTTP_ENCRYPTION_NEVER, 1, 30000, nullptr);
  if (http == nullptr)
    return "";
  ipp_t *request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
  const std::string uri = "ipp://" + host + "/printers/" + queue;
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
               "printer-make-and-model");
  ipp_t *response = cupsDoRequest(http, request, ("/printers/" + queue).c_str());
  ipp_attribute_t *found = ippFindAttribute(response, "printer-make-and-model", IPP_TAG_TEXT);
  const std::string makeAndModel = found != nullptr ? ippGetString(found, 0, nullptr) : "";
  ippDelete(response);
  httpClose(http);
  return makeAndModel;
}

// `lpadmin -m everywhere` returns while cupsd still asks the printer and
// writes the queue's PPD; until then the queue is a raw one, and a job
// sent to it is aborted. Waits (polling, two minutes at most) until the
// PPD is the queue's.
bool WaitUntilDriverless(const kvtest::CupsServer &cups, const std::string &queue)
{
  for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
       std::chrono::steady_clock::now() < deadline;) {
    const std::string makeAndModel = QueueMakeAndModel(cups, queue);
    if (!makeAndModel.empty() && makeAndModel != "Local Raw Printer")
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

TEST(CupsClient, DriverlessQueuePrintsAPdfWithItsOptions)
{
  kvtest::AppServer app;
  ASSERT_TRUE(app.Start()) << app.Problem();
  kvtest::CupsServer cups;
  std::string why;
  if (!cups.Start({}, why))
    GTEST_SKIP() << why;
  const std::string pdf = app.Scratch() + "/two-pages.pdf";
  kvtest::WriteFile(pdf, jobstest::Render(jobstest::PostScriptPages(2), "pdfwrite", 72));

  // lp's options in the names CUPS's own driverless queue gives them; the
  // settings IPP has no name for are not passed on by CUPS, so they come
  // from the printer's defaults, set over IPP here.
  struct Case {
    std::string name;
    std::vector<webtest::DefaultValue> defaults;
    std::vector<std::string> options;
    int pages;
    std::map<std::string, std::string> pjl;
  };
  const std::vector<Case> cases = {
      {"A5, two-sided, gray, high quality",
       {},
       {"media=iso_a5_148x210mm", "sides=two-sided-long-edge", "print-color-mode=monochrome", "print-quality=5"},
       2,
       {{"PAPER", "A5"}, {"DUPLEX", "ON"}, {"BINDING", "LONGEDGE"}, {"RENDERMODE", "GRAYSCALE"}, {"APTMODE", "ON"}}},
      {"Letter from tray 2 on heavy paper, two copies, toner save by default",
       {{webtest::DefaultValue::Kind::kBoolean, "toner-save-default", "", 1}},
       {"media=na_letter_8.5x11in", "InputSlot=Tray2", "MediaType=StationeryHeavyweight", "copies=2"},
       4,
       {{"PAPER", "LETTER"}, {"SOURCETRAY", "TRAY2"}, {"MEDIATYPE", "THICK"}, {"ECONOMODE", "ON"}, {"DUPLEX", "OFF"}}},
  };
  int number = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string printer = "Office" + std::to_string(++number);
    const std::string device = app.AddPrinter(printer);
    for (const webtest::DefaultValue &value : c.defaults) {
      std::string message;
      ASSERT_EQ(webtest::SetPrinterDefault(app.port(), printer, value, message), 0) << message;
    }
    const std::string queue = "Driverless" + std::to_string(number);
    const kvtest::ProcessResult added =
        cups.Command("/usr/sbin/lpadmin", {"-p", queue, "-E", "-v", app.PrinterUri(printer), "-m", "everywhere"});
    ASSERT_EQ(added.exitCode, 0) << added.out << added.err;
    ASSERT_TRUE(WaitUntilDriverless(cups, queue)) << cups.ErrorLog();

    const std::optional<int> job = cups.Print(queue, pdf, c.options, why);
    ASSERT_TRUE(job) << why;
    const kvtest::JobEnd end = cups.WaitForJob(*job, 300000);
    EXPECT_EQ(end.state, kCompleted) << end.reasons << "\n"
                                     << kvtest::ReadFile(cups.Root() + "/etc/ppd/" + queue + ".ppd") << cups.ErrorLog();
    // The application's job has ended too: only then is its stream whole.
    jobstest::IppClient client(app.port());
    const int appJob = client.NewestJob(printer);
    ASSERT_GT(appJob, 0);
    EXPECT_EQ(client.WaitForEnd(printer, appJob), kCompleted) << app.LogText();

    const std::string stream = kvtest::ReadFile(device);
    const jobstest::Inspection check = jobstest::Inspect(stream, true);
    EXPECT_EQ(check.exitCode, 0) << check.report;
    EXPECT_NE(check.report.find("well-formed, " + std::to_string(c.pages) + " pages"), std::string::npos)
        << jobstest::Inspect(stream, false).report;
    const std::map<std::string, std::string> settings = webtest::PjlSettings(jobstest::PjlHeader(stream));
    for (const auto &[name, value] : c.pjl) {
      const auto found = settings.find(name);
      EXPECT_EQ(found != settings.end() ? found->second : "(none)", value) << name;
    }
  }
  EXPECT_EQ(webtest::SpoolLeftovers(app.SpoolDirectory()), std::vector<std::string>{});
  cups.Stop();
  EXPECT_EQ(app.Stop(), 0) << app.OutputText();
}

}  // namespace
