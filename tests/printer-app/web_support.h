//
// What the web page's tests and the CUPS client's tests need besides the
// server (app_server.h) and the jobs' helpers (jobs_support.h): headless
// Chromium at the application's pages as a person uses them
// (web_browser.py, driven over WebDriver), the printer's defaults over
// IPP, and the settings of a printer stream's PJL header.
//
//   webtest::Browser browser(server.Scratch() + "/browser");
//   std::optional<webtest::WebPage> page =
//       browser.Open(server.port(), "/sample/printing", {"toner-save=on", "submit"});
//   ASSERT_TRUE(page) << browser.Problem();
//   EXPECT_EQ(page->Value("toner-save"), "on");
//
#pragma once

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace webtest {

// --- the browser ---

struct Choice {
  std::string value;
  std::string text;  // what the person reads
  bool selected = false;
};

// A control of the page's form as the browser has it.
struct FormControl {
  std::string name;
  std::string type;   // checkbox, radio, select-one, number, text, password ...
  std::string label;  // the heading of its row, without the colon
  std::string value;  // a checkbox's is on or off, a radio group's the checked button's
  std::string min, max;
  std::vector<Choice> choices;  // of a select or a radio group
};

struct WebPage {
  std::string url;
  std::string title;
  std::vector<std::string> banners;  // the page's messages ("Changes saved.")
  std::vector<FormControl> controls;
  // Controls the browser's own checks refused when the form's button was
  // pressed, with the browser's message; the form was not sent.
  std::vector<std::pair<std::string, std::string>> refused;
  std::string text;  // the page as a person reads it

  const FormControl *Control(std::string_view name) const;
  std::string Value(std::string_view name) const;  // "" for a control the page does not have
  std::string Banners() const;                     // all of them, for messages
};

// One browser: its profile (and so its cookies) in `folder`, kept from one
// visit to the next, and its language. Each visit starts Chromium and ends
// it again.
class Browser {
 public:
  explicit Browser(std::string folder, std::string language = "en-US")
      : folder_(std::move(folder)), language_(std::move(language))
  {
  }
  // What the person types when a page asks for the password.
  void TypePasswordWhenAsked(std::string password) { password_ = std::move(password); }
  // Opens the page of the server on 127.0.0.1:port and takes the steps
  // (NAME=VALUE, submit: web_browser.py): the page it ends on, or nullopt
  // with Problem() when the browser failed.
  std::optional<WebPage> Open(int port, const std::string &path, const std::vector<std::string> &steps = {});
  const std::string &Problem() const { return problem_; }

 private:
  std::string folder_;
  std::string language_;
  std::optional<std::string> password_;
  std::string problem_;
};

// The processes whose command line names `folder`: a browser left running.
std::vector<pid_t> ProcessesNaming(const std::string &folder);

// What jobs left in the application's spool folder: everything but the
// models' PPDs (the application's) and PAPPL's records of the jobs it
// keeps (*.ipp).
std::vector<std::string> SpoolLeftovers(const std::string &spool);

// --- IPP ---

// A printer attribute's values as ipptool shows them ("true", "-3",
// "auto,normal,vivid"), "" when it has none.
std::string PrinterAttribute(int port, const std::string &printer, const std::string &name);
// The printer's NAME-default.
inline std::string PrinterDefault(int port, const std::string &printer, const std::string &name)
{
  return PrinterAttribute(port, printer, name + "-default");
}

// Set-Printer-Attributes of one boolean, integer or keyword default as a
// client sends it: the status, with the server's message in `message`.
struct DefaultValue {
  enum class Kind { kBoolean, kInteger, kKeyword };
  Kind kind;
  std::string name;  // toner-save-default
  std::string text;  // keyword
  int number = 0;    // integer, boolean (0/1)
};
int SetPrinterDefault(int port, const std::string &printer, const DefaultValue &value, std::string &message);

// --- printer streams ---

// The PJL header's settings, NAME -> VALUE of each "@PJL SET NAME=VALUE".
std::map<std::string, std::string> PjlSettings(const std::string &header);

}  // namespace webtest
