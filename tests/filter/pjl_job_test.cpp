//
// The PJL job header and trailer, byte for byte, for settings and
// environments that together take every branch and both tables' fallbacks.
//
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "pjl_job.h"

namespace {

// Compares the job header and trailer with complete expected strings. For a table row,
// ScopedEnvironment puts the row's variables into the process environment, SettingsFor turns its
// codes into JobSettings, and JobHeader or JobTrailer then reads what it needs from both. The
// environment is shared by the whole process, so it has to be set before the call and put back
// before the next row. This escape sequence opens the header and frames the trailer.
const std::string kUel = "\x1b%-12345X";

// The four variables the frame reads; nullopt unsets one.
struct Environment {
  // Unset and empty act alike for password, owner and title: their lines are left out, and HOLD is
  // OFF without a password. The output tray is matched exactly: "OFF" gives OUTBIN=UPPER and
  // FINISH=NONE, "off" and "OFF " give OUTBIN=AUTO, and unset gives no OUTBIN line.
  std::optional<std::string> password, owner, title, outputTray;
};

// Applies an Environment for a scope and restores the previous one.
class ScopedEnvironment {
 public:
  explicit ScopedEnvironment(const Environment &env)
  {
    Set("PASSWORD", env.password);
    Set("OWNER", env.owner);
    Set("TITLE", env.title);
    Set("OUTPUTTRAY", env.outputTray);
  }
  ~ScopedEnvironment()
  {
    // A variable that was unset before is removed again, not set to an empty string. Each name is
    // saved once, so the order of restoring does not matter.
    for (const auto &[name, value] : saved_) {
      if (value)
        setenv(name, value->c_str(), 1);
      else
        unsetenv(name);
    }
  }

 private:
  void Set(const char *name, const std::optional<std::string> &value)
  {
    const char *old = std::getenv(name);
    // The old value is copied into a string because the pointer from getenv may no longer be valid
    // after the setenv below.
    saved_.push_back({name, old != nullptr ? std::optional<std::string>(old) : std::nullopt});
    if (value)
      setenv(name, value->c_str(), 1);
    else
      unsetenv(name);
  }
  // Holds the bare name pointers, so Set must be given names that outlive this object, as string
  // literals do.
  std::vector<std::pair<const char *, std::optional<std::string>>> saved_;
};

struct Codes {
  // Rows fill these fields by position and all have the same type, so adding or moving a field
  // shifts the values of the rows without a compile error. In the first row, 9 is the page size A4
  // and the 3 in ninth place is the colour matching AUTO.
  int16_t pageSize, colorMode, tonerSave, resolution, duplex, media, inputSlot, improveOutput,
      colorMatching, gray, enhanceBlack, brightness, contrast, red, green, blue;
};

JobSettings SettingsFor(const Codes &c)
{
  // Zeroes the fields that are not set below, so no header line can depend on an indeterminate
  // value.
  JobSettings s{};
  s.pageSizeCode = c.pageSize;
  s.colorModeCode = c.colorMode;
  s.tonerSaveCode = c.tonerSave;
  s.resolutionCode = c.resolution;
  s.duplexCode = c.duplex;
  s.mediaCode = c.media;
  s.inputSlotCode = c.inputSlot;
  s.improveOutputCode = c.improveOutput;
  s.colorMatchingCode = c.colorMatching;
  s.grayCode = c.gray;
  s.enhanceBlackCode = c.enhanceBlack;
  s.brightness = c.brightness;
  s.contrast = c.contrast;
  s.redKey = c.red;
  s.greenKey = c.green;
  s.blueKey = c.blue;
  // Not part of the header.
  s.copies = 9;
  s.collateCode = 1;
  s.pixelWidth = 100;
  s.pixelHeight = 100;
  return s;
}

struct HeaderCase {
  const char *name;
  Environment env;
  Codes codes;
  std::string expected;
};

// Some codes decide which lines appear, not just their values. Input slot 7 gives MANUALFEED=ON
// and drops SOURCETRAY, duplex 1 or 2 adds a BINDING line, and colour matching 3 leaves out
// everything from IMPROVEGRAY to DENSITYBLUE. Toner saving even changes the keyword:
// ECONOPRINT=OFF for 0, ECONOMODE=ON for 1 and -1.
TEST(PjlJobTest, HeaderBytes)
{
  // Cleaning drops control bytes and, in quoted values, double quotes, while bytes above 0x7f stay
  // so that UTF-8 survives. The title with a line feed in it therefore comes out as Q1@PJL SET
  // HOLD=OFF on a single line. Its literal is split before "code" because a hex escape takes in
  // every hex digit that follows, and c is one. Unknown codes fall back: page size 999 to LETTER,
  // media 4 to REGULAR, slot 99 to AUTO.
  const HeaderCase cases[] = {
      {"sample settings, empty environment",
       {},
       {9, 2, 0, 2, 0, 0, 0, 0, 3, 1, 1, 5, 5, 5, 5, 5},
       kUel +
           "@PJL \n"
           "@PJL SET HOLD=OFF\n"
           "@PJL SET STRINGCODESET=UTF8\n"
           "@PJL SET PAPER=A4\n"
           "@PJL SET RENDERMODE=COLOR\n"
           "@PJL SET COLORADAPT=ON\n"
           "@PJL SET ECONOPRINT=OFF\n"
           "@PJL SET APTMODE=ON\n"
           "@PJL SET DUPLEX=OFF\n"
           "@PJL SET MEDIATYPE=REGULAR\n"
           "@PJL SET MANUALFEED=OFF\n"
           "@PJL SET SOURCETRAY=AUTO\n"
           "@PJL SET LESSPAPERCURL=OFF\n"
           "@PJL SET FIXINTENSITYUP=OFF\n"
           "@PJL SET COLORMODE=AUTO\n"
           "@PJL SET FIDELITY=TRUE\n"
           "@PJL ENTER LANGUAGE=PWGRASTER\n"},
      {"hold, owner and title, output tray OFF",
       {"1234", "alice", "Quarterly report", "OFF"},
       {1, 1, 1, 1, 1, 3, 7, 1, 2, 1, 1, -20, 0, 32767, -32768, 7},
       kUel +
           "@PJL \n"
           "@PJL SET HOLD=STORE\n"
           "@PJL SET HOLDTYPE=PRIVATE\n"
           "@PJL SET HOLDKEY=1234\n"
           "@PJL SET USERNAME=\"alice\"\n"
           "@PJL SET JOBNAME=\"Quarterly report\"\n"
           "@PJL SET LOGINUSER=\"alice\"\n"
           "@PJL JOB NAME=\"Quarterly report\"\n"
           "@PJL SET STRINGCODESET=UTF8\n"
           "@PJL SET PAPER=LETTER\n"
           "@PJL SET RENDERMODE=COLOR\n"
           "@PJL SET COLORADAPT=OFF\n"
           "@PJL SET ECONOMODE=ON\n"
           "@PJL SET APTMODE=OFF\n"
           "@PJL SET DUPLEX=ON\n"
           "@PJL SET BINDING=SHORTEDGE\n"
           "@PJL SET MEDIATYPE=THICK2\n"
           "@PJL SET MANUALFEED=ON\n"
           "@PJL SET OUTBIN=UPPER\n"
           "@PJL SET FINISH=NONE\n"
           "@PJL SET LESSPAPERCURL=ON\n"
           "@PJL SET FIXINTENSITYUP=OFF\n"
           "@PJL SET COLORMODE=VIVID\n"
           "@PJL SET IMPROVEGRAY=ON\n"
           "@PJL SET UCRGCRFORIMAGE=ON\n"
           "@PJL SET BRIGHTNESS=-20\n"
           "@PJL SET CONTRAST=0\n"
           "@PJL SET DENSITYRED=32767\n"
           "@PJL SET DENSITYGREEN=-32768\n"
           "@PJL SET DENSITYBLUE=7\n"
           "@PJL SET FIDELITY=TRUE\n"
           "@PJL ENTER LANGUAGE=PWGRASTER\n"},
      // A crafted title cannot start a PJL line of its own or end its quotes.
      {"cleaned values, empty password, output tray off",
       {"", "bo\"b\x01", "Q\"1\n@PJL SET HOLD=OFF\x7f\t \xc3\x9cn\xc3\xaf" "code", "off"},
       {13, 0, 0, 2, 2, 12, 3, 2, 1, 0, 0, 0, 0, 0, 0, 0},
       kUel +
           "@PJL \n"
           "@PJL SET HOLD=OFF\n"
           "@PJL SET USERNAME=\"bob\"\n"
           "@PJL SET JOBNAME=\"Q1@PJL SET HOLD=OFF \xc3\x9cn\xc3\xaf" "code\"\n"
           "@PJL SET LOGINUSER=\"bob\"\n"
           "@PJL JOB NAME=\"Q1@PJL SET HOLD=OFF \xc3\x9cn\xc3\xaf" "code\"\n"
           "@PJL SET STRINGCODESET=UTF8\n"
           "@PJL SET PAPER=B5\n"
           "@PJL SET RENDERMODE=GRAYSCALE\n"
           "@PJL SET COLORADAPT=OFF\n"
           "@PJL SET ECONOPRINT=OFF\n"
           "@PJL SET APTMODE=ON\n"
           "@PJL SET DUPLEX=ON\n"
           "@PJL SET BINDING=LONGEDGE\n"
           "@PJL SET MEDIATYPE=GLOSSY\n"
           "@PJL SET MANUALFEED=OFF\n"
           "@PJL SET SOURCETRAY=TRAY3\n"
           "@PJL SET OUTBIN=AUTO\n"
           "@PJL SET LESSPAPERCURL=OFF\n"
           "@PJL SET FIXINTENSITYUP=ON\n"
           "@PJL SET COLORMODE=NORMAL\n"
           "@PJL SET IMPROVEGRAY=OFF\n"
           "@PJL SET UCRGCRFORIMAGE=OFF\n"
           "@PJL SET BRIGHTNESS=0\n"
           "@PJL SET CONTRAST=0\n"
           "@PJL SET DENSITYRED=0\n"
           "@PJL SET DENSITYGREEN=0\n"
           "@PJL SET DENSITYBLUE=0\n"
           "@PJL SET FIDELITY=TRUE\n"
           "@PJL ENTER LANGUAGE=PWGRASTER\n"},
      // The PIN is not quoted, so its quotes stay; codes outside the tables fall back.
      {"fallbacks, unquoted PIN, owner without title, output tray \"OFF \"",
       {"1\"2\x1b" "3", "carol", "", "OFF "},
       {999, 2, -1, 0, 7, 4, 99, 5, 9, 2, -3, 1, -1, 2, -2, 3},
       kUel +
           "@PJL \n"
           "@PJL SET HOLD=STORE\n"
           "@PJL SET HOLDTYPE=PRIVATE\n"
           "@PJL SET HOLDKEY=1\"23\n"
           "@PJL SET USERNAME=\"carol\"\n"
           "@PJL SET LOGINUSER=\"carol\"\n"
           "@PJL SET STRINGCODESET=UTF8\n"
           "@PJL SET PAPER=LETTER\n"
           "@PJL SET RENDERMODE=COLOR\n"
           "@PJL SET COLORADAPT=ON\n"
           "@PJL SET ECONOMODE=ON\n"
           "@PJL SET APTMODE=OFF\n"
           "@PJL SET DUPLEX=OFF\n"
           "@PJL SET MEDIATYPE=REGULAR\n"
           "@PJL SET MANUALFEED=OFF\n"
           "@PJL SET SOURCETRAY=AUTO\n"
           "@PJL SET OUTBIN=AUTO\n"
           "@PJL SET LESSPAPERCURL=OFF\n"
           "@PJL SET FIXINTENSITYUP=OFF\n"
           "@PJL SET COLORMODE=NONE\n"
           "@PJL SET IMPROVEGRAY=ON\n"
           "@PJL SET UCRGCRFORIMAGE=ON\n"
           "@PJL SET BRIGHTNESS=1\n"
           "@PJL SET CONTRAST=-1\n"
           "@PJL SET DENSITYRED=2\n"
           "@PJL SET DENSITYGREEN=-2\n"
           "@PJL SET DENSITYBLUE=3\n"
           "@PJL SET FIDELITY=TRUE\n"
           "@PJL ENTER LANGUAGE=PWGRASTER\n"},
      {"title without owner, colour matching NONE, other table entries",
       {std::nullopt, std::nullopt, "t", std::nullopt},
       {261, 1, 0, 2, 0, 10, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       kUel +
           "@PJL \n"
           "@PJL SET HOLD=OFF\n"
           "@PJL SET JOBNAME=\"t\"\n"
           "@PJL JOB NAME=\"t\"\n"
           "@PJL SET STRINGCODESET=UTF8\n"
           "@PJL SET PAPER=P3X5\n"
           "@PJL SET RENDERMODE=COLOR\n"
           "@PJL SET COLORADAPT=OFF\n"
           "@PJL SET ECONOPRINT=OFF\n"
           "@PJL SET APTMODE=ON\n"
           "@PJL SET DUPLEX=OFF\n"
           "@PJL SET MEDIATYPE=POSTCARD\n"
           "@PJL SET MANUALFEED=OFF\n"
           "@PJL SET SOURCETRAY=MPTRAY\n"
           "@PJL SET LESSPAPERCURL=OFF\n"
           "@PJL SET FIXINTENSITYUP=OFF\n"
           "@PJL SET COLORMODE=NONE\n"
           "@PJL SET IMPROVEGRAY=OFF\n"
           "@PJL SET UCRGCRFORIMAGE=OFF\n"
           "@PJL SET BRIGHTNESS=0\n"
           "@PJL SET CONTRAST=0\n"
           "@PJL SET DENSITYRED=0\n"
           "@PJL SET DENSITYGREEN=0\n"
           "@PJL SET DENSITYBLUE=0\n"
           "@PJL SET FIDELITY=TRUE\n"
           "@PJL ENTER LANGUAGE=PWGRASTER\n"},
  };
  for (const HeaderCase &c : cases) {
    SCOPED_TRACE(c.name);
    // Has to be a named object: a temporary would restore the environment before JobHeader runs.
    // It ends with the iteration, so the next row starts from the original environment.
    ScopedEnvironment env(c.env);
    EXPECT_EQ(JobHeader(SettingsFor(c.codes)), c.expected);
  }
}

TEST(PjlJobTest, SourceTrayLines)
{
  // Slots 3, 6, 7 and 99 are covered by the full headers above; 8 and -1 lie outside the known
  // slots and fall back to AUTO.
  const std::pair<int16_t, std::string> cases[] = {
      {1, "TRAY1"}, {2, "TRAY2"}, {4, "TRAY4"}, {5, "TRAY5"}, {8, "AUTO"}, {-1, "AUTO"},
  };
  ScopedEnvironment env({});
  for (const auto &[slot, tray] : cases) {
    SCOPED_TRACE(slot);
    Codes codes{9, 2, 0, 2, 0, 0, slot, 0, 3, 0, 0, 0, 0, 0, 0, 0};
    // The text searched for includes the neighbouring lines, so it also shows that the tray line
    // occurs in its place with nothing after it before LESSPAPERCURL. That needs OUTPUTTRAY unset,
    // since an OUTBIN line would stand between them.
    EXPECT_NE(JobHeader(SettingsFor(codes))
                  .find("@PJL SET MEDIATYPE=REGULAR\n@PJL SET MANUALFEED=OFF\n"
                        "@PJL SET SOURCETRAY=" + tray + "\n@PJL SET LESSPAPERCURL="),
              std::string::npos);
  }
}

TEST(PjlJobTest, Trailer)
{
  struct TrailerCase {
    std::optional<std::string> title;
    std::string expected;
  };
  // JobTrailer takes no argument and reads TITLE itself. The title is cleaned as in the header,
  // and an empty one gives no EOJ line.
  const TrailerCase cases[] = {
      {std::nullopt, kUel + kUel + "\n"},
      {"", kUel + kUel + "\n"},
      {"a\"b\nc", kUel + "@PJL EOJ NAME=\"abc\"\n" + kUel + "\n"},
  };
  for (const TrailerCase &c : cases) {
    SCOPED_TRACE(c.title.value_or("(unset)"));
    ScopedEnvironment env({std::nullopt, std::nullopt, c.title, std::nullopt});
    EXPECT_EQ(JobTrailer(), c.expected);
  }
  ScopedEnvironment env({});
  // Two escape sequences of 9 bytes each and a line feed: 9 + 9 + 1 = 19.
  EXPECT_EQ(JobTrailer().size(), 19u);
}

}  // namespace
