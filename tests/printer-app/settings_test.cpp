//
// The printer's settings: defaults set over IPP and on the web page, kept
// across a restart, refused outside what the model offers, reaching each
// job after the job's own values; the PIN of a held job shown nowhere.
//
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "app_server.h"

namespace {

using kvtest::AppServer;
using kvtest::ProcessResult;

// An ipptool test file of one request to the printer: `lines` after its
// operation attributes (a GROUP line, ATTR lines), then `expect` (STATUS,
// EXPECT ... lines).
std::string WriteRequest(const AppServer &server, const std::string &file, const std::string &operation,
                         const std::vector<std::string> &lines, const std::vector<std::string> &expect)
{
  std::string text = "{\n  NAME \"" + file + "\"\n  OPERATION " + operation +
                     "\n  GROUP operation-attributes-tag\n  ATTR charset attributes-charset utf-8\n"
                     "  ATTR naturalLanguage attributes-natural-language en\n  ATTR uri printer-uri $uri\n"
                     "  ATTR name requesting-user-name tester\n";
  for (const std::string &line : lines)
    text += "  " + line + "\n";
  for (const std::string &line : expect)
    text += "  " + line + "\n";
  text += "}\n";
  const std::string path = server.Scratch() + "/" + file + ".test";
  kvtest::WriteFile(path, text);
  return path;
}

// ipptool's verdict on one request: true when every expectation held.
bool Request(const AppServer &server, const std::string &operation, const std::vector<std::string> &lines,
             const std::vector<std::string> &expect, std::string *report = nullptr)
{
  static int count = 0;
  const std::string file = WriteRequest(server, "request" + std::to_string(++count), operation, lines, expect);
  const ProcessResult result = server.Ipptool("sample", {"-tv"}, {file});
  if (report != nullptr)
    *report = result.out + result.err;
  return result.exitCode == 0;
}

// The printer's default settings are as given (EXPECT lines of ipptool).
::testing::AssertionResult DefaultsAre(const AppServer &server, const std::vector<std::string> &expect)
{
  std::vector<std::string> lines = {"ATTR keyword requested-attributes all"};
  std::string report;
  if (Request(server, "Get-Printer-Attributes", lines, expect, &report))
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << report;
}

// A one-page PWG Raster document at the printer's 600 dpi, made by Ghostscript.
std::string MakePage(const AppServer &server)
{
  const std::string ps = server.Scratch() + "/page.ps";
  const std::string pwg = server.Scratch() + "/page.pwg";
  kvtest::WriteFile(ps, "%!PS\n/Helvetica findfont 40 scalefont setfont 72 600 moveto (Settings) show showpage\n");
  const ProcessResult gs = kvtest::RunProcess({"/usr/bin/gs", "-q", "-dSAFER", "-dNOPAUSE", "-dBATCH",
                                               "-sDEVICE=pwgraster", "-r600", "-sPAPERSIZE=a4",
                                               "-dcupsColorSpace=19", "-dcupsBitsPerColor=8",
                                               "-sOutputFile=" + pwg, ps});
  if (gs.exitCode != 0)
    throw std::runtime_error("Ghostscript failed: " + gs.err);
  return pwg;
}

// Waits until the printer has no job left to finish.
::testing::AssertionResult JobsFinished(const AppServer &server)
{
  std::string report;
  if (Request(server, "Get-Jobs", {"ATTR keyword which-jobs not-completed"},
              {"STATUS successful-ok", "EXPECT !job-id REPEAT-NO-MATCH", "REPEAT-LIMIT 1200", "DELAY 0,0.1"},
              &report))
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << report;
}

// Prints `document` with the job attributes given and waits for its end;
// the printer stream it added to the device file.
std::string PrintJob(const AppServer &server, const std::string &device, const std::string &document,
                     const std::vector<std::string> &jobAttributes)
{
  const std::size_t before = kvtest::ReadFile(device).size();
  std::vector<std::string> lines = {"ATTR mimeMediaType document-format image/pwg-raster", "GROUP job-attributes-tag"};
  lines.insert(lines.end(), jobAttributes.begin(), jobAttributes.end());
  lines.push_back("FILE " + document);
  std::string report;
  EXPECT_TRUE(Request(server, "Print-Job", lines, {"STATUS successful-ok"}, &report)) << report;
  EXPECT_TRUE(JobsFinished(server));
  const std::string all = kvtest::ReadFile(device);
  return all.substr(std::min(before, all.size()));
}

// What the stream inspector says of a printer stream.
std::string Inspect(const AppServer &server, const std::string &stream)
{
  const std::string path = server.Scratch() + "/inspect.prn";
  kvtest::WriteFile(path, stream);
  const ProcessResult result = kvtest::RunProcess({KVINSPECT_BIN, path});
  EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
  EXPECT_NE(result.out.find("verdict: well-formed"), std::string::npos) << result.out;
  return result.out;
}

bool WaitForStateFile(const AppServer &server, const std::string &line)
{
  for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
       std::chrono::steady_clock::now() < deadline;) {
    if (kvtest::ReadFile(server.StatePath()).find(line) != std::string::npos)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// The form of the printing defaults page as a browser sends it: every
// field of the page at the value given, or as the page shows it.
std::string DefaultsForm(const std::string &session, const std::string &changes)
{
  return "session=" + session +
         "&media-source=auto&orientation-requested=3&print-color-mode=auto&sides=one-sided"
         "&output-bin=printer-default&print-quality=high&print-content-optimize=auto&print-scaling=auto"
         "&printer-resolution=600x600dpi&improve-output=off&contrast=0&red-balance=0&green-balance=0"
         "&blue-balance=0&parallel-compression=on&" +
         changes;
}

TEST(Settings, VendorDefaultsSetOverIppAreKeptAcrossARestart)
{
  AppServer server;
  ASSERT_TRUE(server.Start()) << server.Problem();
  server.AddPrinter("sample");
  // A new printer starts from the model's rc file.
  EXPECT_TRUE(DefaultsAre(server, {"EXPECT toner-save-default WITH-VALUE false",
                                   "EXPECT brightness-default WITH-VALUE 0",
                                   "EXPECT brightness-supported WITH-VALUE -20-20",
                                   "EXPECT color-matching-default WITH-VALUE auto",
                                   "EXPECT print-quality-default WITH-VALUE 5"}));
  std::string report;
  ASSERT_TRUE(Request(server, "Set-Printer-Attributes",
                      {"GROUP printer-attributes-tag", "ATTR boolean toner-save-default true",
                       "ATTR integer brightness-default -7", "ATTR keyword color-matching-default vivid"},
                      {"STATUS successful-ok"}, &report))
      << report;
  const std::vector<std::string> changed = {"EXPECT toner-save-default WITH-VALUE true",
                                            "EXPECT brightness-default WITH-VALUE -7",
                                            "EXPECT color-matching-default WITH-VALUE vivid"};
  EXPECT_TRUE(DefaultsAre(server, changed));
  ASSERT_TRUE(WaitForStateFile(server, "brightness-default -7"));
  ASSERT_EQ(server.Stop(), 0) << server.OutputText();

  ASSERT_TRUE(server.Start()) << server.Problem();
  EXPECT_TRUE(DefaultsAre(server, changed));
}

// Values outside what the model offers are refused with a client error and
// change nothing: over IPP for defaults and jobs, and from the web form.
TEST(Settings, ValuesThePrinterDoesNotOfferAreRefused)
{
  AppServer server;
  ASSERT_TRUE(server.Start()) << server.Problem();
  const std::string device = server.AddPrinter("sample");
  const std::string page = MakePage(server);
  const struct {
    const char *operation;
    const char *attribute;  // in the printer group for defaults, the job group for jobs
  } cases[] = {
      {"Set-Printer-Attributes", "ATTR integer brightness-default 21"},
      {"Set-Printer-Attributes", "ATTR integer contrast-default -21"},
      {"Set-Printer-Attributes", "ATTR keyword color-matching-default sepia"},
      {"Set-Printer-Attributes", "ATTR integer color-matching-default 3"},
      {"Set-Printer-Attributes", "ATTR keyword toner-save-default true"},
      {"Print-Job", "ATTR integer brightness 99"},
      {"Print-Job", "ATTR keyword improve-output sideways"},
      {"Validate-Job", "ATTR integer blue-balance -40"},
      {"Print-Job", "ATTR octetString job-password 12345"},
      {"Print-Job", "ATTR octetString job-password 12a4"},
      // Standard settings with values the printer does not list.
      {"Print-Job", "ATTR keyword media-type bogus"},
      {"Validate-Job", "ATTR keyword media-source tray-5"},
      {"Print-Job", "ATTR keyword output-bin face-down"},
      {"Validate-Job", "ATTR keyword media na_ledger_11x17in"},
      {"Print-Job", "ATTR keyword print-color-mode highlight"},
      {"Validate-Job", "ATTR enum print-quality 6"},
      {"Validate-Job", "ATTR keyword sides two-sided"},
      {"Print-Job", "ATTR collection media-col { MEMBER keyword media-type bogus }"},
      {"Set-Printer-Attributes", "ATTR keyword output-bin-default face-down"},
      {"Set-Printer-Attributes", "ATTR keyword print-color-mode-default highlight"},
      {"Set-Printer-Attributes", "ATTR collection media-col-default { MEMBER keyword media-source tray-5 }"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.operation) + " " + c.attribute);
    const bool job = std::string_view(c.operation) != "Set-Printer-Attributes";
    std::vector<std::string> lines;
    if (job)
      lines.push_back("ATTR mimeMediaType document-format image/pwg-raster");
    lines.push_back(job ? "GROUP job-attributes-tag" : "GROUP printer-attributes-tag");
    lines.push_back(c.attribute);
    if (std::string_view(c.operation) == "Print-Job")
      lines.push_back("FILE " + page);
    std::string report;
    EXPECT_TRUE(Request(server, c.operation, lines, {"STATUS client-error-attributes-or-values-not-supported"},
                        &report))
        << report;
  }
  const std::vector<std::string> unchanged = {
      "EXPECT brightness-default WITH-VALUE 0", "EXPECT contrast-default WITH-VALUE 0",
      "EXPECT color-matching-default WITH-VALUE auto", "EXPECT toner-save-default WITH-VALUE false",
      "EXPECT output-bin-default WITH-VALUE printer-default", "EXPECT print-color-mode-default WITH-VALUE auto"};
  EXPECT_TRUE(DefaultsAre(server, unchanged));
  // No job was made, so nothing was printed.
  EXPECT_EQ(kvtest::ReadFile(device), "");
  // Values the printer lists are taken, and attributes it lists no values
  // of are left to PAPPL (clients such as CUPS send many).
  std::string report;
  EXPECT_TRUE(Request(server, "Validate-Job",
                      {"ATTR mimeMediaType document-format image/pwg-raster", "GROUP job-attributes-tag",
                       "ATTR keyword media-type stationery-heavyweight", "ATTR keyword output-bin upper",
                       "ATTR keyword sides two-sided-long-edge", "ATTR keyword media iso_a5_148x210mm",
                       "ATTR collection media-col { MEMBER keyword media-source by-pass-tray }",
                       "ATTR keyword client-own-setting anything"},
                      {"STATUS successful-ok"}, &report))
      << report;

  // The web form: the browser keeps a number box within its range, a
  // hand-made request does not.
  const kvtest::HttpReply form = kvtest::HttpGet(server.port(), "/sample/printing");
  ASSERT_EQ(form.status, 200);
  const kvtest::HttpReply posted =
      kvtest::HttpPostForm(server.port(), "/sample/printing",
                           DefaultsForm(kvtest::FormField(form.body, "session"), "brightness=99&color-matching=vivid"),
                           form.cookie);
  EXPECT_NE(posted.body.find("Bad printer defaults."), std::string::npos) << posted.body;
  EXPECT_TRUE(DefaultsAre(server, unchanged));
  EXPECT_EQ(kvtest::ReadFile(server.StatePath()).find("brightness-default 99"), std::string::npos);
  EXPECT_NE(server.LogText().find("The defaults are not changed: brightness-default is a number from -20 to 20."),
            std::string::npos);
}

// Loopback clients are administrators; another machine needs the password
// or the PAM service, and with neither set is refused every change from
// the web pages (as over IPP), even with a valid form.
TEST(Settings, WebChangesFromAnotherMachineAreRefusedWithoutAPassword)
{
  const kvtest::PrivateNetwork network;  // "*" is every address of the test's own network only
  if (!network.Ready())
    GTEST_SKIP() << network.Problem();
  kvtest::AppServerOptions options;
  options.serverOptions = {"listen-hostname=*"};
  AppServer server(options);
  ASSERT_TRUE(server.Start()) << server.Problem();
  server.AddPrinter("sample");
  const std::string remote = kvtest::PrivateNetwork::kAddress;
  // The printer's page is open to all: its forms' session is valid for the
  // address it was asked by.
  const kvtest::HttpReply page = kvtest::HttpGet(server.port(), "/sample/", "", remote);
  ASSERT_EQ(page.status, 200);
  const std::string session = kvtest::FormField(page.body, "session");
  ASSERT_FALSE(session.empty());
  const struct {
    const char *path;
    std::string form;
    bool forbidden;  // PAPPL's answer to a page of the administration; a printer's page says the form is invalid
  } cases[] = {
      {"/sample/printing", DefaultsForm(session, "toner-save=on"), true},
      {"/sample/delete", "session=" + session, true},
      {"/addprinter", "session=" + session + "&printer_name=other&driver_name=korvane_sample&device_uri=file:///dev/null",
       true},
      {"/security", "session=" + session + "&new_password=Remote123&new_password2=Remote123", true},
      {"/config", "session=" + session + "&location=Elsewhere", true},
      {"/sample/", "session=" + session + "&action=pause-printer", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.path);
    const kvtest::HttpReply posted = kvtest::HttpPostForm(server.port(), c.path, c.form, page.cookie, remote);
    if (c.forbidden)
      EXPECT_EQ(posted.status, 403) << posted.body;
    else
      EXPECT_NE(posted.body.find("Invalid form submission."), std::string::npos) << posted.body;
  }
  // Nothing changed: no password (the page opens without one), the printer
  // there with its defaults and running, no other printer, no location.
  const kvtest::HttpReply defaults = kvtest::HttpGet(server.port(), "/sample/printing");
  EXPECT_NE(defaults.body.find("<th>Toner save:</th>"), std::string::npos) << defaults.body;
  EXPECT_TRUE(DefaultsAre(server, {"EXPECT toner-save-default WITH-VALUE false", "EXPECT printer-state WITH-VALUE 3"}));
  EXPECT_NE(kvtest::HttpGet(server.port(), "/other/").status, 200);
  EXPECT_EQ(kvtest::HttpGet(server.port(), "/").body.find("Elsewhere"), std::string::npos);
  EXPECT_NE(server.LogText().find("Refused administration from " + remote + ":"), std::string::npos)
      << server.LogText();

  // The same form from loopback is taken.
  const kvtest::HttpReply local = kvtest::HttpGet(server.port(), "/sample/");
  kvtest::HttpPostForm(server.port(), "/sample/", "session=" + kvtest::FormField(local.body, "session") +
                                                      "&action=pause-printer", local.cookie);
  EXPECT_TRUE(DefaultsAre(server, {"EXPECT printer-state WITH-VALUE 5"}));
}

// A user and a group the user is a member of besides the user's own
// primary group; nullopt when this machine has none.
std::optional<std::pair<std::string, std::string>> SupplementaryMember()
{
  std::optional<std::pair<std::string, std::string>> found;
  setgrent();
  while (const group *entry = getgrent()) {
    for (char **member = entry->gr_mem; member != nullptr && *member != nullptr && !found; ++member) {
      const passwd *user = getpwnam(*member);
      if (user != nullptr && user->pw_gid != entry->gr_gid && std::string(*member) != "nobody")
        found.emplace(*member, entry->gr_name);
    }
    if (found)
      break;
  }
  endgrent();
  return found;
}

// A PAM service that admits every user, in /etc/pam.d while the test runs.
class PermitAllPamService {
 public:
  PermitAllPamService() : name_("kvtest-printer-app-" + std::to_string(getpid())), path_("/etc/pam.d/" + name_)
  {
    kvtest::WriteFile(path_, "auth required pam_permit.so\naccount required pam_permit.so\n");
  }
  ~PermitAllPamService() { std::filesystem::remove(path_); }
  PermitAllPamService(const PermitAllPamService &) = delete;
  PermitAllPamService &operator=(const PermitAllPamService &) = delete;
  const std::string &name() const { return name_; }

 private:
  std::string name_, path_;
};

// With a PAM service and an admin group, the group's members administer
// (PAPPL 1.3.1 alone admits only those whose primary group it is) and
// nobody else does.
TEST(Settings, AdminGroupAdmitsItsMembersThroughPam)
{
  if (geteuid() != 0)
    GTEST_SKIP() << "a PAM service of the test's own needs root";
  const auto member = SupplementaryMember();
  if (!member)
    GTEST_SKIP() << "no user here is a member of a group other than its own";
  const PermitAllPamService pam;
  kvtest::AppServerOptions options;
  options.serverOptions = {"auth-service=" + pam.name(), "admin-group=" + member->second};
  AppServer server(options);
  ASSERT_TRUE(server.Start()) << server.Problem();
  server.AddPrinter("sample");
  const struct {
    std::string user;  // empty: no credentials
    const char *status;
  } cases[] = {{member->first, "200"}, {"nobody", "403"}, {"", "401"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.user);
    std::vector<std::string> curl = {"/usr/bin/curl", "-s", "-o", "/dev/null", "-w", "%{http_code}",
                                     "--noproxy", "*", "http://127.0.0.1:" + std::to_string(server.port()) +
                                     "/sample/printing"};
    if (!c.user.empty())
      curl.insert(curl.begin() + 1, {"-u", c.user + ":any password"});
    EXPECT_EQ(kvtest::RunProcess(curl).out, c.status);
  }
}

// The printing defaults page shows each setting in words and its form
// changes the printer's defaults.
TEST(Settings, WebPageShowsTheSettingsInWordsAndChangesThem)
{
  AppServer server;
  ASSERT_TRUE(server.Start()) << server.Problem();
  server.AddPrinter("sample");
  const kvtest::HttpReply form = kvtest::HttpGet(server.port(), "/sample/printing");
  ASSERT_EQ(form.status, 200);
  for (const char *label : {"<th>Toner save:</th>", "<th>Skip blank pages:</th>", "<th>Color matching:</th>",
                            "<th>Improve output:</th>", "<th>Brightness:</th>", "<th>Red:</th>",
                            "<th>Compress jobs on all cores:</th>", ">Reduce paper curl<", ">Vivid<",
                            ">Upper bin<", "min=\"-20\" max=\"20\""})
    EXPECT_NE(form.body.find(label), std::string::npos) << label;
  for (const char *name : {"<th>toner-save:", "<th>color-matching:", "<th>red-balance:"})
    EXPECT_EQ(form.body.find(name), std::string::npos) << name;

  const kvtest::HttpReply posted = kvtest::HttpPostForm(
      server.port(), "/sample/printing",
      DefaultsForm(kvtest::FormField(form.body, "session"), "toner-save=on&brightness=-3&color-matching=none"),
      form.cookie);
  EXPECT_NE(posted.body.find("Changes saved."), std::string::npos) << posted.body;
  EXPECT_TRUE(DefaultsAre(server, {"EXPECT toner-save-default WITH-VALUE true",
                                   "EXPECT brightness-default WITH-VALUE -3",
                                   "EXPECT color-matching-default WITH-VALUE none"}));
}

// A job takes its own value, else the printer's default (PAPPL 1.3.1 gives
// a job no vendor default of the printer), else the rc file's.
TEST(Settings, JobTakesItsOwnValueThenThePrintersDefault)
{
  AppServer server;
  ASSERT_TRUE(server.Start()) << server.Problem();
  const std::string device = server.AddPrinter("sample");
  const std::string page = MakePage(server);
  std::string report;
  ASSERT_TRUE(Request(server, "Set-Printer-Attributes",
                      {"GROUP printer-attributes-tag", "ATTR boolean toner-save-default true",
                       "ATTR integer brightness-default 4", "ATTR keyword color-matching-default vivid"},
                      {"STATUS successful-ok"}, &report))
      << report;

  const std::string byDefault = Inspect(server, PrintJob(server, device, page, {}));
  // PAPPL hands a job without a source the first tray with its size; the
  // printer's default, automatic, is what the CUPS filter sends too.
  for (const char *line : {"toner saving:     on", "@PJL SET BRIGHTNESS=4", "@PJL SET COLORMODE=VIVID",
                           "@PJL SET CONTRAST=0", "@PJL SET SOURCETRAY=AUTO"})
    EXPECT_NE(byDefault.find(line), std::string::npos) << line << "\n" << byDefault;
  EXPECT_EQ(byDefault.find("@PJL SET OUTBIN="), std::string::npos) << byDefault;

  const std::string own =
      Inspect(server, PrintJob(server, device, page,
                               {"ATTR boolean toner-save false", "ATTR integer brightness -2",
                                "ATTR integer contrast 6", "ATTR keyword output-bin upper",
                                "ATTR collection media-col { MEMBER collection media-size { MEMBER integer "
                                "x-dimension 21000 MEMBER integer y-dimension 29700 } MEMBER keyword media-source "
                                "tray-2 }"}));
  for (const char *line : {"toner saving:     off", "@PJL SET BRIGHTNESS=-2", "@PJL SET CONTRAST=6",
                           "@PJL SET COLORMODE=VIVID", "@PJL SET OUTBIN=", "@PJL SET SOURCETRAY=TRAY2"})
    EXPECT_NE(own.find(line), std::string::npos) << line << "\n" << own;
}

// The PIN of a held job reaches the printer and nothing else: not the log
// (at debug level PAPPL logs each request's attributes), not Get-Jobs.
TEST(Settings, PinReachesThePrinterAndIsShownNowhere)
{
  AppServer server;
  ASSERT_TRUE(server.Start()) << server.Problem();
  const std::string device = server.AddPrinter("sample");
  const std::string page = MakePage(server);
  const std::size_t before = kvtest::ReadFile(device).size();
  std::string report;
  ASSERT_TRUE(Request(server, "Print-Job",
                      {"ATTR mimeMediaType document-format image/pwg-raster", "ATTR octetString job-password 4711",
                       "FILE " + page},
                      {"STATUS successful-ok"}, &report))
      << report;
  EXPECT_TRUE(JobsFinished(server));
  const std::string stream = kvtest::ReadFile(device).substr(before);
  EXPECT_NE(stream.find("@PJL SET HOLD=STORE"), std::string::npos);
  EXPECT_NE(stream.find("@PJL SET HOLDKEY=4711"), std::string::npos);

  ASSERT_TRUE(Request(server, "Get-Jobs",
                      {"ATTR keyword which-jobs all", "ATTR keyword requested-attributes all"},
                      {"STATUS successful-ok"}, &report));
  EXPECT_EQ(report.find("4711"), std::string::npos) << report;
  EXPECT_EQ(server.LogText().find("4711"), std::string::npos);
  EXPECT_NE(server.LogText().find("job-password=(not shown)"), std::string::npos);
}

}  // namespace
