//
// The PJL frame: the job header line by line, its settings in words, and
// the trailer that ends the job.
//
#include "pjl_frame.h"

#include <algorithm>
#include <span>

namespace {

// Turns the PJL text around a job's compressed data into a list of lines, words for a report, and
// problems tied to stream offsets. ReadJobHeader consumes the opening UEL and gathers lines up to
// the ENTER LANGUAGE line. SummariseHeader then words the settings through small functions that
// look values up in those stored lines. Once the caller has read past the compressed data,
// ReadTrailer checks the closing frame against the header's job name. JobHeaderFollows and
// SkipToNextJob find where another job starts. The readers share the position of one StreamInput,
// so the calls must follow stream order.
constexpr std::string_view kSetPrefix = "@PJL SET ";
constexpr std::string_view kJobNamePrefix = "@PJL JOB NAME=";
constexpr std::string_view kEnterPrefix = "@PJL ENTER LANGUAGE=";
constexpr std::string_view kEojPrefix = "@PJL EOJ NAME=";

// Strips one pair of enclosing quotes. The size test keeps a value that is a single quote
// character from counting as both its opening and its closing quote.
std::string_view Unquoted(std::string_view value)
{
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
    return value.substr(1, value.size() - 2);
  return value;
}

// kEnd means the input ran out before a line feed, even if some text had been read; kTooLong means
// the line would pass kMaxPjlLineBytes.
enum class LineRead { kLine, kEnd, kTooLong };

// One line up to its line feed (consumed, not stored).
LineRead ReadLine(StreamInput &in, std::string &line)
{
  line.clear();
  // A line can be spread over several peeked chunks, so each round takes what is there up to the
  // line feed, or the whole chunk if it has none.
  for (;;) {
    const std::span<const uint8_t> bytes = in.Peek();
    if (bytes.empty())
      return LineRead::kEnd;
    const auto feed = std::find(bytes.begin(), bytes.end(), uint8_t{'\n'});
    const auto take = static_cast<std::size_t>(feed - bytes.begin());
    // Checked before appending, so the stored line cannot grow past the limit. On kTooLong the
    // current chunk stays unconsumed, and the line holds only what earlier chunks gave.
    if (line.size() + take > kMaxPjlLineBytes)
      return LineRead::kTooLong;
    line.append(reinterpret_cast<const char *>(bytes.data()), take);
    if (feed != bytes.end()) {
      // One more than was stored, so that the line feed is consumed and the next read starts on a
      // new line.
      in.Consume(take + 1);
      return LineRead::kLine;
    }
    in.Consume(take);
  }
}

bool IsPjlCommand(std::string_view line)
{
  // The space matters: "@PJL" alone or "@PJL SET ..." passes, while "@PJLX" does not.
  return line == "@PJL" || line.starts_with("@PJL ");
}

// A value of the printer in words; values the printer does not know are
// shown as they are.
struct Word {
  std::string_view pjl;
  std::string_view words;
};

// Looks a value up by exact, case-sensitive match. With an empty table every value that is set
// comes out marked as not the printer's; callers use that as the fallback after testing the known
// values themselves.
std::string InWords(const std::optional<std::string> &value, std::span<const Word> words)
{
  if (!value)
    return "(not set)";
  for (const Word &w : words) {
    if (*value == w.pjl)
      return std::string(w.words);
  }
  return Printable(*value) + " (not a value of this printer)";
}

constexpr Word kOnOff[] = {{"ON", "on"}, {"OFF", "off"}};

constexpr Word kMedia[] = {
    {"REGULAR", "plain (REGULAR)"},        {"THIN", "thin (THIN)"},
    {"THICK", "thick (THICK)"},            {"THICK2", "thicker (THICK2)"},
    {"RECYCLED", "recycled (RECYCLED)"},   {"BOND", "bond (BOND)"},
    {"ENVELOPES", "envelope (ENVELOPES)"}, {"ENVTHIN", "thin envelope (ENVTHIN)"},
    {"ENVTHICK", "thick envelope (ENVTHICK)"}, {"POSTCARD", "postcard (POSTCARD)"},
    {"LABEL", "label (LABEL)"},            {"GLOSSY", "glossy (GLOSSY)"},
};

// Both columns are the same: the table serves to tell a known paper name from an unknown one,
// which InWords would mark.
constexpr Word kPapers[] = {
    {"LETTER", "LETTER"}, {"LEGAL", "LEGAL"}, {"EXECUTIVE", "EXECUTIVE"}, {"A4", "A4"},
    {"A5", "A5"}, {"B5", "B5"}, {"FOLIO", "FOLIO"}, {"COM10", "COM10"}, {"DL", "DL"},
    {"C5", "C5"}, {"JISB5", "JISB5"}, {"MONARCH", "MONARCH"}, {"POSTCARD", "POSTCARD"},
    {"A5L", "A5L"}, {"JISB6", "JISB6"}, {"A6", "A6"}, {"JENVCHOU3", "JENVCHOU3"},
    {"A4SHORT", "A4SHORT"}, {"ROC16K", "ROC16K"}, {"SIXTEENK184X260", "SIXTEENK184X260"},
    {"SIXTEENK195X270", "SIXTEENK195X270"}, {"MEXICANLEGAL", "MEXICANLEGAL"},
    {"INDIALEGAL", "INDIALEGAL"}, {"ENVYOU4", "ENVYOU4"}, {"P3X5", "P3X5"},
};

constexpr Word kTrays[] = {
    {"AUTO", "automatic"}, {"TRAY1", "tray 1"}, {"TRAY2", "tray 2"}, {"TRAY3", "tray 3"},
    {"TRAY4", "tray 4"},   {"TRAY5", "tray 5"}, {"MPTRAY", "multi-purpose tray"},
};

constexpr Word kColourMatching[] = {
    {"AUTO", "automatic"}, {"VIVID", "vivid"}, {"NORMAL", "normal"}, {"NONE", "none"}};

// The settings the summary explains; any other SET line is named as unknown.
constexpr std::string_view kKnownKeys[] = {
    "HOLD",       "HOLDTYPE",       "HOLDKEY",       "USERNAME",      "JOBNAME",
    "LOGINUSER",  "STRINGCODESET",  "PAPER",         "RENDERMODE",    "COLORADAPT",
    "ECONOMODE",  "ECONOPRINT",     "APTMODE",       "DUPLEX",        "BINDING",
    "MEDIATYPE",  "MANUALFEED",     "SOURCETRAY",    "OUTBIN",        "FINISH",
    "LESSPAPERCURL", "FIXINTENSITYUP", "COLORMODE",  "IMPROVEGRAY",   "UCRGCRFORIMAGE",
    "BRIGHTNESS", "CONTRAST",       "DENSITYRED",    "DENSITYGREEN",  "DENSITYBLUE",
    "FIDELITY",
};

// Keeps a missing value apart from an empty one: the first gives (none), the second a pair of
// quotes with nothing between.
std::string Quoted(const std::optional<std::string> &value)
{
  if (!value)
    return "(none)";
  std::string quoted = "\"";
  quoted += Printable(*value);
  quoted += '"';
  return quoted;
}

// COLORADAPT counts only when RENDERMODE is COLOR. Comparing an unset optional with a literal is
// false, so a missing RENDERMODE falls through to InWords and reads "(not set)".
std::string ColourMode(const JobHeader &h)
{
  const std::optional<std::string> render = h.Setting("RENDERMODE");
  const std::optional<std::string> adapt = h.Setting("COLORADAPT");
  if (render == "GRAYSCALE")
    return "mono (gray)";
  if (render == "COLOR")
    return adapt == "ON" ? "auto colour/mono (COLORADAPT=ON)" : "colour";
  return InWords(render, {});
}

std::string TonerSaving(const JobHeader &h)
{
  // The printer names the two states differently: ECONOMODE=ON, ECONOPRINT=OFF.
  if (h.Setting("ECONOMODE") == "ON")
    return "on";
  // Reached only when ECONOMODE is not ON, so ECONOMODE=ON wins if a header carries both lines.
  // ECONOMODE=OFF without ECONOPRINT=OFF is shown raw by the next step.
  if (h.Setting("ECONOPRINT") == "OFF")
    return "off";
  if (const std::optional<std::string> mode = h.Setting("ECONOMODE"))
    return "ECONOMODE=" + Printable(*mode);
  return "(not set)";
}

std::string ResolutionClass(const JobHeader &h)
{
  constexpr Word kClasses[] = {{"ON", "fine (APTMODE=ON)"}, {"OFF", "normal (APTMODE=OFF)"}};
  return InWords(h.Setting("APTMODE"), kClasses);
}

std::string Duplex(const JobHeader &h)
{
  constexpr Word kBindings[] = {{"LONGEDGE", "on, long-edge binding"},
                                {"SHORTEDGE", "on, short-edge binding"}};
  const std::optional<std::string> duplex = h.Setting("DUPLEX");
  // BINDING is looked at only when duplex is on; a binding sent along with DUPLEX=OFF does not
  // show in the summary.
  if (duplex == "ON")
    return h.Setting("BINDING") ? InWords(h.Setting("BINDING"), kBindings) : "on, no binding given";
  return InWords(duplex, kOnOff);
}

std::string PaperSource(const JobHeader &h)
{
  // Manual feed overrides the tray, so SOURCETRAY is not reported when both are set.
  if (h.Setting("MANUALFEED") == "ON")
    return "manual feed";
  return InWords(h.Setting("SOURCETRAY"), kTrays);
}

std::string OutputBin(const JobHeader &h)
{
  const std::optional<std::string> bin = h.Setting("OUTBIN");
  if (!bin)
    return "the printer's default (no OUTBIN line)";
  if (*bin == "UPPER")
    return h.Setting("FINISH") == "NONE" ? "upper, no finishing" : "upper";
  if (*bin == "AUTO")
    return "automatic";
  return InWords(bin, {});
}

std::string ImproveOutput(const JobHeader &h)
{
  const bool lessCurl = h.Setting("LESSPAPERCURL") == "ON";
  const bool fixIntensity = h.Setting("FIXINTENSITYUP") == "ON";
  if (lessCurl && fixIntensity)
    return "less paper curl and fix intensity";
  if (lessCurl)
    return "less paper curl";
  if (fixIntensity)
    return "fix intensity";
  return "off";
}

std::string Adjustments(const JobHeader &h)
{
  struct Adjustment {
    std::string_view key;
    std::string_view name;
    // True for values that are worded as on or off through kOnOff; false for values shown as sent.
    bool onOff;
  };
  constexpr Adjustment kAdjustments[] = {
      {"IMPROVEGRAY", "improve gray", true}, {"UCRGCRFORIMAGE", "enhance black", true},
      {"BRIGHTNESS", "brightness", false},   {"CONTRAST", "contrast", false},
      {"DENSITYRED", "red", false},          {"DENSITYGREEN", "green", false},
      {"DENSITYBLUE", "blue", false},
  };
  std::string out;
  // The output follows the table's order, not the header's. IMPROVEGRAY=ON with BRIGHTNESS=3 gives
  // "improve gray on, brightness 3".
  for (const Adjustment &a : kAdjustments) {
    const std::optional<std::string> value = h.Setting(a.key);
    if (!value)
      continue;
    if (!out.empty())
      out += ", ";
    out += std::string(a.name) + " " + (a.onOff ? InWords(value, kOnOff) : Printable(*value));
  }
  if (!out.empty())
    return out;
  // Automatic colour matching makes the printer ignore manual adjustments.
  return h.Setting("COLORMODE") == "AUTO" ? "none sent (automatic colour matching)" : "none sent";
}

std::string JobName(const JobHeader &h)
{
  const std::optional<std::string> job = h.JobName();
  const std::optional<std::string> set = h.Setting("JOBNAME");
  // The SET value is added only when it differs from the JOB NAME line. A missing JOB NAME also
  // counts as different, giving (none) followed by the SET value.
  if (set && job != set)
    return Quoted(job) + ", SET JOBNAME " + Quoted(set);
  return Quoted(job);
}

std::string Owner(const JobHeader &h)
{
  const std::optional<std::string> user = h.Setting("USERNAME");
  const std::optional<std::string> login = h.Setting("LOGINUSER");
  if (login && login != user)
    return Quoted(user) + ", LOGINUSER " + Quoted(login);
  return Quoted(user);
}

// HOLDTYPE and HOLDKEY are reported only for HOLD=STORE. Without showPin the key is replaced by a
// fixed four asterisks, which do not reveal its length.
std::string Hold(const JobHeader &h, bool showPin)
{
  const std::optional<std::string> hold = h.Setting("HOLD");
  if (hold == "OFF")
    return "off";
  if (hold != "STORE")
    return InWords(hold, {});
  std::string out = "stored";
  if (const std::optional<std::string> type = h.Setting("HOLDTYPE"))
    out += type == "PRIVATE" ? ", private" : ", HOLDTYPE=" + Printable(*type);
  const std::optional<std::string> key = h.Setting("HOLDKEY");
  if (!key)
    return out + ", no PIN";
  return out + ", PIN " + (showPin ? Printable(*key) : "****");
}

std::string UnknownLines(const JobHeader &h)
{
  std::string out;
  for (std::size_t i = 0; i < h.lines.size(); ++i) {
    const std::string_view line = h.lines[i];
    bool known = line == "@PJL" || line == "@PJL " || line.starts_with(kJobNamePrefix) ||
                 line.starts_with(kEnterPrefix);
    if (line.starts_with(kSetPrefix)) {
      const std::string_view setting = line.substr(kSetPrefix.size());
      const std::string_view key = setting.substr(0, setting.find('='));
      // The key is compared whole, so a longer key that merely begins like a known one is still
      // unknown. A setting newly explained in the summary must be added to kKnownKeys too, or its
      // line is also listed as not understood.
      known = std::find(std::begin(kKnownKeys), std::end(kKnownKeys), key) != std::end(kKnownKeys);
    }
    if (!known)
      out += (out.empty() ? "line " : ", line ") + std::to_string(i + 1);
  }
  return out;
}

// True when the input ends before `text` is complete, with what there is
// matching its start.
bool EndsWithin(StreamInput &in, std::string_view text)
{
  // A peek shorter than the text is taken as the end of the input. An input already at its end
  // matches as well, since an empty rest agrees with any start.
  const std::span<const uint8_t> rest = in.Peek(text.size());
  return rest.size() < text.size() &&
         std::equal(rest.begin(), rest.end(), reinterpret_cast<const uint8_t *>(text.data()));
}

// Sets eoj only on success. A name given as empty quotes yields an empty string, which ReadTrailer
// tells apart from no EOJ line at all.
std::optional<Problem> ReadTrailerName(StreamInput &in, std::optional<std::string> &eoj)
{
  // Taken before ReadLine moves the position, so that a wrong line is reported where it begins.
  const uint64_t at = in.offset();
  std::string line;
  const LineRead read = ReadLine(in, line);
  if (read == LineRead::kEnd)
    return StreamProblem(in.offset(), "the input ends inside the PJL trailer");
  if (read == LineRead::kTooLong || !line.starts_with(kEojPrefix))
    return StreamProblem(at, "PJL trailer: expected @PJL EOJ NAME= or the UEL, found \"" +
                                 Printable(line.substr(0, 40)) + "\"");
  eoj = std::string(Unquoted(std::string_view(line).substr(kEojPrefix.size())));
  return std::nullopt;
}

// A trailer that is not whole: where the job ends is not known.
Trailer Broken(Problem problem)
{
  // Leaves `whole` and `fact` at their defaults; the caller tests `whole` before it reads on.
  Trailer trailer;
  trailer.problem = std::move(problem);
  return trailer;
}

}  // namespace

std::optional<std::string> JobHeader::Setting(std::string_view key) const
{
  // Searches from the end, so the last of several SET lines for one key wins.
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
    const std::string_view text = *line;
    // The equals sign must come right after the key, or a short key would match a longer one. For
    // HOLD, prefix and key take 9 + 4 = 13 characters, and in "@PJL SET HOLDTYPE=PRIVATE" index 13
    // is T, so the line is passed over. The size test comes first and keeps that index in range.
    if (text.starts_with(kSetPrefix) && text.substr(kSetPrefix.size()).starts_with(key) &&
        text.size() > kSetPrefix.size() + key.size() && text[kSetPrefix.size() + key.size()] == '=')
      return std::string(Unquoted(text.substr(kSetPrefix.size() + key.size() + 1)));
  }
  return std::nullopt;
}

std::optional<std::string> JobHeader::JobName() const
{
  // As in Setting, the last matching line wins.
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
    if (line->starts_with(kJobNamePrefix))
      return std::string(Unquoted(std::string_view(*line).substr(kJobNamePrefix.size())));
  }
  return std::nullopt;
}

// On success the stream stands right after the line feed of the ENTER LANGUAGE line. On a problem
// the header may be partly filled, with the lines accepted so far.
std::optional<Problem> ReadJobHeader(StreamInput &in, JobHeader &header)
{
  const uint64_t start = in.offset();
  header.startOffset = start;
  // Tested before the UEL, as an empty input would otherwise be reported as not being a PJL job.
  if (in.AtEnd())
    return StreamProblem(start, "the input is empty");
  if (!in.StartsWith(kUel))
    return StreamProblem(start, "not a PJL job: the stream does not begin with the UEL (ESC %-12345X)");
  in.Consume(kUel.size());
  for (;;) {
    const uint64_t at = in.offset();
    std::string line;
    const LineRead read = ReadLine(in, line);
    const std::string number = std::to_string(header.lines.size() + 1);
    if (read == LineRead::kEnd)
      return StreamProblem(in.offset(), "the input ends inside the PJL job header, before " +
                                            std::string(kEnterPwgRaster));
    if (read == LineRead::kTooLong)
      return StreamProblem(at, "PJL job header: line " + number + " is longer than " +
                                   std::to_string(kMaxPjlLineBytes) + " bytes");
    if (!IsPjlCommand(line))
      return StreamProblem(at, "PJL job header: line " + number + " is not a PJL command: \"" +
                                   Printable(line.substr(0, 40)) + "\"");
    // Counts from the UEL and includes the line just read. Together with the limit on one line,
    // this bounds the memory a header without an ENTER LANGUAGE line can take.
    if (in.offset() - start > kMaxHeaderBytes)
      return StreamProblem(at, "PJL job header: longer than " + std::to_string(kMaxHeaderBytes) +
                                   " bytes without " + std::string(kEnterPwgRaster));
    // Stored before the ENTER test, so the ENTER LANGUAGE line is itself the last entry of `lines`
    // and is counted with them.
    header.lines.push_back(line);
    if (line.starts_with(kEnterPrefix)) {
      if (line != kEnterPwgRaster)
        return StreamProblem(at, "PJL job header: " + Printable(line.substr(5)) +
                                     ": the printer stream switches to PWGRASTER");
      header.enterOffset = at;
      // One past the line feed, where the job's body begins; the last header byte is at endOffset
      // - 1.
      header.endOffset = in.offset();
      return std::nullopt;
    }
  }
}

std::string ShownLine(const std::string &line, bool showPin)
{
  constexpr std::string_view kHoldKey = "@PJL SET HOLDKEY=";
  // Compares the raw line, before Printable changes it for display. Only the value is hidden, so
  // the report still shows that a PIN was sent.
  if (!showPin && line.starts_with(kHoldKey))
    return std::string(kHoldKey) + "****";
  return Printable(line);
}

std::vector<SummaryLine> SummariseHeader(const JobHeader &h, bool showPin)
{
  // The report prints the entries in this order.
  std::vector<SummaryLine> out = {
      {"paper", InWords(h.Setting("PAPER"), kPapers)},
      {"colour mode", ColourMode(h)},
      {"toner saving", TonerSaving(h)},
      {"resolution class", ResolutionClass(h)},
      {"duplex", Duplex(h)},
      {"media", InWords(h.Setting("MEDIATYPE"), kMedia)},
      {"paper source", PaperSource(h)},
      {"output bin", OutputBin(h)},
      {"improve output", ImproveOutput(h)},
      {"colour matching", InWords(h.Setting("COLORMODE"), kColourMatching)},
      {"adjustments", Adjustments(h)},
      {"job name", JobName(h)},
      {"owner", Owner(h)},
      {"hold", Hold(h, showPin)},
  };
  if (const std::string unknown = UnknownLines(h); !unknown.empty())
    out.push_back({"not understood", unknown});
  return out;
}

bool JobHeaderFollows(StreamInput &in)
{
  const std::string header = std::string(kUel) + "@PJL";
  // A trailer with a name also starts with a UEL and @PJL, so EOJ is what tells it from a new job.
  // Nothing is consumed, and the caller can go on to read either one.
  return in.StartsWith(header) && !in.StartsWith(header + " EOJ");
}

// Returns the number of bytes skipped: 0 when a job header is already next, otherwise all those up
// to the next job or the end of the input. The UEL of the job found is left for ReadJobHeader.
uint64_t SkipToNextJob(StreamInput &in)
{
  uint64_t count = 0;
  for (;;) {
    count += in.SkipUntil(kUel);
    if (in.AtEnd() || JobHeaderFollows(in))
      return count;
    // Steps past the first byte of this UEL, since the search would otherwise find the same one
    // again and the loop would not end.
    in.Consume(1);  // a UEL with no job after it
    ++count;
  }
}

Trailer ReadTrailer(StreamInput &in, const std::optional<std::string> &jobName)
{
  const uint64_t start = in.offset();
  if (in.AtEnd())
    return Broken(StreamProblem(start, "the input ends after the gzip member: no PJL trailer"));
  // Must come before the StartsWith test, so that a UEL cut short is reported as an early end, not
  // as wrong bytes. The offset given is where the input stops: with 4 bytes of the UEL present,
  // start + 4.
  if (EndsWithin(in, kUel))
    return Broken(StreamProblem(start + in.Peek(kUel.size()).size(), "the input ends inside the PJL trailer"));
  if (!in.StartsWith(kUel))
    return Broken(StreamProblem(start, "after the gzip member: expected the PJL trailer (UEL), found " +
                                           HexBytes(in.Peek(8))));
  in.Consume(kUel.size());
  const uint64_t nameAt = in.offset();
  std::optional<std::string> eoj;
  // Two forms are accepted after the first UEL: an EOJ line, or directly the closing UEL. A
  // closing UEL that is cut short passes here and is reported by the check of the trailer's end
  // below.
  if (in.StartsWith("@")) {
    if (std::optional<Problem> problem = ReadTrailerName(in, eoj))
      return Broken(*problem);
  } else if (!in.StartsWith(kUel) && !EndsWithin(in, kUel)) {
    return Broken(StreamProblem(nameAt, "PJL trailer: expected @PJL EOJ NAME= or the UEL, found " +
                                            HexBytes(in.Peek(8))));
  }
  // A wrong name is the trailer's problem, not the frame's: the end of the
  // trailer is still read, so that the job after it can be.
  Trailer trailer;
  // Both names missing is as good as both equal; the three branches cover a name on one side only
  // and two names that differ.
  if (jobName && !eoj)
    trailer.problem = StreamProblem(nameAt, "PJL trailer: no EOJ line, though the header names the job " +
                                                Quoted(jobName));
  else if (!jobName && eoj)
    trailer.problem = StreamProblem(nameAt, "PJL trailer: EOJ NAME=" + Quoted(eoj) +
                                                ", though the header names no job");
  else if (jobName && eoj != jobName)
    trailer.problem = StreamProblem(nameAt, "PJL trailer: EOJ NAME=" + Quoted(eoj) +
                                                " is not the job's name " + Quoted(jobName));
  const uint64_t endAt = in.offset();
  const std::string end = std::string(kUel) + "\n";
  if (!in.StartsWith(end)) {
    // The name problem found first is kept and the broken end is not reported on top of it;
    // `whole` stays unset, so the caller does not read on.
    if (trailer.problem)
      return trailer;
    if (EndsWithin(in, end))
      return Broken(StreamProblem(endAt + in.Peek(end.size()).size(), "the input ends inside the PJL trailer"));
    return Broken(StreamProblem(endAt, "PJL trailer: expected the UEL and a line feed, found " +
                                           HexBytes(in.Peek(8))));
  }
  in.Consume(end.size());
  // Set even when the name was wrong, because the end of the job is now known.
  trailer.whole = true;
  // The remark that it is the job's name is added only when the comparison above found no problem.
  if (eoj)
    trailer.fact = "PJL trailer: UEL, EOJ NAME=" + Quoted(eoj) + (trailer.problem ? "" : " (the job's name)") +
                   ", UEL, line feed";
  else
    trailer.fact = "PJL trailer: UEL, UEL, line feed";
  return trailer;
}
