//
// A job's IPP values to the CUPS filter's options, and the checks that keep
// values the printer does not offer out of jobs and defaults.
//
#include "job_attributes.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <random>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "kvfiletool.h"
#include "model_driver.h"
#include "model_readers.h"
#include "ppd_options.h"

namespace {

// --- the values a printer offers ---

// The printer's driver attributes, freed with the record.
class DriverAttributes {
 public:
  explicit DriverAttributes(pappl_printer_t *printer)
      : attrs_(printer != nullptr ? papplPrinterGetDriverAttributes(printer) : nullptr)
  {
  }
  ~DriverAttributes() { ippDelete(attrs_); }
  DriverAttributes(const DriverAttributes &) = delete;
  DriverAttributes &operator=(const DriverAttributes &) = delete;

  ipp_attribute_t *Find(std::string_view name) const
  {
    return attrs_ != nullptr ? ippFindAttribute(attrs_, std::string(name).c_str(), IPP_TAG_ZERO) : nullptr;
  }

 private:
  ipp_t *attrs_;
};

std::optional<int> ParseInt(std::string_view text)
{
  int value = 0;
  const char *end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || ptr != end)
    return std::nullopt;
  return value;
}

// Why `attr` is not one of the values of `supported` (a vendor attribute's
// -supported); nullopt when it is.
std::optional<std::string> RefusalOf(ipp_attribute_t *attr, ipp_attribute_t *supported)
{
  const std::string name = ippGetName(attr);
  if (ippGetCount(attr) != 1)
    return name + " takes one value.";
  const ipp_tag_t tag = ippGetValueTag(attr);
  switch (ippGetValueTag(supported)) {
    case IPP_TAG_BOOLEAN:
      if (tag != IPP_TAG_BOOLEAN)
        return name + " is true or false.";
      return std::nullopt;
    case IPP_TAG_KEYWORD: {
      const char *value = tag == IPP_TAG_KEYWORD || tag == IPP_TAG_NAME ? ippGetString(attr, 0, nullptr) : nullptr;
      if (value != nullptr && ippContainsString(supported, value))
        return std::nullopt;
      std::string offered;
      for (int i = 0; i < ippGetCount(supported); ++i)
        offered += std::string(i == 0 ? "" : ", ") + ippGetString(supported, i, nullptr);
      return name + " is one of " + offered + ".";
    }
    case IPP_TAG_RANGE: {
      int upper = 0;
      const int lower = ippGetRange(supported, 0, &upper);
      if (tag == IPP_TAG_INTEGER && ippContainsInteger(supported, ippGetInteger(attr, 0)))
        return std::nullopt;
      return name + " is a number from " + std::to_string(lower) + " to " + std::to_string(upper) + ".";
    }
    default:
      return name + " is not offered.";
  }
}

// Why `value`, as PAPPL passes a vendor value in text, is not one of the
// values of `supported`; nullopt when it is.
std::optional<std::string> RefusalOfText(std::string_view name, std::string_view value, ipp_attribute_t *supported)
{
  switch (ippGetValueTag(supported)) {
    case IPP_TAG_BOOLEAN:
      if (value == "true" || value == "false" || value == "on")
        return std::nullopt;
      return std::string(name) + " is true or false.";
    case IPP_TAG_KEYWORD:
      if (ippContainsString(supported, std::string(value).c_str()))
        return std::nullopt;
      break;
    case IPP_TAG_RANGE:
      if (const std::optional<int> number = ParseInt(value); number && ippContainsInteger(supported, *number))
        return std::nullopt;
      break;
    default:
      return std::nullopt;
  }
  // The same words as for an IPP value.
  ipp_t *scratch = ippNew();
  ipp_attribute_t *attr = ippAddString(scratch, IPP_TAG_PRINTER, IPP_TAG_TEXT, std::string(name).c_str(), nullptr,
                                       std::string(value).c_str());
  std::optional<std::string> why = RefusalOf(attr, supported);
  ippDelete(scratch);
  return why;
}

// The PIN of a held job: four digits, as the CUPS driver takes it.
bool IsPin(std::string_view pin)
{
  return pin.size() == 4 && std::all_of(pin.begin(), pin.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// --- PINs, out of sight ---

// The PINs of requests not yet printed, by reference. A request that makes
// no job (Validate-Job, a refused one) leaves its PIN here until the oldest
// are dropped.
class PinStore {
 public:
  std::string Keep(std::string pin)
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    std::string reference = "kv-pin-";
    for (int i = 0; i < 4; ++i) {
      char part[9];
      std::snprintf(part, sizeof(part), "%08x", static_cast<unsigned>(random_()));
      reference += part;
    }
    if (pins_.size() >= kMaxKept)
      pins_.pop_front();
    pins_.push_back({reference, std::move(pin)});
    return reference;
  }
  // The PIN of a reference; `take` forgets it.
  std::optional<std::string> Find(std::string_view reference, bool take)
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto kept = std::find_if(pins_.begin(), pins_.end(),
                                   [&](const auto &entry) { return entry.first == reference; });
    if (kept == pins_.end())
      return std::nullopt;
    std::string pin = kept->second;
    if (take)
      pins_.erase(kept);
    return pin;
  }

 private:
  static constexpr std::size_t kMaxKept = 1024;
  std::mutex mutex_;
  std::random_device random_;
  std::deque<std::pair<std::string, std::string>> pins_;
};

PinStore &Pins()
{
  static PinStore pins;
  return pins;
}

// The PIN a request's job-password (a reference since HidePin) stands for.
std::optional<std::string> PinOf(ipp_attribute_t *attr, bool take)
{
  if (ippGetCount(attr) != 1 || ippGetValueTag(attr) != IPP_TAG_STRING)
    return std::nullopt;
  int length = 0;
  const auto *value = static_cast<const char *>(ippGetOctetString(attr, 0, &length));
  return Pins().Find(std::string_view(value, static_cast<std::size_t>(std::max(length, 0))), take);
}

// The standard settings a job names (and the printer's defaults, as
// NAME-default) only with a value the printer lists in NAME-supported.
// PAPPL 1.3.1 takes any value of these and prints. Settings the printer
// lists no values of are left alone: clients (CUPS among them) send many.
constexpr std::string_view kOfferedSettings[] = {"media",      "media-type",    "media-source",    "output-bin",
                                                 "print-quality", "sides",      "print-color-mode"};

// The members of media-col checked the same way, with the list of each.
struct MediaColMember {
  std::string_view member;
  std::string_view supported;
};
constexpr MediaColMember kMediaColMembers[] = {{"media-type", "media-type-supported"},
                                               {"media-source", "media-source-supported"},
                                               {"media-size-name", "media-supported"}};

bool IsOfferedSetting(std::string_view name)
{
  return std::find(std::begin(kOfferedSettings), std::end(kOfferedSettings), name) != std::end(kOfferedSettings);
}

// Why a standard setting's value is not one of `supported`; nullopt when it
// is, or when the printer lists no values of it.
std::optional<std::string> StandardRefusalOf(ipp_attribute_t *attr, std::string_view name, ipp_attribute_t *supported)
{
  if (supported == nullptr)
    return std::nullopt;
  const std::string label(name);
  if (ippGetCount(attr) != 1)
    return label + " takes one value.";
  const ipp_tag_t tag = ippGetValueTag(attr);
  char text[256];
  ippAttributeString(attr, text, sizeof(text));
  const std::string refusal = label + " " + text + " is not offered by this printer (see " +
                              std::string(ippGetName(supported)) + ").";
  switch (ippGetValueTag(supported)) {
    case IPP_TAG_KEYWORD:
    case IPP_TAG_NAME: {
      const char *value = tag == IPP_TAG_KEYWORD || tag == IPP_TAG_NAME ? ippGetString(attr, 0, nullptr) : nullptr;
      return value != nullptr && ippContainsString(supported, value) ? std::nullopt
                                                                      : std::optional<std::string>(refusal);
    }
    case IPP_TAG_ENUM:
    case IPP_TAG_INTEGER:
      return (tag == IPP_TAG_ENUM || tag == IPP_TAG_INTEGER) && ippContainsInteger(supported, ippGetInteger(attr, 0))
                 ? std::nullopt
                 : std::optional<std::string>(refusal);
    default:
      return std::nullopt;
  }
}

// A standard setting of a job or a default (`name` without "-default"), or
// the members of its media-col: the attribute refused and why.
std::optional<std::pair<ipp_attribute_t *, std::string>> StandardRefusal(ipp_attribute_t *attr, std::string_view name,
                                                                         const DriverAttributes &offered)
{
  if (IsOfferedSetting(name)) {
    if (std::optional<std::string> why = StandardRefusalOf(attr, name, offered.Find(std::string(name) + "-supported")))
      return std::make_pair(attr, *why);
    return std::nullopt;
  }
  if (name != "media-col" || ippGetValueTag(attr) != IPP_TAG_BEGIN_COLLECTION)
    return std::nullopt;
  ipp_t *media = ippGetCollection(attr, 0);
  for (const MediaColMember &m : kMediaColMembers) {
    ipp_attribute_t *member = media != nullptr ? ippFindAttribute(media, std::string(m.member).c_str(), IPP_TAG_ZERO)
                                               : nullptr;
    if (member == nullptr)
      continue;
    if (std::optional<std::string> why =
            StandardRefusalOf(member, std::string(ippGetName(attr)) + "." + std::string(m.member),
                              offered.Find(m.supported)))
      return std::make_pair(attr, *why);
  }
  return std::nullopt;
}

bool Refuse(pappl_client_t *client, ipp_attribute_t *attr, const std::string &why)
{
  // PAPPL's answer with the attribute in the unsupported group, then the
  // reason in words in place of its message.
  papplClientRespondIPPUnsupported(client, attr);
  papplClientRespondIPP(client, IPP_STATUS_ERROR_ATTRIBUTES_OR_VALUES, "%s", why.c_str());
  return true;
}

// The standard and vendor values of a job's request, and its PIN.
bool CheckJobRequest(pappl_client_t *client, ipp_t *request, const DriverAttributes &offered)
{
  for (ipp_attribute_t *attr = ippFirstAttribute(request); attr != nullptr; attr = ippNextAttribute(request)) {
    const char *name = ippGetName(attr);
    if (name == nullptr)
      continue;
    if (std::strcmp(name, "job-password") == 0) {
      const std::optional<std::string> pin = PinOf(attr, false);
      if (!pin || !IsPin(*pin))
        return Refuse(client, attr, "job-password is a PIN of four digits.");
      continue;
    }
    if (std::strcmp(name, "job-password-encryption") == 0) {
      const char *value = ippGetString(attr, 0, nullptr);
      if (value == nullptr || std::strcmp(value, "none") != 0)
        return Refuse(client, attr, "job-password-encryption is none.");
      continue;
    }
    if (ippGetGroupTag(attr) != IPP_TAG_JOB)
      continue;
    if (const auto refused = StandardRefusal(attr, name, offered))
      return Refuse(client, refused->first, refused->second);
    if (FindVendorSetting(name) == nullptr)
      continue;
    ipp_attribute_t *supported = offered.Find(std::string(name) + "-supported");
    if (supported == nullptr)
      continue;  // not this printer's: PAPPL ignores it
    if (const std::optional<std::string> why = RefusalOf(attr, supported))
      return Refuse(client, attr, *why);
  }
  return false;
}

// The standard and vendor defaults of a Set-Printer-Attributes request.
bool CheckPrinterRequest(pappl_client_t *client, ipp_t *request, const DriverAttributes &offered)
{
  constexpr std::string_view kDefault = "-default";
  for (ipp_attribute_t *attr = ippFirstAttribute(request); attr != nullptr; attr = ippNextAttribute(request)) {
    const char *name = ippGetName(attr);
    if (name == nullptr || ippGetGroupTag(attr) != IPP_TAG_PRINTER)
      continue;
    const std::string_view full(name);
    if (!full.ends_with(kDefault))
      continue;
    if (const auto refused = StandardRefusal(attr, full.substr(0, full.size() - kDefault.size()), offered))
      return Refuse(client, refused->first, refused->second);
    if (FindVendorSetting(full.substr(0, full.size() - kDefault.size())) == nullptr)
      continue;
    ipp_attribute_t *supported =
        offered.Find(std::string(full.substr(0, full.size() - kDefault.size())) + "-supported");
    if (supported == nullptr)
      continue;
    if (const std::optional<std::string> why = RefusalOf(attr, supported))
      return Refuse(client, attr, *why);
  }
  return false;
}

// --- a job's settings ---

// The rc file's value of each row: what the filter's rc copy starts from.
struct RcValues {
  Param rows[KV_ROW_COUNT] = {};
  RcInfo info;
  RcValues() : info(CompiledInSettings(rows)) {}
  std::string key(int row) const
  {
    const Param &p = info.pParams[row];
    return p.nIndex >= 0 && p.nIndex < p.nCount ? p.ppszValueKey[p.nIndex] : "";
  }
  int number(int row) const { return info.pParams[row].nValue; }
};

// The options text, an option at a time.
class OptionsText {
 public:
  void Add(std::string_view keyword, std::string_view choice)
  {
    if (!text_.empty())
      text_ += ' ';
    text_.append(keyword);
    text_ += '=';
    text_.append(choice);
  }
  // A list row, passed only where it differs from the rc file: the rc
  // copy holds the rest already.
  void AddRow(const RcValues &rc, std::string_view keyword, std::string_view valueKey)
  {
    const PpdOptionMap *option = FindPpdOption(keyword);
    if (option != nullptr && !valueKey.empty() && rc.key(option->row) != valueKey)
      Add(option->keyword, ChoiceForValueKey(*option, valueKey));
  }
  void AddNumber(const RcValues &rc, std::string_view keyword, int value)
  {
    const PpdOptionMap *option = FindPpdOption(keyword);
    if (option != nullptr && rc.number(option->row) != value)
      Add(option->keyword, NumberChoice(value));
  }
  std::string Take() { return std::move(text_); }

 private:
  std::string text_;
};

std::string_view ColorModelKey(pappl_color_mode_t mode)
{
  switch (mode) {
    case PAPPL_COLOR_MODE_COLOR:
      return "FullColor";
    case PAPPL_COLOR_MODE_AUTO:
      return "Auto";
    default:
      return "Mono";  // monochrome, and the bi-level and process forms
  }
}

std::string_view DuplexKey(pappl_sides_t sides)
{
  return sides == PAPPL_SIDES_TWO_SIDED_LONG_EDGE ? "DuplexNoTumble"
         : sides == PAPPL_SIDES_TWO_SIDED_SHORT_EDGE ? "DuplexTumble"
                                                     : "None";
}

// The value of a vendor setting for the job: the job's, else the printer's
// default (PAPPL gives a job only the values it sent). Stored defaults are
// checked too: nullopt with a warning for one the printer does not offer,
// so the rc file's value stands.
std::optional<std::string> VendorValue(pappl_job_t *job, const pappl_pr_options_t &options,
                                       const DriverAttributes &offered, const VendorSetting &setting)
{
  const std::string name(setting.name);
  if (const char *value = cupsGetOption(name.c_str(), options.num_vendor, options.vendor))
    return std::string(value);
  ipp_attribute_t *byDefault = offered.Find(name + "-default");
  ipp_attribute_t *supported = offered.Find(name + "-supported");
  if (byDefault == nullptr || supported == nullptr)
    return std::nullopt;
  if (const std::optional<std::string> why = RefusalOf(byDefault, supported)) {
    papplLogJob(job, PAPPL_LOGLEVEL_WARN, "The printer's default is not offered (%s); the model's is used.",
                why->c_str());
    return std::nullopt;
  }
  char text[256];
  ippAttributeString(byDefault, text, sizeof(text));
  return std::string(text);
}

// A vendor setting into the options; false after a papplLogJob error for a
// value the printer does not offer.
bool AddVendorSetting(pappl_job_t *job, OptionsText &text, const RcValues &rc, const VendorSetting &setting,
                      const std::string &value, ipp_attribute_t *supported)
{
  switch (setting.kind) {
    case VendorKind::kBoolean:
      if (value != "true" && value != "false")
        break;
      if (setting.keyword == kParallelCompressionKeyword) {
        if (value == "false")
          text.Add(setting.keyword, "False");  // on unless the job or printer turns it off
      } else {
        text.AddRow(rc, setting.keyword, value == "true" ? "ON" : "OFF");
      }
      return true;
    case VendorKind::kKeyword:
      if (const std::optional<std::string_view> key = KeyOfIpp(setting.keywords, value);
          key && ippContainsString(supported, value.c_str())) {
        text.AddRow(rc, setting.keyword, *key);
        return true;
      }
      break;
    case VendorKind::kNumber:
      if (const std::optional<int> number = ParseInt(value); number && ippContainsInteger(supported, *number)) {
        text.AddNumber(rc, setting.keyword, *number);
        return true;
      }
      break;
  }
  papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "%.*s=%s is not offered by this printer.",
              static_cast<int>(setting.name.size()), setting.name.data(), value.c_str());
  return false;
}

// The printer a request is for: PAPPL looks it up only after this
// callback, from the printer-uri as here.
pappl_printer_t *TargetPrinter(pappl_client_t *client, ipp_t *request)
{
  if (pappl_printer_t *printer = papplClientGetPrinter(client))
    return printer;
  ipp_attribute_t *uri = ippFindAttribute(request, "printer-uri", IPP_TAG_URI);
  const char *text = uri != nullptr ? ippGetString(uri, 0, nullptr) : nullptr;
  if (text == nullptr)
    return nullptr;
  char scheme[32], userpass[256], host[256], resource[1024];
  int port = 0;
  if (httpSeparateURI(HTTP_URI_CODING_ALL, text, scheme, sizeof(scheme), userpass, sizeof(userpass), host,
                      sizeof(host), &port, resource, sizeof(resource)) < HTTP_URI_STATUS_OK)
    return nullptr;
  return papplSystemFindPrinter(papplClientGetSystem(client), resource, 0, nullptr);
}

// The source a job prints from: the one it names, else the printer's
// default. PAPPL gives a job that names none the first source loaded with
// its size (tray-1 for A4), where the CUPS filter, as the printer, chooses
// (AutoSelect).
std::string JobSource(pappl_job_t *job, pappl_printer_t *printer, const pappl_pr_options_t &options)
{
  bool named = papplJobGetAttribute(job, "media-source") != nullptr;
  if (ipp_attribute_t *col = papplJobGetAttribute(job, "media-col"); col != nullptr && !named) {
    ipp_t *media = ippGetCollection(col, 0);
    named = media != nullptr && ippFindAttribute(media, "media-source", IPP_TAG_ZERO) != nullptr;
  }
  pappl_pr_driver_data_t data;
  if (named || papplPrinterGetDriverData(printer, &data) == nullptr)
    return options.media.source;
  return data.media_default.source;
}

}  // namespace

void HidePin(ipp_t *request)
{
  ipp_attribute_t *attr = request != nullptr ? ippFindAttribute(request, "job-password", IPP_TAG_ZERO) : nullptr;
  if (attr == nullptr)
    return;
  std::string pin;
  if (ippGetValueTag(attr) == IPP_TAG_STRING && ippGetCount(attr) == 1) {
    int length = 0;
    const auto *value = static_cast<const char *>(ippGetOctetString(attr, 0, &length));
    pin.assign(value, static_cast<std::size_t>(std::max(length, 0)));
  } else {
    pin = "(not an octetString)";  // refused by CheckIppRequest
  }
  const std::string reference = Pins().Keep(std::move(pin));
  // The standard sends it among the operation attributes, which PAPPL drops
  // before the job; the job's attributes keep it for the job.
  ippDeleteAttribute(request, attr);
  ippAddOctetString(request, IPP_TAG_JOB, "job-password", reference.data(), static_cast<int>(reference.size()));
}

bool CheckIppRequest(pappl_client_t *client)
{
  ipp_t *request = papplClientGetRequest(client);
  if (request == nullptr)
    return false;
  switch (papplClientGetOperation(client)) {
    case IPP_OP_PRINT_JOB:
    case IPP_OP_PRINT_URI:
    case IPP_OP_CREATE_JOB:
    case IPP_OP_VALIDATE_JOB:
      return CheckJobRequest(client, request, DriverAttributes(TargetPrinter(client, request)));
    case IPP_OP_SET_PRINTER_ATTRIBUTES:
      return CheckPrinterRequest(client, request, DriverAttributes(TargetPrinter(client, request)));
    default:
      return false;
  }
}

std::optional<std::string> RefusedVendorDefaults(pappl_printer_t *printer, int num_vendor, cups_option_t *vendor)
{
  const DriverAttributes offered(printer);
  for (int i = 0; i < num_vendor; ++i) {
    const std::string_view name = vendor[i].name;
    ipp_attribute_t *supported = offered.Find(std::string(name) + "-supported");
    if (supported == nullptr || FindVendorSetting(name) == nullptr)
      continue;
    if (std::optional<std::string> why =
            RefusalOfText(std::string(name) + "-default", vendor[i].value != nullptr ? vendor[i].value : "", supported))
      return why;
  }
  return std::nullopt;
}

std::optional<ChildJob> PrepareChildJob(pappl_job_t *job, pappl_pr_options_t *options)
{
  pappl_printer_t *printer = papplJobGetPrinter(job);
  const ModelPrinter *model = ModelPrinterOf(printer);
  if (model == nullptr || options == nullptr) {
    papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "The printer has no model of this application.");
    return std::nullopt;
  }
  RcValues rc;
  const std::string rcPath = ModelRcFilePath(model->model);
  if (!ReadRcFile(rcPath.c_str(), rc.info).ok()) {
    papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "Cannot read the model's rc file %s.", rcPath.c_str());
    return std::nullopt;
  }

  OptionsText text;
  // The page size the job asked for: the filter places each page on it.
  if (const std::optional<std::string> pageSize = PageSizeChoiceOf(*model, options->media))
    text.Add("PageSize", *pageSize);
  else
    papplLogJob(job, PAPPL_LOGLEVEL_WARN, "The model has no page size %s; the raster's size is used.",
                options->media.size_name);
  text.AddRow(rc, "MediaType", KeyOfIpp(MediaTypeKeywords(), options->media.type).value_or(""));
  const std::string source = JobSource(job, printer, *options);
  text.AddRow(rc, "InputSlot",
              source.empty() || source == "auto" ? "AutoSelect" : KeyOfIpp(MediaSourceKeywords(), source).value_or(""));
  text.AddRow(rc, "Duplex", DuplexKey(options->sides));
  text.AddRow(rc, "ColorModel", ColorModelKey(options->print_color_mode));
  text.AddRow(rc, "KVResolution", options->print_quality == IPP_QUALITY_HIGH ? "Fine" : "Normal");
  if (ipp_attribute_t *handling = papplJobGetAttribute(job, "multiple-document-handling")) {
    const char *value = ippGetString(handling, 0, nullptr);
    if (value != nullptr && std::strcmp(value, "separate-documents-collated-copies") == 0)
      text.AddRow(rc, "Collate", "ON");
    else if (value != nullptr && std::strcmp(value, "separate-documents-uncollated-copies") == 0)
      text.AddRow(rc, "Collate", "OFF");
  }
  if (const std::optional<std::string_view> bin = KeyOfIpp(OutputBinKeywords(), options->output_bin);
      bin && *bin != OutputBinChoices().front().choice)
    text.Add(kOutputBinKeyword, *bin);

  const DriverAttributes offered(printer);
  for (const VendorSetting &setting : VendorSettings()) {
    ipp_attribute_t *supported = offered.Find(std::string(setting.name) + "-supported");
    if (supported == nullptr)
      continue;  // the model does not offer it: the rc file's value stands
    const std::optional<std::string> value = VendorValue(job, *options, offered, setting);
    if (value && !AddVendorSetting(job, text, rc, setting, *value, supported))
      return std::nullopt;
  }

  if (ipp_attribute_t *reference = papplJobGetAttribute(job, "job-password")) {
    const std::optional<std::string> pin = PinOf(reference, true);
    if (!pin || !IsPin(*pin)) {
      papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "The job's PIN is not four digits, or has been used.");
      return std::nullopt;
    }
    text.Add("job-password", *pin);
  }

  ChildJob child;
  child.model = model->model;
  child.ppdPath = model->ppdPath;
  child.optionsText = text.Take();
  child.copies = std::max(1, options->copies);
  const char *user = papplJobGetUsername(job);
  const char *title = papplJobGetName(job);
  child.user = user != nullptr && *user != '\0' ? user : "anonymous";
  child.title = title != nullptr && *title != '\0' ? title : "Untitled";
  return child;
}
