//
// kvprintconf run as installed: usage text, failures, rewrites, -rcfile.
//
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>

#include "tool_fixture.h"

namespace kvtool {
namespace {

// Everything after the program path line.
const char kUsageBody[] = R"( -md    : MediaType
   Plain     : Plain Paper
   Thin      : Thin Paper
   Thick     : Thick Paper
   Thicker   : Thicker Paper
   BOND      : Bond Paper
   Recycled  : Recycled Paper
   Env       : Envelopes
   EnvThin   : Env.Thin
   EnvThick  : Env.Thick
   PostCard  : PostCard
   Label     : Label
   Glossy    : Glossy Paper
 -pt    : PageSize
   A4        : A4
   Letter    : Letter
   Legal     : Legal
   Executive : Executive
   A5        : A5
   PRA5Rotated : PRA5Rotated
   A6        : A6
   ISOB5     : ISO B5
   JISB5     : JIS B5
   JISB6     : JIS B6
   EnvDL     : DL
   EnvC5     : C5
   Env10     : Com-10
   EnvMonarch : Monarch
   Kv3x5     : 3 x 5
   FanFoldGermanLegal : Folio
   Postcard  : Hagaki
   EnvYou4   : Envelope #4
   EnvChou3  : Envelope MAX
   210x270mm : 270mm Paper
   195x270mm : 16K(195x270mm)
   184x260mm : 16K(184x260mm)
   197x273mm : 16K(197x273mm)
   MexicanLegal : Mexico Legal
   IndianLegal : India Legal
 -inslot : InputSlot
   AutoSelect : Auto Select
   Tray1     : Tray 1
   Tray2     : Tray 2
   Tray3     : Tray 3
   Tray4     : Tray 4
   Tray5     : Tray 5
   MPTray    : MP Tray
   Manual    : Manual
 -reso  : KVResolution
   Normal    : Normal(600*600dpi)
   Fine      : Fine(2400 dpi class)
 -copies : Copies
   numerical value
 -collate : Collate
   OFF       : OFF
   ON        : ON
 -rev   : KVReverse
   OFF       : OFF
   ON        : ON
 -corm  : KVMonoColor
   Auto      : Auto
   FullColor : FullColor
   Mono      : Mono
 -cm    : KVColorMatching
   Auto      : Auto
   Normal    : Normal
   Vivid     : Vivid
   None      : None
 -gray  : KVGray
   OFF       : OFF
   ON        : ON
 -bp    : KVEnhanceBlkPrt
   OFF       : OFF
   ON        : ON
 -ts    : TonerSaveMode
   OFF       : OFF
   ON        : ON
 -improve : KVImproveOutput
   OFF       : off
   KVLessPaperCurl : Reduce Paper Curl
   KVFixIntensity : Improve Toner Fixing
 -brit  : Brightness
   numerical value
 -cont  : Contrast
   numerical value
 -red   : RedKey
   numerical value
 -green : GreenKey
   numerical value
 -blue  : BlueKey
   numerical value
 -satu  : Saturation
   numerical value
 -duplex : KVDuplex
   None      : Off
   DuplexTumble : Shot-edged binding
   DuplexNoTumble : Long-edged binding
 -sb    : KVSkipBlank
   OFF       : OFF
   ON        : ON
 -rcfile 
 The rc file full path
)";

// The expected texts name folders that are known only at run time. The tables therefore hold
// placeholders, which the tests expand just before a run or a comparison.
class Kvprintconf : public ToolTest {
 protected:
  // "{root}", "{inf}" and "{bin}" stand for the temporary folders.
  std::string Expand(std::string text) const
  {
    // The full paths put in must not contain a placeholder themselves: the loop below searches
    // from the start after each replacement and would not end.
    const std::pair<std::string, std::string> names[] = {
        {"{inf}", root_.path() + "/Sample/inf"}, {"{root}", root_.path()}, {"{bin}", bin_.path()}};
    for (const auto &[from, to] : names) {
      for (std::size_t at; (at = text.find(from)) != std::string::npos;)
        text.replace(at, from.size(), to);
    }
    return text;
  }
  // Takes the list by value, so the constant case tables keep their placeholders and can be
  // expanded again.
  std::vector<std::string> Expand(std::vector<std::string> args) const
  {
    for (std::string &arg : args)
      arg = Expand(arg);
    return args;
  }
};

TEST_F(Kvprintconf, UsageTextByteForByte)
{
  // Taken before the run, so that the last check can show that printing the usage text leaves the
  // rc file alone too.
  const auto before = Snapshot(root_.path());
  const kvtest::ProcessResult r = Run({});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "");
  // The head depends on the temporary folders and is expanded; the body is fixed text and is
  // compared as it stands. Output on standard error would fail the test even if this text were
  // right.
  EXPECT_EQ(r.out, Expand("function list : {inf}/kvSamplefunc\n"
                          "resource file : {inf}/kvSamplerc\n"
                          "\n"
                          "Usage on Sample:\n"
                          "{bin}/kvprintconf_Sample <[option command] [setting]>...\n") +
                       kUsageBody);
  EXPECT_EQ(Snapshot(root_.path()), before) << "usage writes nothing";
}

// The paths and name shown come from the rc file's section name; the program
// path is shown as it was started.
TEST_F(Kvprintconf, UsageNamesTheSectionReadFromTheRcFile)
{
  // The tool is still started as the Sample model and so reads Sample's files; only the section
  // name says Other. The test makes no folder of that name, which shows that the paths printed are
  // not looked up.
  kvtest::WriteFile(RcPath(), "[Other]\n");
  const kvtest::ProcessResult r = Run({}, "./x/kvprintconf_Sample");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, Expand("function list : {root}/Other/inf/kvOtherfunc\n"
                          "resource file : {root}/Other/inf/kvOtherrc\n"
                          "\n"
                          "Usage on Other:\n"
                          "./x/kvprintconf_Sample <[option command] [setting]>...\n") +
                       kUsageBody);
}

// What is wrong with the files or the environment before a run. Each value except kNone has its
// own step in the switch of FailuresChangeNothing, so a new one needs a step there as well.
enum class Setup { kNone, kNoFuncFile, kNoRcFile, kBadRcFile, kLongRoot, kLongNamedRc };

// One run that must fail. The last three fields have defaults, so a case names only what sets it
// apart; the cases use designated initialisers, which must follow the order of the fields.
struct FailureCase {
  const char *name;
  std::vector<std::string> args;
  // May hold placeholders, like args and argv0.
  std::string err;  // expected standard error
  int exitCode;
  // Compared as it stands, without expanding placeholders.
  std::string out = "";
  // Without a value, Run chooses the program name itself.
  std::optional<std::string> argv0 = std::nullopt;
  Setup setup = Setup::kNone;
};

// Common Linux file systems allow 255 bytes in a file name. With 250 the test can still create the
// file, but only 5 bytes are left for whatever a temporary name adds.
const std::string kLongName(250, 'n');  // too long for a temporary name beside it

// Many cases sit on either side of a limit: "-md " is 4 characters, so a value of 1020 gives a
// subject of 1024, which is shown, and 1021 gives 1025, which is left out. 65541 is 65536 + 5, so
// a number cut to 16 bits would pass as 5 copies; it must be refused with code 12. Cases with two
// faults fix the order of the checks: the rc file is opened before the arguments are counted, so
// "-gray" alone with no rc file gives code 1, not 2.
const FailureCase kFailureCases[] = {
    // Program name.
    {.name = "name without kvprintconf_", .args = {"-gray", "ON"}, .err = "", .exitCode = 1,
     .out = "No printer!\n", .argv0 = "{bin}/printconf"},
    {.name = "plain kvprintconf", .args = {}, .err = "", .exitCode = 1, .out = "No printer!\n",
     .argv0 = "/usr/bin/kvprintconf"},
    {.name = "empty model name", .args = {}, .err = "Error: {root}//inf/kvfunc :cannot open file !!\n",
     .exitCode = 1, .argv0 = "kvprintconf_"},
    {.name = "another model",
     .args = {},
     .err = "Error: {root}/Other/inf/kvOtherfunc :cannot open file !!\n",
     .exitCode = 1,
     .argv0 = "kvprintconf_Other"},
    {.name = "model name after the first kvprintconf_, slashes included",
     .args = {},
     .err = "Error: {root}/a/kvprintconf_b/inf/kva/kvprintconf_bfunc :cannot open file !!\n",
     .exitCode = 1,
     .argv0 = "/x/kvprintconf_a/kvprintconf_b"},
    {.name = "model name of 31 bytes",
     .args = {},
     .err = "Error: {root}/" + std::string(31, 'M') + "/inf/kv" + std::string(31, 'M') +
            "func :cannot open file !!\n",
     .exitCode = 1,
     .argv0 = "kvprintconf_" + std::string(31, 'M')},
    {.name = "model name of 32 bytes",
     .args = {},
     .err = "Error: printer name is longer than 31 bytes !!\n",
     .exitCode = 5,
     .argv0 = "kvprintconf_" + std::string(32, 'M')},

    // Model files, in the order they are read.
    {.name = "capability file missing: not even usage",
     .args = {},
     .err = "Error: {inf}/kvSamplefunc :cannot open file !!\n",
     .exitCode = 1,
     .setup = Setup::kNoFuncFile},
    {.name = "capability file missing, with pairs",
     .args = {"-gray", "ON"},
     .err = "Error: {inf}/kvSamplefunc :cannot open file !!\n",
     .exitCode = 1,
     .setup = Setup::kNoFuncFile},
    {.name = "function list path too long",
     .args = {},
     .err = "Error: function list path is longer than 1024 characters !!\n",
     .exitCode = 1,
     .setup = Setup::kLongRoot},
    {.name = "rc file missing: not even usage",
     .args = {},
     .err = "Error: {inf}/kvSamplerc :cannot open file !!\n",
     .exitCode = 1,
     .setup = Setup::kNoRcFile},
    {.name = "rc file missing is reported before an odd count",
     .args = {"-gray"},
     .err = "Error: {inf}/kvSamplerc :cannot open file !!\n",
     .exitCode = 1,
     .setup = Setup::kNoRcFile},
    {.name = "-rcfile in the last position is not taken",
     .args = {"-gray", "ON", "-rcfile"},
     .err = "Error: {inf}/kvSamplerc :cannot open file !!\n",
     .exitCode = 1,
     .setup = Setup::kNoRcFile},
    {.name = "rc file malformed",
     .args = {"-gray", "ON"},
     .err = "Error: invalid printer name at rc-file !!\n",
     .exitCode = 5,
     .setup = Setup::kBadRcFile},
    {.name = "-rcfile file missing",
     .args = {"-rcfile", "{root}/absent"},
     .err = "Error: {root}/absent :cannot open file !!\n",
     .exitCode = 1},
    {.name = "rc path of 1024 characters is tried",
     .args = {"-rcfile", "/" + std::string(1023, 'a')},
     .err = "Error: /" + std::string(1023, 'a') + " :cannot open file !!\n",
     .exitCode = 1},
    {.name = "rc path of 1025 characters is refused",
     .args = {"-rcfile", "/" + std::string(1024, 'a')},
     .err = "Error: rc file path is longer than 1024 characters !!\n",
     .exitCode = 1},

    // Argument count and pairs.
    {.name = "one argument", .args = {"-gray"}, .err = "Error: invalid option !!\n", .exitCode = 2},
    {.name = "three arguments",
     .args = {"-gray", "ON", "-cm"},
     .err = "Error: invalid option !!\n",
     .exitCode = 2},
    {.name = "unknown switch",
     .args = {"-bogus", "x"},
     .err = "Error: -bogus x :invalid option !!\n",
     .exitCode = 2},
    {.name = "switches are case-sensitive",
     .args = {"-MD", "Plain"},
     .err = "Error: -MD Plain :invalid option !!\n",
     .exitCode = 2},
    {.name = "Language has no switch",
     .args = {"Language", "us"},
     .err = "Error: Language us :invalid option !!\n",
     .exitCode = 2},
    {.name = "value keys are case-sensitive",
     .args = {"-pt", "a4"},
     .err = "Error: -pt a4 :invalid option !!\n",
     .exitCode = 2},
    {.name = "empty value shown as typed",
     .args = {"-gray", ""},
     .err = "Error: -gray  :invalid option !!\n",
     .exitCode = 2},
    {.name = "value not offered by the model",
     .args = {"-inslot", "Tray3"},
     .err = "Error: -inslot Tray3 :prohibited item is selected !!\n",
     .exitCode = 11},
    {.name = "number above the range",
     .args = {"-copies", "1000"},
     .err = "Error: -copies 1000 :out of setting range !!\n",
     .exitCode = 12},
    {.name = "number below the range",
     .args = {"-brit", "-21"},
     .err = "Error: -brit -21 :out of setting range !!\n",
     .exitCode = 12},
    {.name = "number whose low 16 bits are in range",
     .args = {"-copies", "65541"},
     .err = "Error: -copies 65541 :out of setting range !!\n",
     .exitCode = 12},
    {.name = "pairs before the failing one are lost",
     .args = {"-md", "Thick", "-pt", "Bogus", "-gray", "nope"},
     .err = "Error: -pt Bogus :invalid option !!\n",
     .exitCode = 2},
    {.name = "a -rcfile value is no switch",
     .args = {"-gray", "-rcfile", "-rcfile", "{inf}/kvSamplerc"},
     .err = "Error: -gray -rcfile :invalid option !!\n",
     .exitCode = 2},
    {.name = "subject of 1024 characters is shown",
     .args = {"-md", std::string(1020, 'x')},
     .err = "Error: -md " + std::string(1020, 'x') + " :invalid option !!\n",
     .exitCode = 2},
    {.name = "subject of 1025 characters is left out",
     .args = {"-md", std::string(1021, 'x')},
     .err = "Error: invalid option !!\n",
     .exitCode = 2},

    // The rewrite.
    {.name = "temporary file cannot be created",
     .args = {"-rcfile", "{root}/" + kLongName, "-gray", "ON"},
     .err = "Error: {root}/" + kLongName + " :cannot open file !!\n",
     .exitCode = 1,
     .setup = Setup::kLongNamedRc},
    {.name = "rename over a folder fails",
     .args = {"-rcfile", "{root}/Sample"},
     .err = "Error: {root}/Sample :cannot open file !!\n",
     .exitCode = 1},
};

// Runs each case on a newly installed model, then compares exit code, both outputs and the
// contents of both folders. A case passes only if the tool fails in the expected way and leaves no
// trace.
TEST_F(Kvprintconf, FailuresChangeNothing)
{
  for (const FailureCase &c : kFailureCases) {
    SCOPED_TRACE(c.name);
    // Earlier cases remove or damage model files, so the folder is built anew for each case.
    // Removing the long-named file is no error when it is not there.
    std::filesystem::remove_all(root_.path() + "/Sample");
    std::filesystem::remove(root_.path() + "/" + kLongName);
    kvtest::InstallSampleModel(root_.path());
    std::vector<kvtest::EnvChange> env;
    switch (c.setup) {
      case Setup::kNone:
        break;
      case Setup::kNoFuncFile:
        std::filesystem::remove(Inf("kvSamplefunc"));
        break;
      case Setup::kNoRcFile:
        std::filesystem::remove(RcPath());
        break;
      case Setup::kBadRcFile:
        // An entry ahead of the section line is what makes this file malformed; the same entry
        // after it would be read.
        kvtest::WriteFile(RcPath(), "Copies=3\n[Sample]\n");
        break;
      case Setup::kLongRoot:
        // Repeated slashes count as one, so this still names the real folder. The path fails by
        // its length alone, not because the folder is missing.
        env.push_back({"KV_PRINTERS_DIR", root_.path() + std::string(1024, '/')});
        break;
      case Setup::kLongNamedRc:
        // A valid rc file under the long name: it can be opened and read, so the run gets as far
        // as the rewrite and fails there.
        std::filesystem::copy_file(RcPath(), root_.path() + "/" + kLongName);
        break;
    }
    // Taken after the setup step, so that the files it removed or changed count as the starting
    // state.
    const auto rootBefore = Snapshot(root_.path());
    const auto binBefore = Snapshot(bin_.path());
    // Expands a program name if the case has one. The cast gives both branches the same type,
    // since std::nullopt alone has no common type with a string.
    const std::optional<std::string> argv0 =
        c.argv0 ? std::optional<std::string>(Expand(*c.argv0)) : std::nullopt;

    const kvtest::ProcessResult r = Run(Expand(c.args), argv0, env);
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_EQ(r.err, Expand(c.err));
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(Snapshot(root_.path()), rootBefore) << "every file byte for byte, nothing left behind";
    EXPECT_EQ(Snapshot(bin_.path()), binBefore);
  }
}

// A write that fails half-way (here: the file size limit) keeps the old file.
TEST_F(Kvprintconf, FailedWriteKeepsTheOldFile)
{
  const auto before = Snapshot(root_.path());
  // Declared outside the block, since it is started under the lowered limit but finished after the
  // limit is lifted.
  kvtest::ChildProcess child;
  {
    // The child inherits both: an ignored SIGXFSZ turns the limit into a
    // failing write instead of a killed process.
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // Only the soft limit is lowered. The hard limit stays as it was, because an ordinary process
    // could not raise it again.
    rlimit small = old;
    // Less than the rc file needs but more than nothing, so the new file can be created and the
    // write breaks off part of the way.
    small.rlim_cur = 64;
    // Set before the limit and put back after it, so the test process never runs under the limit
    // with the signal's default action, which would end it.
    void (*oldHandler)(int) = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    // Started directly and not through Run, so that the limit covers only the start of the child
    // and not the wait for its result.
    child.Start({tool_, "-gray", "ON"}, {{"KV_PRINTERS_DIR", root_.path()}});
    // Lifted at once, because the test process writes files of its own and would hit the limit
    // too.
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldHandler);
  }
  const kvtest::ProcessResult r = child.Finish();
  EXPECT_EQ(r.exitCode, 1);
  // A failed write gives the same message and code as a file that cannot be opened, and it names
  // the rc file, not a temporary one.
  EXPECT_EQ(r.err, "Error: " + RcPath() + " :cannot open file !!\n");
  // Equal snapshots show two things: the old rc file is intact, and the half-written file is gone.
  EXPECT_EQ(Snapshot(root_.path()), before);
}

// One run that must succeed. The expected file is not spelled out but built by CanonicalRc from
// the section name and the settings that differ from its base text.
struct SuccessCase {
  const char *name;
  std::optional<std::string> rcBefore;  // nullopt: the sample rc file
  std::vector<std::string> args;
  // The section name expected in the written file: the one read from the old file, or the model's
  // name if that had none.
  std::string section;
  std::map<std::string, std::string> changes;
};

// In the free-form case blanks are dropped, so "[ Ren amed ]" becomes Renamed and "KV Gray"
// becomes KVGray, while the unknown key is not written back. InputSlot keeps Tray3, although
// "-inslot Tray3" is refused on the command line with code 11: values already in the file are not
// checked against what the model offers. "12abc" reads as 12 and "abc" as 0. The last case sets
// Copies to 1 but does not list it, because the base text already has that value.
const SuccessCase kSuccessCases[] = {
    {"several pairs, a switch given twice",
     std::nullopt,
     {"-gray", "ON", "-copies", "5", "-brit", "-20", "-pt", "Letter", "-md", "Thick", "-md",
      "Glossy", "-sb", "ON", "-duplex", "DuplexTumble"},
     "Sample",
     {{"KVGray", "ON"}, {"Copies", "5"}, {"Brightness", "-20"}, {"PageSize", "Letter"},
      {"MediaType", "Glossy"}, {"KVSkipBlank", "ON"}, {"KVDuplex", "DuplexTumble"}}},
    {"free-form file: section name and values not offered are kept",
     "# settings\n\n [ Ren amed ]\nInputSlot = Tray3\nLanguage=canada\nUnknown=1\nCopies=7\n"
     "KV Gray=ON\n",
     {"-cm", "Vivid"},
     "Renamed",
     {{"InputSlot", "Tray3"}, {"Language", "canada"}, {"Copies", "7"}, {"KVGray", "ON"},
      {"KVColorMatching", "Vivid"}}},
    {"no section line: the model name is written", "# only a comment\n", {"-sb", "OFF"}, "Sample",
     {}},
    {"numbers stop at the first non-digit",
     std::nullopt,
     {"-brit", "12abc", "-cont", "abc", "-copies", "+999"},
     "Sample",
     {{"Brightness", "12"}, {"Contrast", "0"}, {"Copies", "999"}}},
    {"range bounds are inclusive",
     std::nullopt,
     {"-copies", "1", "-satu", "20", "-red", "-20"},
     "Sample",
     {{"Saturation", "20"}, {"RedKey", "-20"}}},
};

TEST_F(Kvprintconf, SuccessWritesTheCanonicalFile)
{
  // With this mask a newly created file would end up as 0600 at most. Finding 0666 below therefore
  // shows that the tool sets the mode itself, whatever the user's mask is.
  const ScopedUmask restrictive(077);
  for (const SuccessCase &c : kSuccessCases) {
    SCOPED_TRACE(c.name);
    // Written anew each time, since the run before has replaced the file with its own result.
    kvtest::WriteFile(RcPath(), c.rcBefore ? *c.rcBefore
                                           : kvtest::ReadFile(kvtest::SampleModelDir() +
                                                              "/inf/kvSamplerc"));
    // These arguments are passed as they are; placeholders in this table would not be expanded.
    const kvtest::ProcessResult r = Run(c.args);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(kvtest::ReadFile(RcPath()), CanonicalRc(c.section, c.changes));
    EXPECT_EQ(FileMode(RcPath()), 0666u);
    // The exact list of names catches a leftover file even if the rc file itself is right.
    EXPECT_EQ(Names(Inf("")), kSampleInfNames) << "no backup or temporary file left";
  }
}

// One run with one or more -rcfile pairs, on two files with different sections and settings, so
// the result shows which of them was read.
struct RcFileCase {
  const char *name;
  std::vector<std::string> args;  // "{a}" and "{b}" stand for two rc files
  const char *written;            // "a" or "b"
  std::map<std::string, std::string> changes;
};

// File a holds KVGray = ON and file b holds Copies=3. In the second case KVGray must therefore
// come from the "-gray ON" pair: settings of the file named first are not carried over. In the
// third case "-cm Vivid" stands between two -rcfile pairs and still takes effect, on file b.
const RcFileCase kRcFileCases[] = {
    {"a -rcfile pair alone rewrites that file", {"-rcfile", "{a}"}, "a", {{"KVGray", "ON"}}},
    {"the last pair wins",
     {"-rcfile", "{a}", "-rcfile", "{b}", "-gray", "ON"},
     "b",
     {{"Copies", "3"}, {"KVGray", "ON"}}},
    {"pairs anywhere are passed over when applying",
     {"-gray", "ON", "-rcfile", "{a}", "-cm", "Vivid", "-rcfile", "{b}"},
     "b",
     {{"Copies", "3"}, {"KVGray", "ON"}, {"KVColorMatching", "Vivid"}}},
};

TEST_F(Kvprintconf, RcFileOption)
{
  const ScopedUmask restrictive(077);
  for (const RcFileCase &c : kRcFileCases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case, so both files start with the same text and no leftover of an
    // earlier run can hide in it.
    kvtest::TempDir other;
    const std::map<std::string, std::string> files = {{"a", other / "a.rc"}, {"b", other / "b.rc"}};
    kvtest::WriteFile(files.at("a"), "[Alt]\nKVGray = ON\n");
    kvtest::WriteFile(files.at("b"), "# b\n[Other]\nCopies=3\n");
    const auto rootBefore = Snapshot(root_.path());
    // Not const, because the entry of the rewritten file is taken out further down.
    auto otherBefore = Snapshot(other.path());

    std::vector<std::string> args = c.args;
    for (std::string &arg : args) {
      // Only a whole argument is replaced: "{a}" gives the key "a", the one character between the
      // braces.
      if (arg == "{a}" || arg == "{b}")
        arg = files.at(arg.substr(1, 1));
    }
    const kvtest::ProcessResult r = Run(args);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
    const std::string written = files.at(c.written);
    // The section must be that of the file written, Alt for a and Other for b, not Sample, the
    // model the tool is started for. The conversion to std::string makes this compare text and not
    // pointers.
    EXPECT_EQ(kvtest::ReadFile(written),
              CanonicalRc(std::string(c.written) == "a" ? "Alt" : "Other", c.changes));
    // The mode rule holds for a file named by the user just as for the model's own.
    EXPECT_EQ(FileMode(written), 0666u);
    EXPECT_EQ(Snapshot(root_.path()), rootBefore) << "the model's own rc file is not touched";
    // Snapshot keys start with a slash and are relative to the folder, so file a appears as
    // "/a.rc".
    const std::string writtenName = std::string("/").append(c.written).append(".rc");
    // The rewritten file is left out on both sides, since its change is expected and checked
    // above. What remains must be equal, so a change to the other file or an extra file fails the
    // case.
    otherBefore.erase(writtenName);
    auto otherAfter = Snapshot(other.path());
    otherAfter.erase(writtenName);
    EXPECT_EQ(otherAfter, otherBefore) << "the other file unchanged, nothing left beside them";
  }
}

}  // namespace
}  // namespace kvtool
