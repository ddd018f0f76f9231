//
// rasterfilter's setup failures, run on the real binary: the exact message on
// standard error, the exit status, and nothing on standard output.
//
#include <gtest/gtest.h>

#include <functional>

#include "test_support.h"

namespace {

using kvtest::EnvChange;

// A model root with the sample model, a small paperinf file and an rc file.
struct SetupFixture {
  // Declared first because members are initialised in declaration order, and the paths below are
  // built from root.
  kvtest::TempDir root;
  std::string inf = root / "Sample/inf";
  std::string paperinf = root / "paperinf";
  std::string rc = root / "kvSamplerc";
  std::string page = root / "page.ppm";

  // Writes files that the options from Normal can use unchanged, so a failure case only has to
  // spoil the one thing it is about.
  SetupFixture()
  {
    kvtest::InstallSampleModel(root.path());
    // The header line has four words. The cases that replace this file keep four ("a b c d") when
    // a later check is meant to fail, since three words already end in status 6.
    kvtest::WriteFile(paperinf, "PAPERINF test 600 DPI\nA4: 8 4\nLetter: 9 5\n");
    // This PageSize is why the expected messages name A4, and why files listing only Letter count
    // as lacking the page size.
    kvtest::WriteFile(rc, "[Sample]\nPageSize=A4\n");
    // Empty, but it exists: a case that names it as input gets past the "cannot open file" error
    // and reaches the one under test.
    kvtest::WriteFile(page, "");
  }
  std::vector<EnvChange> Env() const { return {{"KV_PRINTERS_DIR", root.path()}, {"TMPDIR", root.path()}}; }
};

struct FailureCase {
  const char *name;
  // Called for every case without a check, and an empty std::function would throw, so a case with
  // nothing to change passes NoChange.
  std::function<void(SetupFixture &)> prepare;  // changes files before the run
  std::function<std::vector<std::string>(SetupFixture &)> args;
  int status;
  // A function rather than a string, because many messages contain paths that are known only once
  // the case's own fixture exists.
  std::function<std::string(SetupFixture &)> message;
};

// Complete options with no input file name. Cases that use it fail through what prepare did to the
// files, not through the command line.
std::vector<std::string> Normal(SetupFixture &f)
{
  return {"-pi", f.paperinf, "-rc", f.rc};
}

auto Fixed(std::string text)
{
  // The text is captured by copy, as the returned lambda outlives the parameter.
  return [text](SetupFixture &) { return text; };
}

void NoChange(SetupFixture &) {}

TEST(FilterSetup, EveryFailureGivesItsMessageAndStatusAndNoOutput)
{
  const std::string badOption = "Error: invalid option !!\n";
  // The last two cases expect nothing on standard error, so only the status tells them apart: 13
  // for ImagingArea, 14 for PaperDimension.
  const FailureCase cases[] = {
      {"no argument", NoChange, [](SetupFixture &) { return std::vector<std::string>{}; }, 2,
       Fixed(badOption)},
      {"second input file", NoChange,
       [](SetupFixture &f) { return std::vector<std::string>{f.page, "-pi", f.paperinf, f.page, "-rc", f.rc}; },
       2, [](SetupFixture &f) { return "Error: " + f.page + " :invalid option !!\n"; }},
      {"input file missing, reported before the rc file", NoChange,
       [](SetupFixture &f) { return std::vector<std::string>{"-rc", "/nonexistent/rc", f.root / "none.ppm"}; },
       1, [](SetupFixture &f) { return "Error: " + (f.root / "none.ppm") + " :cannot open file !!\n"; }},
      {"-rc missing", NoChange,
       [](SetupFixture &f) { return std::vector<std::string>{"-pi", f.paperinf, f.page}; }, 2,
       Fixed(badOption)},
      {"-pi missing", NoChange,
       [](SetupFixture &f) { return std::vector<std::string>{"-rc", f.rc}; }, 2, Fixed(badOption)},
      {"-pi last", NoChange,
       [](SetupFixture &f) { return std::vector<std::string>{"-rc", f.rc, "-pi"}; }, 2, Fixed(badOption)},
      {"-rc then -pi: -pi is the rc path, the next word the input", NoChange,
       [](SetupFixture &f) { return std::vector<std::string>{"-rc", "-pi", f.page}; }, 2, Fixed(badOption)},
      {"upper-case option is an input file name", NoChange,
       [](SetupFixture &f) { return std::vector<std::string>{"-PI", f.paperinf, "-rc", f.rc}; }, 1,
       Fixed("Error: -PI :cannot open file !!\n")},
      {"rc file missing", NoChange,
       [](SetupFixture &f) { return std::vector<std::string>{"-pi", f.paperinf, "-rc", f.root / "absent"}; },
       1, [](SetupFixture &f) { return "Error: " + (f.root / "absent") + " :cannot open file !!\n"; }},
      {"rc key line before the section", [](SetupFixture &f) { kvtest::WriteFile(f.rc, "Copies=2\n[Sample]\n"); },
       Normal, 5, Fixed("Error: invalid printer name at rc-file !!\n")},
      {"paperinf missing", [](SetupFixture &f) { std::remove(f.paperinf.c_str()); }, Normal, 1,
       [](SetupFixture &f) { return "Error: " + f.paperinf + " :cannot open file !!\n"; }},
      {"paperinf with three header words", [](SetupFixture &f) { kvtest::WriteFile(f.paperinf, "a b c"); },
       Normal, 6, Fixed("Error: A4 :invalid format found in paperinf !!\n")},
      {"endless paperinf: read as a stream, within the word limits", NoChange,
       [](SetupFixture &f) { return std::vector<std::string>{"-pi", "/dev/zero", "-rc", f.rc}; }, 6,
       Fixed("Error: A4 :invalid format found in paperinf !!\n")},
      {"paperinf without the page size",
       [](SetupFixture &f) { kvtest::WriteFile(f.paperinf, "a b c d\nLetter: 9 5\n"); }, Normal, 7,
       Fixed("Error: A4: paper info not found in paperinf !!\n")},
      {"paperinf entry of zero width",
       [](SetupFixture &f) { kvtest::WriteFile(f.paperinf, "a b c d\nA4: 0 5\n"); }, Normal, 6,
       Fixed("Error: A4 :invalid format found in paperinf !!\n")},
      {"ImagingArea missing", [](SetupFixture &f) { std::remove((f.inf + "/ImagingArea").c_str()); }, Normal, 1,
       [](SetupFixture &f) { return "Error: " + f.inf + "/ImagingArea :cannot open file !!\n"; }},
      {"PaperDimension missing", [](SetupFixture &f) { std::remove((f.inf + "/PaperDimension").c_str()); },
       Normal, 1, [](SetupFixture &f) { return "Error: " + f.inf + "/PaperDimension :cannot open file !!\n"; }},
      {"neither model file has the page size",
       [](SetupFixture &f) {
         // Both files must lose A4 for this case. The paperinf file still lists it ("A4: 8 4"),
         // yet the expected message is the one that names paperinf.
         kvtest::WriteFile(f.inf + "/ImagingArea", "Letter:\t1\t2\t3\t4\n");
         kvtest::WriteFile(f.inf + "/PaperDimension", "Letter:\t612\t792\n");
       },
       Normal, 7, Fixed("Error: A4: paper info not found in paperinf !!\n")},
      {"ImagingArea entry with three numbers",
       [](SetupFixture &f) { kvtest::WriteFile(f.inf + "/ImagingArea", "A4:\t1\t2\t3\n"); }, Normal, 13,
       Fixed("")},
      {"PaperDimension entry with one number",
       [](SetupFixture &f) { kvtest::WriteFile(f.inf + "/PaperDimension", "A4:\t595\n"); }, Normal, 14,
       Fixed("")},
  };
  for (const FailureCase &c : cases) {
    SCOPED_TRACE(c.name);
    // A new fixture for each case, so files removed or overwritten by one case are whole again for
    // the next.
    SetupFixture fixture;
    c.prepare(fixture);
    std::vector<std::string> argv{RASTERFILTER_BIN};
    for (const std::string &arg : c.args(fixture))
      argv.push_back(arg);
    const kvtest::ProcessResult result = kvtest::RunProcess(argv, "", fixture.Env());
    EXPECT_EQ(result.exitCode, c.status);
    // The whole of standard error is compared, so an extra line or a missing newline fails too.
    EXPECT_EQ(result.err, c.message(fixture));
    EXPECT_EQ(result.out, "");
  }
}

TEST(FilterSetup, ACompleteSetupWritesNothingBeforeTheFirstPage)
{
  SetupFixture fixture;
  kvtest::WriteFile(fixture.rc, "[Sample]\nPageSize=Letter\nCopies=3\n");
  // The option -rc is given twice and the later one has to win: if "/unused" were opened instead,
  // its "cannot open file" message would trip the check for "Error:" below.
  const kvtest::ProcessResult result =
      kvtest::RunProcess({RASTERFILTER_BIN, "-rc", "/unused", "-pi", fixture.paperinf, "-rc", fixture.rc},
                         "", fixture.Env());
  EXPECT_EQ(result.out, "");
  // Other text on standard error is allowed here, and is printed if the check fails.
  EXPECT_EQ(result.err.find("Error:"), std::string::npos) << result.err;
  // The exact status is left open; only -1 is refused.
  EXPECT_NE(result.exitCode, -1);
}

}  // namespace
