//
// The job's options: CUPS option text to settings changes, copies and the
// filter's environment.
//
#include "job_options.h"

#include <cups/cups.h>
#include <cups/ppd.h>

#include <cstdio>
#include <string_view>

#include "kvfiletool.h"
#include "leak_checked.h"
#include "ppd_options.h"

namespace {

void WarnNotOffered(std::string_view option, std::string_view choice)
{
  std::fprintf(stderr, "WARNING: %.*s=%.*s is not offered by this printer; using the default\n",
               static_cast<int>(option.size()), option.data(), static_cast<int>(choice.size()),
               choice.data());
}

// Stepped choices ("Minus5", "5"), the custom form ("Custom.-5") and, typed
// on a command line, a plain negative number ("-5").
std::optional<int> NumberValue(std::string_view choice)
{
  if (choice.size() > 1 && choice.front() == '-')
    return NumberFromChoice("Minus" + std::string(choice.substr(1)));
  return NumberFromChoice(choice);
}

std::optional<bool> Truth(std::string_view value)
{
  for (const char *yes : {"true", "on", "yes"}) {
    if (SameWord(value, yes))
      return true;
  }
  for (const char *no : {"false", "off", "no"}) {
    if (SameWord(value, no))
      return false;
  }
  return std::nullopt;
}

// IPP sides, used when the job has no Duplex choice.
std::optional<std::string> SidesValueKey(std::string_view sides)
{
  if (sides == "one-sided")
    return "None";
  if (sides == "two-sided-long-edge")
    return "DuplexNoTumble";
  if (sides == "two-sided-short-edge")
    return "DuplexTumble";
  return std::nullopt;
}

int CopiesFrom(const char *text)
{
  long long copies = 0;
  const std::string_view digits(text != nullptr ? text : "");
  bool valid = !digits.empty() && digits.size() <= 9;
  for (const char c : digits) {
    if (c < '0' || c > '9')
      valid = false;
    else
      copies = copies * 10 + (c - '0');
  }
  if (!valid || copies < 1) {
    std::fprintf(stderr, "WARNING: \"%s\" is no number of copies; printing one copy\n",
                 text != nullptr ? text : "");
    return 1;
  }
  if (copies > kMaxCopies) {
    std::fprintf(stderr, "WARNING: %lld copies asked for; printing %d\n", copies, kMaxCopies);
    return kMaxCopies;
  }
  return static_cast<int>(copies);
}

// libcups 2.4 keeps a few strings it makes for a PPD's IPP cache, which
// cupsMarkOptions builds: libcups's own, not the filter's. The sanitizer
// builds say so, so that the leak check still guards everything else.
#ifdef KV_LEAK_CHECKED
extern "C" const char *__lsan_default_suppressions()  // NOLINT(bugprone-reserved-identifier): the sanitizer's hook
{
  return "leak:_ppdCacheCreateWithPPD\nleak:libcups.so\n";
}
#endif

// The queue's PPD with its defaults and the job's options marked, as
// CUPS's filters read a job: what lpadmin -o made the queue's defaults, and
// the IPP forms libcups knows (media=size,type,source, sides, output-bin,
// multiple-document-handling) as PPD choices. The PPD interface is the one
// CUPS drivers read their options with; libcups marks it deprecated in
// favour of IPP destinations.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
class MarkedPpd {
 public:
  MarkedPpd(const char *path, int count, cups_option_t *options)
  {
    if (path == nullptr || *path == '\0' || (ppd_ = ppdOpenFile(path)) == nullptr)
      return;
    ppdMarkDefaults(ppd_);
    cupsMarkOptions(ppd_, count, options);
    // media-source and media-type outside media-col are the source and type
    // words of media=; libcups knows them only there.
    for (const char *name : {"media-source", "media-type"}) {
      if (const char *value = cupsGetOption(name, count, options); value != nullptr && *value != '\0') {
        cups_option_t media{const_cast<char *>("media"), const_cast<char *>(value)};
        cupsMarkOptions(ppd_, 1, &media);
      }
    }
  }
  ~MarkedPpd()
  {
    if (ppd_ != nullptr)
      ppdClose(ppd_);
  }
  MarkedPpd(const MarkedPpd &) = delete;
  MarkedPpd &operator=(const MarkedPpd &) = delete;

  // The marked choice of an option, "" where the PPD has none; a custom
  // number in the "Custom.<n>" form the job's options use.
  std::string Choice(std::string_view keyword) const
  {
    if (ppd_ == nullptr)
      return {};
    const std::string name(keyword);
    const ppd_choice_t *choice = ppdFindMarkedChoice(ppd_, name.c_str());
    if (choice == nullptr)
      return {};
    if (std::string_view(choice->choice) != "Custom")
      return choice->choice;
    ppd_coption_t *custom = ppdFindCustomOption(ppd_, name.c_str());
    const ppd_cparam_t *param = custom != nullptr ? ppdFirstCustomParam(custom) : nullptr;
    if (param == nullptr || (param->type != PPD_CUSTOM_INT && param->type != PPD_CUSTOM_REAL))
      return {};
    const long value = param->type == PPD_CUSTOM_INT ? param->current.custom_int
                                                     : static_cast<long>(param->current.custom_real);
    return "Custom." + std::to_string(value);
  }

 private:
  ppd_file_t *ppd_ = nullptr;
};
#pragma GCC diagnostic pop

class OptionReader {
 public:
  explicit OptionReader(JobOptions &job) : job_(job) {}

  void Read(std::string_view name, std::string_view value)
  {
    if (name == "job-password") {
      if (!value.empty())
        job_.password = std::string(value);
    } else if (SameWord(name, kOutputBinKeyword)) {
      outputBinSeen_ = true;
      ReadOutputBin(value);
    } else if (SameWord(name, kParallelCompressionKeyword)) {
      job_.parallelCompression = Truth(value);
      if (!job_.parallelCompression)
        WarnNotOffered(kParallelCompressionKeyword, value);
    } else if (name == "multiple-document-handling") {
      if (!collateSeen_ && value.starts_with("separate-documents-"))
        job_.collate = value == "separate-documents-collated-copies";
    } else if (name == "print-color-mode") {
      colorMode_ = std::string(value);
    } else if (name == "sides") {
      sides_ = std::string(value);
    } else if (const PpdOptionMap *option = FindPpdOption(name); option != nullptr) {
      ReadSetting(*option, name, value);
    }
  }

  // The IPP forms count only where the PPD choice is missing: CUPS passes
  // print-color-mode=color beside ColorModel=Gray, and the choice wins.
  void Finish()
  {
    if (!rowsSet_[ROW_MONO_COLOR])
      job_.colorMode = colorMode_;
    AddFallback(ROW_DUPLEX, "sides", sides_, SidesValueKey);
  }

  // The queue's choices for what the job leaves unsaid. The colour comes as
  // print-color-mode would: CUPS's "RGB" default stands for any colour
  // setting of the rc file (Auto or FullColor).
  void ReadQueue(const MarkedPpd &queue)
  {
    bool named[KV_ROW_COUNT] = {};
    for (const SettingChange &change : job_.settings)
      named[change.row] = true;
    for (const PpdOptionMap &option : PpdOptions()) {
      // The queue's page size has made the raster already: the raster's own
      // size name says it.
      const std::string choice = queue.Choice(option.keyword);
      if (choice.empty() || rowsSet_[option.row] || named[option.row] || option.row == ROW_PAGE_SIZE)
        continue;
      if (option.row == ROW_COLLATE) {
        if (!job_.collate)
          job_.collate = Truth(choice);
      } else if (option.row == ROW_MONO_COLOR) {
        if (!job_.colorMode)
          job_.colorMode = choice == "Gray" ? "monochrome" : choice == "Auto" ? "auto" : "color";
      } else if (std::optional<SettingChange> change = QueueChange(option, choice)) {
        job_.queueSettings.push_back(std::move(*change));
      }
    }
    if (!outputBinSeen_) {
      if (const std::string bin = queue.Choice(kOutputBinKeyword); !bin.empty())
        ReadOutputBin(bin);
    }
  }

 private:
  void ReadOutputBin(std::string_view value)
  {
    const OutputBinChoice *bin = FindOutputBinChoice(value);
    if (bin == nullptr) {
      WarnNotOffered(kOutputBinKeyword, value);
    } else if (bin->outputTray.empty()) {
      job_.outputTray.reset();
    } else {
      job_.outputTray = std::string(bin->outputTray);
    }
  }

  void ReadSetting(const PpdOptionMap &option, std::string_view name, std::string_view value)
  {
    if (option.row == ROW_PAGE_SIZE) {
      job_.pageSize = std::string(value);
      return;
    }
    if (option.row == ROW_COLLATE) {
      collateSeen_ = true;
      job_.collate = Truth(value);
      if (!job_.collate)
        WarnNotOffered(name, value);
      return;
    }
    // A choice given counts even when it is refused: the IPP form of the
    // same setting does not replace it.
    rowsSet_[option.row] = true;
    SettingChange change{option.row, std::string(name), std::string(value), {}, std::nullopt};
    if (IsRcListRow(option.row)) {
      std::optional<std::string> key = ValueKeyForChoice(option, value);
      if (!key) {
        WarnNotOffered(name, value);
        return;
      }
      change.valueKey = std::move(*key);
    } else {
      change.number = NumberValue(value);
      if (!change.number) {
        WarnNotOffered(name, value);
        return;
      }
    }
    job_.settings.push_back(std::move(change));
  }

  // A queue choice is one of the PPD's own; nullopt for one the filter
  // cannot read (never one the job gave).
  static std::optional<SettingChange> QueueChange(const PpdOptionMap &option, const std::string &choice)
  {
    SettingChange change{option.row, std::string(option.keyword), choice, {}, std::nullopt};
    if (IsRcListRow(option.row)) {
      std::optional<std::string> key = ValueKeyForChoice(option, choice);
      if (!key)
        return std::nullopt;
      change.valueKey = std::move(*key);
    } else {
      change.number = NumberValue(choice);
      if (!change.number)
        return std::nullopt;
    }
    return change;
  }

  void AddFallback(int row, const char *name, const std::optional<std::string> &value,
                   std::optional<std::string> (*valueKey)(std::string_view))
  {
    if (!value || rowsSet_[row])
      return;
    std::optional<std::string> key = valueKey(*value);
    if (!key) {
      WarnNotOffered(name, *value);
      return;
    }
    job_.settings.push_back(SettingChange{row, name, *value, std::move(*key), std::nullopt});
  }

  JobOptions &job_;
  bool rowsSet_[KV_ROW_COUNT] = {};
  bool collateSeen_ = false;
  bool outputBinSeen_ = false;
  std::optional<std::string> colorMode_;
  std::optional<std::string> sides_;
};

}  // namespace

JobOptions ReadJobOptions(const char *copiesArgument, const char *optionText, const char *ppdPath)
{
  JobOptions job;
  job.copies = CopiesFrom(copiesArgument);

  cups_option_t *options = nullptr;
  const int count = cupsParseOptions(optionText, 0, &options);
  // The log names the options but never the PIN.
  std::string listed;
  OptionReader reader(job);
  for (int i = 0; i < count; ++i) {
    const std::string_view name = options[i].name;
    const std::string_view value = options[i].value != nullptr ? options[i].value : "";
    listed += ' ';
    listed += name;
    listed += '=';
    listed += name == "job-password" ? std::string_view("(not shown)") : value;
    reader.Read(name, value);
  }
  reader.Finish();
  reader.ReadQueue(MarkedPpd(ppdPath, count, options));
  cupsFreeOptions(count, options);
  std::fprintf(stderr, "DEBUG: Job options:%s\n", listed.c_str());
  return job;
}
