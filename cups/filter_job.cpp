//
// The CUPS filter's job: model and files, raster input, the job's rc copy,
// the copy arrangement, the job loop's settings and environment, the pages
// and the end.
//
#include "filter_job.h"

#include <cups/cups.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "job_cancel.h"
#include "job_loop.h"
#include "job_options.h"
#include "job_pages.h"
#include "job_rc.h"
#include "job_settings.h"
#include "model_files.h"
#include "ppd_options.h"
#include "raster_pages.h"

namespace {

// The input file, or standard input; closed at the end.
class InputFile {
 public:
  InputFile() = default;
  ~InputFile()
  {
    if (fd_ > STDIN_FILENO)
      close(fd_);
  }
  InputFile(const InputFile &) = delete;
  InputFile &operator=(const InputFile &) = delete;
  bool Open(int argc, char *argv[])
  {
    if (argc < 7)
      return true;
    fd_ = open(argv[6], O_RDONLY | O_CLOEXEC);
    if (fd_ >= 0)
      return true;
    std::fprintf(stderr, "ERROR: Cannot open %s: %s\n", argv[6], std::strerror(errno));
    return false;
  }
  int fd() const { return fd_ < 0 ? STDIN_FILENO : fd_; }

 private:
  int fd_ = -1;
};

// IPP clients and libcups's PWG Raster writers name a page size the PWG way
// (iso_a4_210x297mm, na_letter_8.5x11in): the PPD's name for it is the one
// libcups knows. Any other name stays as it is.
std::string PpdSizeName(const std::string &name)
{
  const pwg_media_t *media = pwgMediaForPWG(name.c_str());
  return media != nullptr && media->ppd != nullptr ? std::string(media->ppd) : name;
}

// The page size of the job, the first the paperinf file has of: the
// raster's own name (the PPD's PageSize choice the rasterizer worked with)
// and the job's PageSize choice; for a raster without a name, the job's
// choice and the user's default. The PPD names some sizes otherwise than
// the model's files (B5 is JISB5): the option table maps them to the keys,
// and a name it does not know (a key typed on a command line) stays as it
// is. A size asked for that the printer does not have is said, with the
// size printed on instead.
std::optional<std::string> JobPageSize(const cups_page_header2_t &first, const JobOptions &job,
                                       JobRcFile &rc, const std::string &paperInf)
{
  struct Candidate {
    std::string name;  // as the raster, the job or the PPD names it
    std::string key;   // the model's key
    bool asked;        // by the raster or the job, not the default
  };
  const PpdOptionMap &option = *FindPpdOption("PageSize");
  const auto asked = [&](const std::string &name) {
    const std::string choice = PpdSizeName(name);
    return Candidate{name, ValueKeyForChoice(option, choice).value_or(choice), true};
  };
  std::vector<Candidate> candidates;
  const std::string rasterName = HeaderString(first.cupsPageSizeName);
  if (!rasterName.empty())
    candidates.push_back(asked(rasterName));
  if (job.pageSize)
    candidates.push_back(asked(*job.pageSize));
  if (rasterName.empty()) {
    if (const std::optional<std::string> fallback = rc.Current(ROW_PAGE_SIZE))
      candidates.push_back({ChoiceForValueKey(option, *fallback), *fallback, false});
  }
  const Candidate *used = nullptr;
  const Candidate *missing = nullptr;
  for (const Candidate &candidate : candidates) {
    if (!PaperInfSize(paperInf, candidate.key)) {
      if (missing == nullptr && candidate.asked)
        missing = &candidate;
    } else if (used == nullptr) {
      used = &candidate;
    }
  }
  if (used != nullptr) {
    if (missing != nullptr)
      std::fprintf(stderr, "WARNING: The printer has no page size %s; printing on %s\n", missing->name.c_str(),
                   ChoiceForValueKey(option, used->key).c_str());
    return used->key;
  }
  std::fprintf(stderr, "ERROR: Page 1 is %s%s%s; the paper file %s has no such page size\n",
               candidates.empty() ? "" : candidates.front().name.c_str(),
               candidates.empty() ? "" : ", ", DescribeRaster(first).c_str(), paperInf.c_str());
  return std::nullopt;
}

// The job loop writes the title into the lines @PJL SET JOBNAME="…",
// @PJL JOB NAME="…" and @PJL EOJ NAME="…", the user into @PJL SET
// USERNAME="…" and @PJL SET LOGINUSER="…". Its text lines hold at most 1023
// characters, the line feed included (kvinspect takes longer ones, so this
// is the bound). The longest start of those lines is the trailer's: the UEL
// and @PJL EOJ NAME=, 23 characters; with two quotes and the line feed that
// leaves 997 bytes for either value. A longer value is cut there, at the
// start of a UTF-8 character.
constexpr std::size_t kLongestTextLine = 1023;
constexpr std::string_view kLongestPjlPrefix = "\x1b%-12345X@PJL EOJ NAME=";
constexpr std::size_t kLongestPjlValue = kLongestTextLine - kLongestPjlPrefix.size() - 3;
static_assert(kLongestPjlValue == 997);

std::string PjlLineValue(std::string_view value, const char *what)
{
  if (value.size() <= kLongestPjlValue)
    return std::string(value);
  std::size_t cut = kLongestPjlValue;
  // value[cut] is the first byte left out: while it continues a character
  // (10xxxxxx), that character starts before the cut. A UTF-8 character
  // has at most three such bytes.
  for (int back = 0; back < 3 && cut > 0 && (static_cast<unsigned char>(value[cut]) & 0xC0) == 0x80; ++back)
    --cut;
  std::fprintf(stderr, "DEBUG: The job's %s is cut from %zu to %zu bytes for the printer's PJL lines\n",
               what, value.size(), cut);
  return std::string(value.substr(0, cut));
}

// What the job loop reads from the environment, set in ours once the
// settings tool has run for the last time: the job's identity (the PIN is
// only ever here), and the job's folder as TMPDIR, so the loop's copies
// files and page files go with it. Parallel compression on (the job's
// choice, else the queue's) gives KV_DEFLATE_THREADS=auto, unless the
// spooler's environment names a number of threads itself (cupsd.conf
// SetEnv); off leaves it unset, one thread. False after an ERROR: line.
bool SetLoopEnvironment(const char *user, const char *title, const JobOptions &job,
                        bool parallelCompression, const JobFolder &folder)
{
  const auto set = [](const char *name, const std::optional<std::string> &value) {
    return value ? setenv(name, value->c_str(), 1) == 0 : unsetenv(name) == 0;
  };
  const char *given = std::getenv("KV_DEFLATE_THREADS");
  const bool parallel = job.parallelCompression.value_or(parallelCompression);
  const std::optional<std::string> threads =
      !parallel ? std::nullopt : std::optional<std::string>(given != nullptr && *given != '\0' ? given : "auto");
  if (!set("TITLE", PjlLineValue(title, "title")) || !set("OWNER", PjlLineValue(user, "user name")) ||
      !set("PASSWORD", job.password) || !set("OUTPUTTRAY", job.outputTray) ||
      !set("TMPDIR", folder.path()) || !set("KV_DEFLATE_THREADS", threads)) {
    std::fprintf(stderr, "ERROR: Cannot set the job's environment: %s\n", std::strerror(errno));
    return false;
  }
  if (const char *used = std::getenv("KV_DEFLATE_THREADS"); used != nullptr)
    std::fprintf(stderr, "DEBUG: Compressing the printer stream in parallel (KV_DEFLATE_THREADS=%s)\n", used);
  else
    std::fputs("DEBUG: Compressing the printer stream on one thread (KVParallelCompression off)\n", stderr);
  return true;
}

// A row the job needs whatever the user's defaults say, unless the copy
// holds it already (`current`); a refusal is a WARNING:, a failing tool an
// ERROR:.
bool SetForJob(JobRcFile &rc, const RcInfo &current, int row, const std::string &value,
               const char *what)
{
  return ListValue(current, row) == value ||
         rc.Apply(SettingChange{row, what, value, value, std::nullopt});
}

// A row into the rc copy, unless it holds the value already.
bool SetUnlessHeld(JobRcFile &rc, int row, const std::string &option, const std::string &choice,
                   const std::string &valueKey)
{
  const std::optional<std::string> current = rc.Current(row);
  return current && (*current == valueKey ||
                     rc.Apply(SettingChange{row, option, choice, valueKey, std::nullopt}));
}

// IPP print-color-mode, for a job without a ColorModel choice. CUPS sends it
// with every job, the printer's default included, so "color" keeps a
// default that prints colour (Auto or FullColor) and changes only Mono.
bool SetColorMode(JobRcFile &rc, const std::string &mode)
{
  const std::optional<std::string> current = rc.Current(ROW_MONO_COLOR);
  if (!current)
    return false;
  std::string valueKey;
  if (mode == "monochrome" || mode == "process-monochrome" || mode == "bi-level" ||
      mode == "process-bi-level")
    valueKey = "Mono";
  else if (mode == "color")
    valueKey = *current == "Mono" ? "FullColor" : *current;
  else if (mode == "auto")
    valueKey = "Auto";
  if (valueKey.empty()) {
    std::fprintf(stderr, "WARNING: print-color-mode=%s is not offered by this printer; using the default\n",
                 mode.c_str());
    return true;
  }
  return SetUnlessHeld(rc, ROW_MONO_COLOR, "print-color-mode", mode, valueKey);
}

// Decides who makes the copies and writes the rows that say so into the rc
// copy: Copies (what the job loop repeats), Collate, and KVSkipBlank (off
// when two-sided copies are fed, since a skipped white back would move
// every later copy onto the wrong side).
std::optional<CopyPlan> PlanCopies(JobRcFile &rc, const JobOptions &job, unsigned rasterCopies)
{
  Param rows[KV_ROW_COUNT];
  RcInfo current{};
  if (!rc.Read(current, rows))
    return std::nullopt;
  CopyPlan plan;
  plan.copies = job.copies;
  // argv[4] counts the copies the filters before this one made too; the
  // raster's NumCopies says how many are left (fewer when the PPD lets
  // cups-filters make them). A raster that is the job's own document had
  // no filter before this one: its NumCopies is whatever its maker wrote.
  if (!job.rasterIsDocument && rasterCopies >= 1 && rasterCopies < static_cast<unsigned>(job.copies)) {
    std::fprintf(stderr, "DEBUG: %d copies asked for, %u left to make\n", job.copies,
                 rasterCopies);
    plan.copies = static_cast<int>(rasterCopies);
  }
  plan.collate = job.collate.value_or(ListValue(current, ROW_COLLATE) == "ON");
  const std::string duplex = ListValue(current, ROW_DUPLEX);
  plan.duplex = !duplex.empty() && duplex != "None";
  plan.filterCopies = plan.copies > 1 && !plan.collate && !plan.duplex &&
                      plan.copies >= rc.Minimum(ROW_COPIES) && plan.copies <= rc.Maximum(ROW_COPIES);

  const int filterCopies = plan.filterCopies ? plan.copies : 1;
  if (current.pParams[ROW_COPIES].nValue != filterCopies) {
    const JobRcFile::Result result = rc.Set(ROW_COPIES, std::to_string(filterCopies));
    if (result == JobRcFile::Result::kFailed)
      return std::nullopt;
    if (result == JobRcFile::Result::kRefused && plan.filterCopies) {
      plan.filterCopies = false;  // fed by the CUPS filter instead
      if (current.pParams[ROW_COPIES].nValue != 1 && rc.Set(ROW_COPIES, "1") == JobRcFile::Result::kFailed)
        return std::nullopt;
    }
  }
  if (plan.filterCopies && !SetForJob(rc, current, ROW_COLLATE, "OFF", "Collate"))
    return std::nullopt;
  if (plan.duplex && plan.copies > 1 && ListValue(current, ROW_SKIP_BLANK) == "ON") {
    std::fputs("DEBUG: Blank pages are printed: two-sided copies need every side\n", stderr);
    if (!SetForJob(rc, current, ROW_SKIP_BLANK, "OFF", "KVSkipBlank"))
      return std::nullopt;
  }
  // What the job loop will read: a white page it skips is not counted.
  const std::optional<std::string> skipBlank = rc.Current(ROW_SKIP_BLANK);
  if (!skipBlank)
    return std::nullopt;
  plan.skipBlank = *skipBlank == "ON";
  if (plan.copies == 1)
    std::fprintf(stderr, "DEBUG: 1 copy, %s-sided\n", plan.duplex ? "two" : "one");
  else
    std::fprintf(stderr, "DEBUG: %d %s copies, %s-sided, made by %s\n", plan.copies,
                 plan.collate ? "collated" : "uncollated", plan.duplex ? "two" : "one",
                 plan.filterCopies ? "the page loop's copies file" : "replaying the pages kept");
  return plan;
}

// The queue's defaults into the rc copy, each only where the copy holds
// another value (most equal the rc file's, which made the queue's PPD).
bool ApplyQueueSettings(JobRcFile &rc, const std::vector<SettingChange> &queue)
{
  if (queue.empty())
    return true;
  Param rows[KV_ROW_COUNT];
  RcInfo current{};
  if (!rc.Read(current, rows))
    return false;
  for (const SettingChange &change : queue) {
    const bool held = change.number ? current.pParams[change.row].nValue == *change.number
                                    : ListValue(current, change.row) == change.valueKey;
    if (!held && !rc.Apply(change))
      return false;
  }
  return true;
}

// The printer's automatic colour matching overrides the manual colour
// adjustments (the PJL header leaves them out), so a job that asks for one
// while matching stays automatic is told, once.
bool WarnIgnoredColourAdjustments(const JobRcFile &rc, const std::vector<SettingChange> &settings)
{
  static constexpr int kAdjustments[] = {ROW_GRAY,      ROW_ENHANCE_BLACK, ROW_BRIGHTNESS, ROW_CONTRAST,
                                         ROW_RED_KEY,   ROW_GREEN_KEY,     ROW_BLUE_KEY};
  std::string asked;
  for (const SettingChange &change : settings) {
    if (std::find(std::begin(kAdjustments), std::end(kAdjustments), change.row) != std::end(kAdjustments))
      asked += (asked.empty() ? "" : ", ") + change.option + "=" + change.choice;
  }
  if (asked.empty())
    return true;
  const std::optional<std::string> matching = rc.Current(ROW_COLOR_MATCHING);
  if (!matching)
    return false;
  if (*matching == "Auto")
    std::fprintf(stderr, "WARNING: Color Matching is Auto, so the printer ignores %s; choose another "
                 "Color Matching to adjust the colours\n", asked.c_str());
  return true;
}

// The job's options, page size, colour mode and copies into the rc copy,
// each checked by the settings tool; nullopt after an ERROR: line.
std::optional<PreparedJob> PrepareSettings(JobRcFile &rc, const JobOptions &job,
                                           const cups_page_header2_t &first,
                                           const ModelFiles &files)
{
  if (!ApplyQueueSettings(rc, job.queueSettings))
    return std::nullopt;
  for (const SettingChange &change : job.settings) {
    if (!rc.Apply(change))
      return std::nullopt;
  }
  if (!WarnIgnoredColourAdjustments(rc, job.settings))
    return std::nullopt;
  const std::optional<std::string> pageSize = JobPageSize(first, job, rc, files.paperInf);
  if (!pageSize)
    return std::nullopt;
  if (job.colorMode && !SetColorMode(rc, *job.colorMode))
    return std::nullopt;
  if (!SetUnlessHeld(rc, ROW_PAGE_SIZE, "PageSize", *pageSize, *pageSize))
    return std::nullopt;
  const std::optional<CopyPlan> plan = PlanCopies(rc, job, first.NumCopies);
  if (!plan)
    return std::nullopt;

  // The page size the job loop will use: the raster's, or the default where
  // the model does not offer it.
  const std::optional<std::string> jobSize = rc.Current(ROW_PAGE_SIZE);
  if (!jobSize)
    return std::nullopt;
  const std::optional<PixelSize> page = PaperInfSize(files.paperInf, *jobSize);
  if (!page) {
    std::fprintf(stderr, "ERROR: The paper file %s has no page size %s\n", files.paperInf.c_str(),
                 jobSize->c_str());
    return std::nullopt;
  }
  if (*jobSize == *pageSize && !ResolutionFits(first, *page)) {
    std::fprintf(stderr, "ERROR: Page 1 (%s) does not fit %s, %dx%d pixels on this printer\n",
                 DescribeRaster(first).c_str(), jobSize->c_str(), page->width, page->height);
    return std::nullopt;
  }
  return PreparedJob{*plan, *page};
}

// The exit status once the job loop has ended: a cancel wins, then the
// pages' failure, then the loop's (each ERROR: line is written).
int JobStatus(int loopStatus, const JobPages &pages)
{
  if (CancelRequested()) {
    std::fputs("DEBUG: The job was cancelled\n", stderr);
    return 0;
  }
  return pages.Failed() || loopStatus != 0 ? 1 : 0;
}

// The job loop's settings, read from the rc copy as rasterfilter reads its
// rc file; their page must be the one the job was prepared for.
std::optional<JobSettings> LoopSettings(const ModelFiles &files, const JobRcFile &rc, PixelSize page)
{
  JobSettings settings{};
  settings.paperInfPath = files.paperInf.c_str();
  settings.rcPath = rc.path().c_str();
  if (LoadJobSettings(settings) != 0) {
    std::fprintf(stderr, "ERROR: The job's settings cannot be read from %s\n", rc.path().c_str());
    return std::nullopt;
  }
  if (settings.pixelWidth != page.width || settings.pixelHeight != page.height) {
    std::fprintf(stderr, "ERROR: The job's settings give a page of %dx%d pixels, not %dx%d\n",
                 settings.pixelWidth, settings.pixelHeight, page.width, page.height);
    return std::nullopt;
  }
  return settings;
}

// The printer takes a PIN of exactly four digits (the PPD's cupsJobPassword
// tells the print dialogs so); with any other it would hold the job under a
// PIN nobody can type at the panel. The value itself is never written.
bool PinAccepted(const JobOptions &job)
{
  if (!job.password)
    return true;
  const std::string &pin = *job.password;
  if (pin.size() == 4 && std::all_of(pin.begin(), pin.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return true;
  std::fputs("ERROR: The job's PIN (job-password) must be exactly 4 digits; the job is not printed\n",
             stderr);
  return false;
}

// CUPS gives the file name (argv[6]) to the first filter of a job only, and
// CONTENT_TYPE is the type of the document submitted: a raster document
// with this filter first is the job's own, which no filter before made
// copies of.
bool RasterIsTheDocument(int argc)
{
  const char *type = std::getenv("CONTENT_TYPE");
  if (argc < 7 || type == nullptr)
    return false;
  const std::string_view document(type);
  return document == "application/vnd.cups-raster" || document == "image/pwg-raster";
}

int Run(int argc, char *argv[])
{
  JobFolder folder;
  const std::optional<QueuePpd> queue = ReadQueuePpd(std::getenv("PPD"));
  if (!queue)
    return 1;
  const std::string &model = queue->model;
  const std::optional<ModelFiles> files = FindModelFiles(model);
  if (!files)
    return 1;

  InputFile inputFile;
  if (!inputFile.Open(argc, argv))
    return 1;
  // From here a SIGTERM also ends a read of the raster that is blocked.
  WatchForCancel(inputFile.fd());
  RasterInput input(inputFile.fd());
  cups_page_header2_t first;
  const bool opened = input.Open();
  if (!opened || !input.NextPage(first)) {
    if (CancelRequested())
      return 0;
    const char *type = std::getenv("CONTENT_TYPE");
    if (opened || input.Empty())
      std::fputs("ERROR: No pages found\n", stderr);
    else
      std::fprintf(stderr, "ERROR: No pages found: the input is no CUPS raster stream (%s)\n",
                   type != nullptr ? type : "no CONTENT_TYPE");
    return 1;
  }

  JobOptions job = ReadJobOptions(argv[4], argv[5], std::getenv("PPD"));
  job.rasterIsDocument = RasterIsTheDocument(argc);
  if (!PinAccepted(job))
    return 1;
  if (!folder.Create())
    return 1;
  JobRcFile rc(model, ProgramPath("kvprintconf_" + model));
  if (!rc.Create(files->rc, files->function, folder))
    return 1;
  const std::optional<PreparedJob> prepared = PrepareJob(rc, job, first, *files);
  if (!prepared)
    return 1;
  if (CancelRequested())
    return 0;

  if (!SetLoopEnvironment(argv[2], argv[3], job, queue->parallelCompression, folder))
    return 1;
  std::optional<JobSettings> settings = LoopSettings(*files, rc, prepared->page);
  if (!settings)
    return 1;
  JobPages pages(input, first, prepared->page, prepared->plan, folder);
  const int loopStatus = RunJob(*settings, pages.Source());
  return JobStatus(loopStatus, pages);
}

}  // namespace

std::optional<PreparedJob> PrepareJob(JobRcFile &rc, const JobOptions &job,
                                      const cups_page_header2_t &first, const ModelFiles &files)
{
  if (const std::string reason = UnconvertibleRaster(first); !reason.empty()) {
    std::fprintf(stderr, "ERROR: Page 1 cannot be printed: the raster is %s\n", reason.c_str());
    return std::nullopt;
  }
  return PrepareSettings(rc, job, first, files);
}

int RunRasterToKv(int argc, char *argv[])
{
  if (argc < 6 || argc > 7) {
    std::fputs("Usage: rastertokv job-id user title copies options [file]\n", stderr);
    return 1;
  }
  // A SIGTERM is recorded from the start: the job ends without output, or
  // with the loop's cancel sequence once it runs.
  WatchForCancel(-1);
  return Run(argc, argv);
}
