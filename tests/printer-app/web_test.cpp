//
// The printer application's web pages in headless Chromium, as a person
// uses them: the printer's settings shown in words with their ranges, a
// change made in the browser's form reaching the next job's printer stream
// and surviving a restart, values outside their range refused, and the
// password that guards the pages. The real server on a loopback port
// (app_server.h) with printers writing to files; the streams read back
// with kvinspect.
//
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app_server.h"
#include "jobs_support.h"
#include "test_support.h"
#include "web_support.h"

namespace {

namespace fs = std::filesystem;
using webtest::WebPage;

constexpr int kCompleted = 9;
constexpr const char *kSaved = "Changes saved.";

// A model root with the Sample model and "Lite", a copy whose capability
// file offers neither toner saving nor brightness.
std::string MakeModelRoot(const std::string &root)
{
  fs::permissions(root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  kvtest::InstallSampleModel(root);
  const fs::path lite = fs::path(root) / "Lite" / "inf";
  fs::create_directories(lite.parent_path());
  fs::copy(kvtest::SampleModelDir() + "/inf", lite);
  fs::rename(lite / "kvSamplerc", lite / "kvLiterc");
  fs::rename(lite / "kvSamplefunc", lite / "kvLitefunc");
  std::string rc = kvtest::ReadFile(lite / "kvLiterc");
  rc.replace(rc.find("[Sample]"), 8, "[Lite]");
  kvtest::WriteFile(lite / "kvLiterc", rc);
  std::string offered = kvtest::ReadFile(lite / "kvLitefunc");
  offered = std::regex_replace(offered, std::regex("(^|\n)(TonerSaveMode|Brightness)=[^\n]*"), "");
  kvtest::WriteFile(lite / "kvLitefunc", offered);
  return root;
}

kvtest::AppServerOptions ServerOptions(const std::string &modelRoot)
{
  kvtest::AppServerOptions options;
  options.modelRoot = MakeModelRoot(modelRoot);
  return options;
}

// An attribute's name or keyword where a person should read words:
// "toner-save", "media", "two-sided-long-edge".
bool LooksLikeAKeyword(const std::string &text)
{
  static const std::regex kKeyword("[a-z0-9]+([-_.][a-z0-9]+)*");
  return std::regex_match(text, kKeyword);
}

// Every row of the page's form is headed by words, every choice reads as
// words, and the page's text names no attribute: what is not, one line each.
std::vector<std::string> NotInWords(const WebPage &page)
{
  std::vector<std::string> problems;
  if (page.controls.empty())
    problems.push_back("no settings on the page: " + page.text);
  for (const webtest::FormControl &control : page.controls) {
    if (control.label.empty() || control.label == control.name || LooksLikeAKeyword(control.label))
      problems.push_back(control.name + " is headed \"" + control.label + "\"");
    for (const webtest::Choice &choice : control.choices) {
      // A number's words are its picture's (orientation).
      if (LooksLikeAKeyword(choice.value) && (choice.text.empty() || LooksLikeAKeyword(choice.text)))
        problems.push_back(control.name + "=" + choice.value + " reads \"" + choice.text + "\"");
    }
    const std::regex named("(^|[^A-Za-z0-9-])" + control.name + "([^A-Za-z0-9-]|$)");
    if (std::regex_search(page.text, named))
      problems.push_back("the page's text shows " + control.name);
  }
  return problems;
}

class Web : public ::testing::Test {
 protected:
  void SetUp() override
  {
    ASSERT_TRUE(server_.Start()) << server_.Problem();
    device_ = server_.AddPrinter("sample");
  }

  void TearDown() override
  {
    // No browser is left running, the server still answers, and the jobs
    // left nothing in its spool.
    EXPECT_EQ(webtest::ProcessesNaming(browsers_), std::vector<pid_t>{});
    if (server_.Running()) {
      EXPECT_TRUE(jobstest::IppClient(server_.port()).Answers("sample"));
      EXPECT_EQ(webtest::SpoolLeftovers(server_.SpoolDirectory()), std::vector<std::string>{});
      EXPECT_EQ(server_.Stop(), 0) << server_.OutputText();
    }
  }

  // A browser of its own (its own profile and cookies), in the scratch folder.
  webtest::Browser NewBrowser(const std::string &name, const std::string &language = "en-US") const
  {
    return webtest::Browser(browsers_ + "/" + name, language);
  }

  // Prints a one-page PDF that asks for nothing, so every setting is the
  // printer's default; the PJL settings of its stream, which must be
  // well-formed.
  std::map<std::string, std::string> PrintWithDefaults(const std::string &printer, const std::string &device)
  {
    fs::resize_file(device, 0);
    if (pdf_.empty())
      pdf_ = jobstest::Render(jobstest::PostScriptPages(1), "pdfwrite", 72);
    jobstest::IppClient client(server_.port());
    std::string why;
    const std::optional<int> job = client.Print(jobstest::Job(printer, "application/pdf"), pdf_, why);
    EXPECT_TRUE(job) << why;
    if (!job)
      return {};
    EXPECT_EQ(client.WaitForEnd(printer, *job), kCompleted) << server_.LogText();
    const std::string stream = kvtest::ReadFile(device);
    const jobstest::Inspection check = jobstest::Inspect(stream, true);
    EXPECT_EQ(check.exitCode, 0) << check.report;
    EXPECT_NE(check.report.find("well-formed, 1 page"), std::string::npos) << check.report;
    return webtest::PjlSettings(jobstest::PjlHeader(stream));
  }

  kvtest::TempDir models_;
  kvtest::AppServer server_{ServerOptions(models_.path())};
  std::string browsers_ = server_.Scratch() + "/browsers";
  std::string device_;
  std::string pdf_;
};

TEST_F(Web, SettingsPagesShowTheModelsSettingsInWords)
{
  webtest::Browser browser = NewBrowser("person");
  std::optional<WebPage> printing = browser.Open(server_.port(), "/sample/printing");
  ASSERT_TRUE(printing) << browser.Problem();
  EXPECT_EQ(NotInWords(*printing), std::vector<std::string>{}) << printing->url;

  // Every setting the model offers that IPP has no name for, with the
  // control that fits it and the model's range. A control without choices
  // (a text box) would mean nothing to a person.
  struct Row {
    std::string name, type, label, min, max;
  };
  const std::vector<Row> rows = {
      {"toner-save", "checkbox", "Toner save", "", ""},
      {"skip-blank-pages", "checkbox", "Skip blank pages", "", ""},
      {"improve-gray", "checkbox", "Improve gray", "", ""},
      {"enhance-black", "checkbox", "Enhance black", "", ""},
      {"parallel-compression", "checkbox", "", "", ""},
      {"improve-output", "select-one", "Improve output", "", ""},
      {"color-matching", "select-one", "Color matching", "", ""},
      {"brightness", "number", "Brightness", "-20", "20"},
      {"contrast", "number", "Contrast", "-20", "20"},
      {"red-balance", "number", "", "-20", "20"},
      {"green-balance", "number", "", "-20", "20"},
      {"blue-balance", "number", "", "-20", "20"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    const webtest::FormControl *control = printing->Control(row.name);
    ASSERT_NE(control, nullptr) << printing->text;
    EXPECT_EQ(control->type, row.type);
    if (!row.label.empty()) {
      EXPECT_EQ(control->label, row.label);
    }
    EXPECT_EQ(control->min, row.min);
    EXPECT_EQ(control->max, row.max);
  }
  for (const webtest::FormControl &control : printing->controls)
    EXPECT_NE(control.type, "text") << control.name << " is a bare text box";
  // The keyword settings' choices, in the model's order.
  const auto values = [](const webtest::FormControl *control) {
    std::vector<std::string> found;
    for (const webtest::Choice &choice : control != nullptr ? control->choices : std::vector<webtest::Choice>{})
      found.push_back(choice.value);
    return found;
  };
  EXPECT_EQ(values(printing->Control("color-matching")), (std::vector<std::string>{"auto", "normal", "vivid", "none"}));
  EXPECT_EQ(values(printing->Control("improve-output")),
            (std::vector<std::string>{"off", "reduce-paper-curl", "improve-toner-fixing"}));

  // The media ready in each source: every size and type the printer
  // offers, in words.
  std::vector<std::string> offeredSizes;
  std::istringstream listed(webtest::PrinterAttribute(server_.port(), "sample", "media-supported"));
  for (std::string name; std::getline(listed, name, ',');)
    offeredSizes.push_back(name);
  ASSERT_GT(offeredSizes.size(), 20u);
  std::optional<WebPage> media = browser.Open(server_.port(), "/sample/media");
  ASSERT_TRUE(media) << browser.Problem();
  EXPECT_EQ(NotInWords(*media), std::vector<std::string>{}) << media->url;
  for (const char *source : {"ready0", "ready1", "ready2"}) {
    SCOPED_TRACE(source);
    const webtest::FormControl *size = media->Control(std::string(source) + "-size");
    const webtest::FormControl *type = media->Control(std::string(source) + "-type");
    ASSERT_NE(size, nullptr) << media->text;
    ASSERT_NE(type, nullptr) << media->text;
    EXPECT_EQ(values(type), (std::vector<std::string>{"stationery", "stationery-lightweight", "stationery-heavyweight",
                                                      "cardstock", "bond", "stationery-recycled", "envelope",
                                                      "envelope-lightweight", "envelope-heavyweight", "postcard",
                                                      "labels", "stationery-coated"}));
    const std::vector<std::string> sizes = values(size);
    for (const std::string &paper : offeredSizes)
      EXPECT_NE(std::find(sizes.begin(), sizes.end(), paper), sizes.end()) << paper << " cannot be loaded";
  }

  // A model that offers fewer settings shows fewer: nothing for toner
  // saving or brightness where its capability file has no such row.
  server_.AddPrinter("lite", "korvane_lite");
  std::optional<WebPage> lite = browser.Open(server_.port(), "/lite/printing");
  ASSERT_TRUE(lite) << browser.Problem();
  EXPECT_EQ(NotInWords(*lite), std::vector<std::string>{}) << lite->url;
  EXPECT_EQ(lite->Control("toner-save"), nullptr);
  EXPECT_EQ(lite->Control("brightness"), nullptr);
  EXPECT_NE(lite->Control("contrast"), nullptr) << lite->text;
  EXPECT_EQ(lite->text.find("Toner save"), std::string::npos) << lite->text;
}

// A browser set to another language still shows words: PAPPL's own, or
// the application's (in English where there is no translation).
TEST_F(Web, SettingsPageInTheBrowsersLanguageShowsNoAttributeNames)
{
  for (const char *language : {"de", "nl"}) {
    SCOPED_TRACE(language);
    webtest::Browser browser = NewBrowser(std::string("person-") + language, language);
    for (const char *path : {"/sample/printing", "/sample/media"}) {
      std::optional<WebPage> page = browser.Open(server_.port(), path);
      ASSERT_TRUE(page) << browser.Problem();
      EXPECT_EQ(NotInWords(*page), std::vector<std::string>{}) << page->url;
    }
  }
}

TEST_F(Web, FormChangeReachesTheNextJobAndSurvivesARestart)
{
  // Each change as a person makes it, and the PJL line it sets in the
  // printer stream. Tray 2 gets A5 heavyweight paper and becomes the
  // default source.
  struct Change {
    std::string page, control, value, pjl, pjlValue;
  };
  const std::vector<Change> changes = {
      {"/sample/media", "ready1-size", "iso_a5_148x210mm", "PAPER", "A5"},
      {"/sample/media", "ready1-type", "stationery-heavyweight", "MEDIATYPE", "THICK"},
      {"/sample/printing", "media-source", "tray-2", "SOURCETRAY", "TRAY2"},
      {"/sample/printing", "toner-save", "on", "ECONOMODE", "ON"},
      {"/sample/printing", "color-matching", "normal", "COLORMODE", "NORMAL"},
      {"/sample/printing", "brightness", "7", "BRIGHTNESS", "7"},
      {"/sample/printing", "sides", "two-sided-long-edge", "DUPLEX", "ON"},
      {"/sample/printing", "print-color-mode", "monochrome", "RENDERMODE", "GRAYSCALE"},
      {"/sample/printing", "print-quality", "normal", "APTMODE", "OFF"},
      {"/sample/printing", "output-bin", "upper", "OUTBIN", "UPPER"},
  };
  // The model's own defaults are something else, on the page and in a job.
  webtest::Browser browser = NewBrowser("person");
  const std::map<std::string, std::string> before = PrintWithDefaults("sample", device_);
  std::map<std::string, std::vector<std::string>> steps;
  for (const Change &change : changes) {
    steps[change.page].push_back(change.control + "=" + change.value);
    EXPECT_NE(before.count(change.pjl) != 0 ? before.at(change.pjl) : "", change.pjlValue) << change.pjl;
  }
  for (auto &[path, pageSteps] : steps) {
    std::optional<WebPage> shown = browser.Open(server_.port(), path);
    ASSERT_TRUE(shown) << browser.Problem();
    for (const Change &change : changes) {
      if (change.page == path) {
        EXPECT_NE(shown->Value(change.control), change.value) << change.control;
      }
    }
    pageSteps.push_back("submit");
    std::optional<WebPage> saved = browser.Open(server_.port(), path, pageSteps);
    ASSERT_TRUE(saved) << browser.Problem();
    EXPECT_EQ(saved->Banners(), kSaved) << path;
  }

  // The page shows them, the next job has them; after a restart both again.
  for (const char *when : {"saved", "after a restart"}) {
    SCOPED_TRACE(when);
    std::map<std::string, WebPage> pages;
    for (const auto &[path, pageSteps] : steps) {
      std::optional<WebPage> page = browser.Open(server_.port(), path);
      ASSERT_TRUE(page) << browser.Problem();
      pages[path] = *page;
    }
    const std::map<std::string, std::string> after = PrintWithDefaults("sample", device_);
    for (const Change &change : changes) {
      EXPECT_EQ(pages[change.page].Value(change.control), change.value) << change.control;
      EXPECT_EQ(after.count(change.pjl) != 0 ? after.at(change.pjl) : "(none)", change.pjlValue) << change.pjl;
    }
    if (std::string(when) == "saved") {
      ASSERT_EQ(server_.Stop(), 0) << server_.OutputText();
      ASSERT_TRUE(server_.Start()) << server_.Problem();
    }
  }
}

TEST_F(Web, ValueOutOfItsRangeIsRefusedWithAMessageAndNotStored)
{
  // What the printer has before, and keeps.
  const std::map<std::string, std::string> kept = {
      {"brightness", "0"}, {"contrast", "0"}, {"red-balance", "0"},
      {"toner-save", "false"}, {"color-matching", "auto"}, {"improve-output", "off"}};
  const auto expectKept = [&] {
    for (const auto &[name, value] : kept)
      EXPECT_EQ(webtest::PrinterDefault(server_.port(), "sample", name), value) << name;
  };
  expectKept();

  // Typed into the browser's form: the browser itself says what is wrong
  // and sends nothing.
  struct Typed {
    std::string control, value, limit;
  };
  const std::vector<Typed> typed = {{"brightness", "21", "20"}, {"contrast", "-21", "-20"}, {"red-balance", "99", "20"}};
  webtest::Browser browser = NewBrowser("person");
  for (const Typed &t : typed) {
    SCOPED_TRACE(t.control + "=" + t.value);
    std::optional<WebPage> page =
        browser.Open(server_.port(), "/sample/printing", {"toner-save=on", t.control + "=" + t.value, "submit"});
    ASSERT_TRUE(page) << browser.Problem();
    ASSERT_EQ(page->refused.size(), 1u) << page->Banners();
    EXPECT_EQ(page->refused[0].first, t.control);
    EXPECT_NE(page->refused[0].second.find(t.limit), std::string::npos) << page->refused[0].second;
    EXPECT_TRUE(page->banners.empty()) << page->Banners();
  }
  expectKept();

  // Sent by a client that does not check (an old browser, a script): the
  // server refuses the whole form with a message, and keeps every value,
  // also the valid one sent with it.
  const std::vector<std::string> forms = {"brightness=21", "brightness=-21", "contrast=1000", "red-balance=x",
                                          "color-matching=bogus", "improve-output=reduce"};
  const std::string session = kvtest::FormField(kvtest::HttpGet(server_.port(), "/sample/printing").body, "session");
  ASSERT_FALSE(session.empty());
  static const std::regex kBanner("<div class=\"banner\">([^<]*)</div>");
  for (const std::string &form : forms) {
    SCOPED_TRACE(form);
    const kvtest::HttpReply reply =
        kvtest::HttpPostForm(server_.port(), "/sample/printing", "session=" + session + "&toner-save=on&" + form, "");
    EXPECT_EQ(reply.status, 200);
    std::smatch banner;
    ASSERT_TRUE(std::regex_search(reply.body, banner, kBanner)) << reply.body;
    EXPECT_NE(banner[1].str(), kSaved);
    EXPECT_FALSE(banner[1].str().empty());
    expectKept();
  }

  // The same over IPP: a client-error status with a message.
  const std::vector<webtest::DefaultValue> sets = {
      {webtest::DefaultValue::Kind::kInteger, "brightness-default", "", 21},
      {webtest::DefaultValue::Kind::kInteger, "contrast-default", "", -21},
      {webtest::DefaultValue::Kind::kKeyword, "color-matching-default", "bogus"},
  };
  for (const webtest::DefaultValue &set : sets) {
    SCOPED_TRACE(set.name);
    std::string message;
    const int status = webtest::SetPrinterDefault(server_.port(), "sample", set, message);
    EXPECT_GE(status, 0x400) << message;
    EXPECT_LT(status, 0x500) << message;
    EXPECT_FALSE(message.empty());
  }
  expectKept();
}

TEST_F(Web, PasswordSetOnTheSecurityPageGuardsChanges)
{
  const std::string password = "Kv-Secret-2468";
  webtest::Browser admin = NewBrowser("admin");
  std::optional<WebPage> security =
      admin.Open(server_.port(), "/security", {"new_password=" + password, "new_password2=" + password, "submit"});
  ASSERT_TRUE(security) << admin.Problem();
  ASSERT_EQ(security->Banners(), "Password changed.") << security->text;

  // Another person's browser is asked for it before the settings show.
  const auto isLogin = [](const WebPage &page) {
    return page.Control("password") != nullptr && page.Control("toner-save") == nullptr;
  };
  webtest::Browser visitor = NewBrowser("visitor");
  std::optional<WebPage> asked = visitor.Open(server_.port(), "/sample/printing");
  ASSERT_TRUE(asked) << visitor.Problem();
  EXPECT_TRUE(isLogin(*asked)) << "not asked: " << asked->title;

  // A wrong password lets nobody in, and a form sent without one changes
  // nothing.
  for (const char *wrong : {"Wrong-Guess-1357", ""}) {
    SCOPED_TRACE(std::string("password \"") + wrong + "\"");
    webtest::Browser guesser = NewBrowser(std::string("guesser") + (*wrong != '\0' ? "1" : "2"));
    guesser.TypePasswordWhenAsked(wrong);
    std::optional<WebPage> refused = guesser.Open(server_.port(), "/sample/printing");
    ASSERT_TRUE(refused) << guesser.Problem();
    EXPECT_TRUE(isLogin(*refused)) << "let in: " << refused->title;
  }
  const std::string session = kvtest::FormField(kvtest::HttpGet(server_.port(), "/sample/printing").body, "session");
  const kvtest::HttpReply unsigned_ =
      kvtest::HttpPostForm(server_.port(), "/sample/printing", "session=" + session + "&toner-save=on", "");
  EXPECT_EQ(unsigned_.body.find(kSaved), std::string::npos) << unsigned_.body;
  EXPECT_EQ(webtest::PrinterDefault(server_.port(), "sample", "toner-save"), "false");

  // With the password the change is made.
  webtest::Browser owner = NewBrowser("owner");
  owner.TypePasswordWhenAsked(password);
  std::optional<WebPage> changed = owner.Open(server_.port(), "/sample/printing", {"toner-save=on", "submit"});
  ASSERT_TRUE(changed) << owner.Problem();
  EXPECT_EQ(changed->Banners(), kSaved) << changed->text;
  EXPECT_EQ(webtest::PrinterDefault(server_.port(), "sample", "toner-save"), "true");
}

}  // namespace
