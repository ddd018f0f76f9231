//
// Debian's own IPP conformance tests (cups-ipp-utils) against a printer of
// the application: every test passes but those that fail on PAPPL 1.3.1
// itself, each named here with its reason.
//
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "app_server.h"

namespace {

using kvtest::AppServer;
using kvtest::ProcessResult;

const std::string kIpptoolFolder = "/usr/share/cups/ipptool";

// What fails on PAPPL 1.3.1 whatever the driver does: the test's name and
// the one expectation that fails there.
const std::map<std::string, std::string> kPapplsOwnFailures = {
    // A job held with job-hold-until is answered without job-state-reasons.
    {"Print-Job with job-hold-until", "EXPECTED: job-state-reasons"},
    // PAPPL has no page overrides and so no overrides-supported.
    {"PWG 5100.14 section 5.1/5.2 - Required Operations and Attributes", "EXPECTED: overrides-supported"},
};

void Ghostscript(const std::vector<std::string> &arguments, const std::string &input)
{
  std::vector<std::string> argv = {"/usr/bin/gs", "-q", "-dSAFER", "-dNOPAUSE", "-dBATCH"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  argv.push_back(input);
  const ProcessResult gs = kvtest::RunProcess(argv);
  if (gs.exitCode != 0)
    throw std::runtime_error("Ghostscript failed: " + gs.err);
}

// The test files beside the documents they name (Debian ships none): the
// 600-dpi 8-bit gray and sRGB rasters the printer takes, made by
// Ghostscript; every other raster the tests name is empty, as its tests
// are skipped for this printer (ipptool stops at a FILE it cannot read,
// skipped or not). The PDF, PostScript and JPEG documents of ipp-1.1.test
// too.
std::string MakeTestFolder(const AppServer &server)
{
  const std::string folder = server.Scratch() + "/ipptool";
  std::filesystem::create_directories(folder);
  for (const char *test : {"ipp-everywhere.test", "ipp-2.0.test", "ipp-1.1.test"})
    std::filesystem::copy_file(kIpptoolFolder + "/" + test, folder + "/" + test);
  const std::string page = folder + "/page.ps";
  kvtest::WriteFile(page, "%!PS\n/Helvetica findfont 36 scalefont setfont 72 500 moveto (Conformance) show\n"
                          "1 0 0 setrgbcolor 72 200 300 100 rectfill showpage\n");

  const std::regex fileLine(R"(^\s*FILE\s+(pwg-raster-samples-(\d+)dpi/([a-z0-9-]+)/(\S+)-(a4|letter|4x6)-\S+\.pwg))");
  std::istringstream everywhere(kvtest::ReadFile(kIpptoolFolder + "/ipp-everywhere.test"));
  std::set<std::string> made;
  for (std::string line; std::getline(everywhere, line);) {
    std::smatch match;
    if (!std::regex_search(line, match, fileLine) || !made.insert(match[1]).second)
      continue;
    const std::string path = folder + "/" + match[1].str();
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    const std::string type = match[3];
    if (match[2] != "600" || (type != "sgray-8" && type != "srgb-8")) {
      kvtest::WriteFile(path, "");
      continue;
    }
    const std::string size = match[5];
    std::vector<std::string> arguments = {"-sDEVICE=pwgraster", "-r600", "-dcupsBitsPerColor=8",
                                          type == "sgray-8" ? "-dcupsColorSpace=18" : "-dcupsColorSpace=19",
                                          "-sOutputFile=" + path};
    if (size == "4x6") {
      arguments.insert(arguments.end(), {"-dDEVICEWIDTHPOINTS=288", "-dDEVICEHEIGHTPOINTS=432", "-dFIXEDMEDIA"});
    } else {
      arguments.push_back("-sPAPERSIZE=" + size);
    }
    Ghostscript(arguments, page);
  }
  for (const char *size : {"a4", "letter"}) {
    Ghostscript({"-sDEVICE=pdfwrite", std::string("-sPAPERSIZE=") + size,
                 "-sOutputFile=" + folder + "/document-" + size + ".pdf"},
                page);
    std::filesystem::copy_file(page, folder + "/document-" + size + ".ps");
  }
  for (const char *device : {"jpeg", "jpeggray"}) {
    Ghostscript({std::string("-sDEVICE=") + device, "-r72", "-dDEVICEWIDTHPOINTS=288", "-dDEVICEHEIGHTPOINTS=432",
                 "-dFIXEDMEDIA",
                 "-sOutputFile=" + folder + (std::string(device) == "jpeg" ? "/color.jpg" : "/gray.jpg")},
                page);
  }
  return folder;
}

// The failures of an ipptool -t report: each failing test's name and the
// lines that say why.
std::map<std::string, std::vector<std::string>> Failures(const std::string &report)
{
  std::map<std::string, std::vector<std::string>> failures;
  std::istringstream lines(report);
  std::string failing;
  const std::regex result(R"(^    (\S.*\S)\s+\[(PASS|FAIL|SKIP|\d+)\]\s*$)");
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    if (std::regex_match(line, match, result)) {
      failing = match[2] == "FAIL" ? match[1].str() : "";
      if (!failing.empty())
        failures[failing];
    } else if (!failing.empty() && line.starts_with("        ") &&
               (line.find("EXPECTED") != std::string::npos || line.find("GOT") != std::string::npos ||
                line.find("Duplicate") != std::string::npos || line.find("Bad") != std::string::npos)) {
      failures[failing].push_back(line.substr(8));
    }
  }
  return failures;
}

// Every failure is one of PAPPL's own, failing on its own expectation only.
void ExpectOnlyPapplsOwnFailures(const std::string &report)
{
  for (const auto &[name, why] : Failures(report)) {
    const auto known = kPapplsOwnFailures.find(name);
    if (known == kPapplsOwnFailures.end()) {
      ADD_FAILURE() << "\"" << name << "\" fails:\n" << ::testing::PrintToString(why);
      continue;
    }
    for (const std::string &line : why)
      EXPECT_EQ(line, known->second) << name;
  }
}

// Runs one of Debian's tests against a printer of the Sample model.
void RunConformanceTest(const std::string &testFile)
{
  AppServer server;
  ASSERT_TRUE(server.Start()) << server.Problem();
  server.AddPrinter("sample");
  const std::string folder = MakeTestFolder(server);
  // ipp-1.1.test (included by both) prints the file named by -f.
  const ProcessResult result =
      server.Ipptool("sample", {"-tI", "-f", folder + "/document-a4.pdf"}, {folder + "/" + testFile}, 15 * 60 * 1000);
  ASSERT_FALSE(result.timedOut);
  EXPECT_NE(result.out.find("[PASS]"), std::string::npos) << result.out << result.err;
  EXPECT_EQ(result.err.find("cannot be read"), std::string::npos) << result.err;
  ExpectOnlyPapplsOwnFailures(result.out);
  if (testFile == "ipp-everywhere.test") {
    // The rasters this printer takes are printed, the others skipped.
    for (const char *printed : {"Print document-a4 @ 600dpi, sgray-8 ", "Print document-letter @ 600dpi, srgb-8, gzip",
                                "Print color.jpg-4x6 @ 600dpi, srgb-8, deflate"}) {
      const std::size_t at = result.out.find(printed);
      ASSERT_NE(at, std::string::npos) << printed;
      EXPECT_NE(result.out.substr(at, result.out.find('\n', at) - at).find("[PASS]"), std::string::npos)
          << printed;
    }
  }
  EXPECT_TRUE(server.Running());
  EXPECT_EQ(server.Stop(), 0) << server.OutputText();
}

TEST(Ipptool, IppEverywhereTestPassesButForPapplsOwnFailures)
{
  RunConformanceTest("ipp-everywhere.test");
}

TEST(Ipptool, Ipp20TestPassesButForPapplsOwnFailures)
{
  RunConformanceTest("ipp-2.0.test");
}

}  // namespace
