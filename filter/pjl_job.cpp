//
// PJL job header and trailer: the frame around the compressed raster stream.
//
#include "pjl_job.h"

#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

#include "page_spool.h"
#include "printer_stream.h"
#include "pwg_encoder.h"

namespace {

constexpr std::string_view kUel = "\x1b%-12345X";

struct CodeName {
  int16_t code;           // printer code of the setting's value
  std::string_view name;  // the word the printer expects
};

constexpr CodeName kPaperNames[] = {
    {1, "LETTER"},           {5, "LEGAL"},          {7, "EXECUTIVE"},
    {9, "A4"},               {11, "A5"},            {13, "B5"},
    {14, "FOLIO"},           {20, "COM10"},         {27, "DL"},
    {28, "C5"},              {34, "JISB5"},         {37, "MONARCH"},
    {43, "POSTCARD"},        {61, "A5L"},           {69, "JISB6"},
    {70, "A6"},              {73, "JENVCHOU3"},     {74, "A4SHORT"},
    {75, "ROC16K"},          {76, "SIXTEENK184X260"}, {77, "SIXTEENK195X270"},
    {78, "MEXICANLEGAL"},    {79, "INDIALEGAL"},    {91, "ENVYOU4"},
    {261, "P3X5"},
};

constexpr CodeName kMediaNames[] = {
    {0, "REGULAR"},  {1, "THIN"},      {2, "THICK"},    {3, "THICK2"},
    {5, "RECYCLED"}, {6, "BOND"},      {7, "ENVELOPES"}, {8, "ENVTHIN"},
    {9, "ENVTHICK"}, {10, "POSTCARD"}, {11, "LABEL"},   {12, "GLOSSY"},
};

// The lines a setting's printer code becomes, where the code picks more than
// a word.
constexpr CodeName kColourModeLines[] = {
    {2, "@PJL SET RENDERMODE=COLOR\n@PJL SET COLORADAPT=ON\n"},     // Auto
    {0, "@PJL SET RENDERMODE=GRAYSCALE\n@PJL SET COLORADAPT=OFF\n"},  // Mono
};
constexpr std::string_view kFullColourLines = "@PJL SET RENDERMODE=COLOR\n@PJL SET COLORADAPT=OFF\n";

constexpr CodeName kDuplexLines[] = {
    {1, "@PJL SET DUPLEX=ON\n@PJL SET BINDING=SHORTEDGE\n"},
    {2, "@PJL SET DUPLEX=ON\n@PJL SET BINDING=LONGEDGE\n"},
};
constexpr std::string_view kOneSidedLines = "@PJL SET DUPLEX=OFF\n";

constexpr CodeName kColourMatchingNames[] = {{3, "AUTO"}, {2, "VIVID"}, {1, "NORMAL"}};

std::string_view NameFor(std::span<const CodeName> table, int16_t code, std::string_view fallback)
{
  for (const CodeName &entry : table) {
    if (entry.code == code)
      return entry.name;
  }
  return fallback;
}

// An unset and an empty variable behave alike: both give null.
const char *EnvValue(const char *name)
{
  const char *value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

// Values come from the job's submitter: without control bytes they cannot end
// the PJL line, and without double quotes a quoted value cannot end its quotes.
void AppendCleaned(std::string &out, std::string_view value, bool quoted)
{
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || (quoted && c == '"'))
      continue;
    out += c;
  }
}

void AppendQuotedLine(std::string &out, std::string_view prefix, const char *value)
{
  out += prefix;
  out += '"';
  AppendCleaned(out, value, true);
  out += "\"\n";
}

void AppendNumberLine(std::string &out, std::string_view prefix, int16_t value)
{
  out += prefix;
  out += std::to_string(value);
  out += '\n';
}

std::string_view OnOff(bool on)
{
  return on ? "ON\n" : "OFF\n";
}

}  // namespace

std::string JobHeader(const JobSettings &settings)
{
  const char *password = EnvValue("PASSWORD");
  const char *owner = EnvValue("OWNER");
  const char *title = EnvValue("TITLE");
  const char *outputTray = EnvValue("OUTPUTTRAY");

  std::string out;
  out += kUel;
  out += "@PJL \n";
  if (password != nullptr) {
    out += "@PJL SET HOLD=STORE\n";
    out += "@PJL SET HOLDTYPE=PRIVATE\n";
    out += "@PJL SET HOLDKEY=";
    AppendCleaned(out, password, false);
    out += '\n';
  } else {
    out += "@PJL SET HOLD=OFF\n";
  }
  // The printer expects owner and title alternating, each twice.
  if (owner != nullptr)
    AppendQuotedLine(out, "@PJL SET USERNAME=", owner);
  if (title != nullptr)
    AppendQuotedLine(out, "@PJL SET JOBNAME=", title);
  if (owner != nullptr)
    AppendQuotedLine(out, "@PJL SET LOGINUSER=", owner);
  if (title != nullptr)
    AppendQuotedLine(out, "@PJL JOB NAME=", title);
  out += "@PJL SET STRINGCODESET=UTF8\n";

  out += "@PJL SET PAPER=";
  out += NameFor(kPaperNames, settings.pageSizeCode, "LETTER");
  out += '\n';

  out += NameFor(kColourModeLines, settings.colorModeCode, kFullColourLines);

  // The printer names the two toner-saving states differently.
  out += settings.tonerSaveCode != 0 ? "@PJL SET ECONOMODE=ON\n" : "@PJL SET ECONOPRINT=OFF\n";
  out += "@PJL SET APTMODE=";
  out += OnOff(settings.resolutionCode == 2);

  out += NameFor(kDuplexLines, settings.duplexCode, kOneSidedLines);

  out += "@PJL SET MEDIATYPE=";
  out += NameFor(kMediaNames, settings.mediaCode, "REGULAR");
  out += '\n';

  if (settings.inputSlotCode == 7) {
    out += "@PJL SET MANUALFEED=ON\n";
  } else {
    static constexpr std::string_view kTrays[] = {"AUTO",  "TRAY1", "TRAY2",  "TRAY3",
                                                  "TRAY4", "TRAY5", "MPTRAY"};
    const int16_t slot = settings.inputSlotCode;
    out += "@PJL SET MANUALFEED=OFF\n@PJL SET SOURCETRAY=";
    out += slot >= 1 && slot <= 6 ? kTrays[slot] : kTrays[0];
    out += '\n';
  }

  if (outputTray != nullptr) {
    if (std::string_view(outputTray) == "OFF")
      out += "@PJL SET OUTBIN=UPPER\n@PJL SET FINISH=NONE\n";
    else
      out += "@PJL SET OUTBIN=AUTO\n";
  }

  out += "@PJL SET LESSPAPERCURL=";
  out += OnOff(settings.improveOutputCode == 1);
  out += "@PJL SET FIXINTENSITYUP=";
  out += OnOff(settings.improveOutputCode == 2);

  out += "@PJL SET COLORMODE=";
  out += NameFor(kColourMatchingNames, settings.colorMatchingCode, "NONE");
  out += '\n';
  // Automatic colour matching makes the printer ignore manual adjustments,
  // so they are only sent without it.
  if (settings.colorMatchingCode != 3) {
    out += "@PJL SET IMPROVEGRAY=";
    out += OnOff(settings.grayCode != 0);
    out += "@PJL SET UCRGCRFORIMAGE=";
    out += OnOff(settings.enhanceBlackCode != 0);
    AppendNumberLine(out, "@PJL SET BRIGHTNESS=", settings.brightness);
    AppendNumberLine(out, "@PJL SET CONTRAST=", settings.contrast);
    AppendNumberLine(out, "@PJL SET DENSITYRED=", settings.redKey);
    AppendNumberLine(out, "@PJL SET DENSITYGREEN=", settings.greenKey);
    AppendNumberLine(out, "@PJL SET DENSITYBLUE=", settings.blueKey);
  }
  out += "@PJL SET FIDELITY=TRUE\n";
  out += "@PJL ENTER LANGUAGE=PWGRASTER\n";
  return out;
}

std::string JobTrailer()
{
  std::string out(kUel);
  if (const char *title = EnvValue("TITLE"); title != nullptr)
    AppendQuotedLine(out, "@PJL EOJ NAME=", title);
  out += kUel;
  out += '\n';
  return out;
}

int beginJob(const JobSettings &settings, PageState &state)
{
  WritePrinterStream(JobHeader(settings));
  state.pageFileNumber = 0;
  openPageStream();
  // The pages are read and encoded in bands, where the encoder allows.
  state.bandHeight = pageBandHeight(settings);
  return 0;
}

int endJob(PageState &state)
{
  // A page whose lines never came (the job was cancelled in between) is
  // dropped, not sent cut short.
  closeUnfinishedPage();
  // A cancelled job carries the cancel marker. Right after the switch to
  // PWG Raster while no compressed byte has gone out; once some have, inside
  // the gzip member it would break the pages already sent, so it follows
  // the completed member.
  const bool cancelled = (state.flags & PAGE_FLAG_CANCELLED) != 0;
  const bool markerFirst = cancelled && !pageStreamStarted();
  if (markerFirst)
    WriteCancelMarker();
  finishPageStream(state.pageFileNumber);
  if (cancelled && !markerFirst)
    WriteCancelMarker();
  WritePrinterStream(JobTrailer());
  return 0;
}

void WriteCancelMarker()
{
  static constexpr char kZeros[CANCEL_MARKER_SIZE] = {};
  WritePrinterStream(std::string_view(kZeros, sizeof kZeros));
}
