//
// The drivers of the models under the model root, made from the model's
// files: what the PPD of the model offers, in IPP's words.
//
#include "model_driver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "job_child.h"
#include "kvfiletool.h"
#include "model_readers.h"
#include "ppd_generator.h"
#include "ppd_options.h"

namespace {

constexpr int kResolution = 600;  // the printer's raster: 600 x 600 dpi

// --- the IPP names of the settings ---

constexpr IppKeyword kColorMatchingKeywords[] = {
    {"auto", "Auto"}, {"normal", "Normal"}, {"vivid", "Vivid"}, {"none", "None"}};
constexpr IppKeyword kImproveOutputKeywords[] = {
    {"off", "OFF"}, {"reduce-paper-curl", "KVLessPaperCurl"}, {"improve-toner-fixing", "KVFixIntensity"}};

// In the order the PPD shows them. The colour adjustments count only while
// Color Matching is not Auto, as the PPD says.
constexpr VendorSetting kVendorSettings[] = {
    {"skip-blank-pages", "KVSkipBlank", VendorKind::kBoolean, {}, "Skip blank pages"},
    {"toner-save", "TonerSaveMode", VendorKind::kBoolean, {}, "Toner save"},
    {"improve-output", "KVImproveOutput", VendorKind::kKeyword, kImproveOutputKeywords, "Improve output"},
    {"color-matching", "KVColorMatching", VendorKind::kKeyword, kColorMatchingKeywords, "Color matching"},
    {"improve-gray", "KVGray", VendorKind::kBoolean, {}, "Improve gray"},
    {"enhance-black", "KVEnhanceBlkPrt", VendorKind::kBoolean, {}, "Enhance black"},
    {"brightness", "Brightness", VendorKind::kNumber, {}, "Brightness"},
    {"contrast", "Contrast", VendorKind::kNumber, {}, "Contrast"},
    {"red-balance", "RedKey", VendorKind::kNumber, {}, "Red"},
    {"green-balance", "GreenKey", VendorKind::kNumber, {}, "Green"},
    {"blue-balance", "BlueKey", VendorKind::kNumber, {}, "Blue"},
    {"parallel-compression", kParallelCompressionKeyword, VendorKind::kBoolean, {},
     "Compress jobs on all cores"},
};

// Registered media-type keywords where one fits; plain words where none
// does, which clients show as they are.
constexpr IppKeyword kMediaTypes[] = {
    {"stationery", "Plain"},
    {"stationery-lightweight", "Thin"},
    {"stationery-heavyweight", "Thick"},
    {"cardstock", "Thicker"},
    {"bond", "BOND"},
    {"stationery-recycled", "Recycled"},
    {"envelope", "Env"},
    {"envelope-lightweight", "EnvThin"},
    {"envelope-heavyweight", "EnvThick"},
    {"postcard", "PostCard"},
    {"labels", "Label"},
    {"stationery-coated", "Glossy"},
};

// PAPPL offers "auto" (AutoSelect) itself.
constexpr IppKeyword kMediaSources[] = {
    {"tray-1", "Tray1"}, {"tray-2", "Tray2"}, {"tray-3", "Tray3"}, {"tray-4", "Tray4"},
    {"tray-5", "Tray5"}, {"by-pass-tray", "MPTray"}, {"manual", "Manual"},
};

// The names CUPS gives the PPD's OutputBin choices, so a job names the same
// bin either way.
constexpr IppKeyword kOutputBins[] = {
    {"printer-default", "PrinterDefault"}, {"auto", "Auto"}, {"upper", "Upper"}};

std::string Lower(std::string_view text)
{
  std::string lower(text);
  for (char &c : lower)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

// --- the model's files ---

// The model's capability and rc files in a record of its own.
struct ModelSettings {
  Param rows[KV_ROW_COUNT] = {};
  RcInfo info;
  ModelSettings() : info(CompiledInSettings(rows)) {}
  ~ModelSettings() = default;
  ModelSettings(const ModelSettings &) = delete;
  ModelSettings &operator=(const ModelSettings &) = delete;
  ModelSettings(ModelSettings &&) = delete;
  ModelSettings &operator=(ModelSettings &&) = delete;

  const Param &row(int r) const { return info.pParams[r]; }
  bool offers(int r, std::string_view key) const
  {
    const Param &p = row(r);
    for (int i = 0; i < p.nCount; ++i) {
      if (p.nAvailable[i] == 1 && key == p.ppszValueKey[i])
        return true;
    }
    return false;
  }
  // The rc file's value if the model offers it, else the first offered, as
  // the PPD's default; "" when the model offers none.
  std::string defaultKey(int r) const
  {
    const Param &p = row(r);
    if (p.nIndex >= 0 && p.nIndex < p.nCount && p.nAvailable[p.nIndex] == 1)
      return p.ppszValueKey[p.nIndex];
    for (int i = 0; i < p.nCount; ++i) {
      if (p.nAvailable[i] == 1)
        return p.ppszValueKey[i];
    }
    return "";
  }
  std::vector<std::string> offered(int r) const
  {
    std::vector<std::string> keys;
    const Param &p = row(r);
    for (int i = 0; i < p.nCount; ++i) {
      if (p.nAvailable[i] == 1)
        keys.emplace_back(p.ppszValueKey[i]);
    }
    return keys;
  }
};

bool ReadModelSettings(std::string_view model, ModelSettings &settings, std::string &error)
{
  const std::string funcPath = ModelCapabilityFilePath(model);
  if (!ReadCapabilityFile(funcPath.c_str(), settings.info).ok()) {
    error = "cannot read the capability file " + funcPath;
    return false;
  }
  const std::string rcPath = ModelRcFilePath(model);
  if (!ReadRcFile(rcPath.c_str(), settings.info).ok()) {
    error = "cannot read the rc file " + rcPath;
    return false;
  }
  return true;
}

// A page size as the PPD offers it, in points.
// A page size as the model's PPD offers it, with its imageable area.
using OfferedSize = PageSize;

// The sizes the PPD offers: those PaperDimension gives a size, each with
// the imageable area ImagingArea gives it (the whole page without one).
std::optional<std::vector<OfferedSize>> ReadOfferedSizes(const ModelSettings &settings, std::string_view model,
                                                        std::string &error)
{
  return OfferedPageSizes(settings.info, model, error);
}

// Points to hundredths of millimetres.
int Hmm(int points)
{
  return static_cast<int>((points * 2540L + 36) / 72);
}

// The PWG name of a size: the standard one of its PPD choice or of its
// dimensions, else a custom name made of the choice and the size.
std::string PwgMediaName(const OfferedSize &size)
{
  const int width = Hmm(size.width), length = Hmm(size.height);
  const auto standard = [&](const pwg_media_t *pwg) {
    return pwg != nullptr && std::strncmp(pwg->pwg, "custom_", 7) != 0 && std::abs(pwg->width - width) <= 100 &&
           std::abs(pwg->length - length) <= 100;
  };
  if (const pwg_media_t *pwg = pwgMediaForPPD(size.choice.c_str()); standard(pwg))
    return pwg->pwg;
  if (const pwg_media_t *pwg = pwgMediaForSize(width, length); standard(pwg))
    return pwg->pwg;
  char name[128];
  pwgFormatSizeName(name, sizeof(name), "om", Lower(size.choice).c_str(), width, length, nullptr);
  return name;
}

// The driver's media: a PWG name each, the first size of a name kept.
std::vector<ModelMedia> MediaOfSizes(const std::vector<OfferedSize> &sizes)
{
  std::vector<ModelMedia> list;
  for (const OfferedSize &size : sizes) {
    ModelMedia media{PwgMediaName(size), size.choice, Hmm(size.width), Hmm(size.height), size.text};
    const bool taken = std::any_of(list.begin(), list.end(),
                                   [&](const ModelMedia &m) { return m.pwgName == media.pwgName; });
    if (!taken && list.size() < PAPPL_MAX_MEDIA)
      list.push_back(std::move(media));
  }
  return list;
}

// --- the driver data ---

struct ModelPrinterDeleter {
  void operator()(ModelPrinter *printer) const { delete printer; }
};

void DeleteModelPrinter(pappl_printer_t *, pappl_pr_driver_data_t *data)
{
  delete static_cast<ModelPrinter *>(data->extension);
  data->extension = nullptr;
}

// The printer has no display or sound the host can reach: the request is
// the printer's log line.
void IdentifyPrinter(pappl_printer_t *printer, pappl_identify_actions_t, const char *message)
{
  papplLogPrinter(printer, PAPPL_LOGLEVEL_INFO, "Identify-Printer: %s", message != nullptr ? message : "");
}

// A document that is a printer stream already goes to the printer as it is.
bool PrintRawFile(pappl_job_t *job, pappl_pr_options_t *, pappl_device_t *device)
{
  const int fd = open(papplJobGetFilename(job), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "Cannot open the job's document: %s", std::strerror(errno));
    return false;
  }
  char buffer[65536];
  ssize_t bytes;
  bool written = true;
  while (written && (bytes = read(fd, buffer, sizeof(buffer))) > 0 && !papplJobIsCanceled(job))
    written = papplDeviceWrite(device, buffer, static_cast<std::size_t>(bytes)) == bytes;
  close(fd);
  return written;
}

pappl_color_mode_t ColorModeOfKey(std::string_view key)
{
  return key == "Mono" ? PAPPL_COLOR_MODE_MONOCHROME : key == "FullColor" ? PAPPL_COLOR_MODE_COLOR
                                                                          : PAPPL_COLOR_MODE_AUTO;
}

pappl_sides_t SidesOfKey(std::string_view key)
{
  return key == "DuplexNoTumble" ? PAPPL_SIDES_TWO_SIDED_LONG_EDGE
         : key == "DuplexTumble" ? PAPPL_SIDES_TWO_SIDED_SHORT_EDGE
                                 : PAPPL_SIDES_ONE_SIDED;
}

// A vendor setting's values: NAME-supported and NAME-default from the
// model's files; false when the model offers no choice of it.
bool AddVendorAttributes(ipp_t *attrs, const VendorSetting &setting, const ModelSettings &settings)
{
  const std::string supported = std::string(setting.name) + "-supported";
  const std::string byDefault = std::string(setting.name) + "-default";
  if (setting.keyword == kParallelCompressionKeyword) {
    // The queue's own choice, on unless turned off: no settings row.
    const char values[] = {0, 1};
    ippAddBooleans(attrs, IPP_TAG_PRINTER, supported.c_str(), 2, values);
    ippAddBoolean(attrs, IPP_TAG_PRINTER, byDefault.c_str(), 1);
    return true;
  }
  const PpdOptionMap *option = FindPpdOption(setting.keyword);
  if (option == nullptr)
    return false;
  const Param &row = settings.row(option->row);
  switch (setting.kind) {
    case VendorKind::kBoolean: {
      if (!settings.offers(option->row, "ON") || !settings.offers(option->row, "OFF"))
        return false;
      const char values[] = {0, 1};
      ippAddBooleans(attrs, IPP_TAG_PRINTER, supported.c_str(), 2, values);
      ippAddBoolean(attrs, IPP_TAG_PRINTER, byDefault.c_str(), static_cast<char>(settings.defaultKey(option->row) == "ON"));
      return true;
    }
    case VendorKind::kKeyword: {
      std::vector<const char *> values;
      for (const IppKeyword &keyword : setting.keywords) {
        if (settings.offers(option->row, keyword.key))
          values.push_back(keyword.ipp.data());
      }
      const std::optional<std::string_view> value =
          IppOfKey(setting.keywords, settings.defaultKey(option->row));
      if (values.size() < 2 || !value)
        return false;
      ippAddStrings(attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, supported.c_str(), static_cast<int>(values.size()),
                    nullptr, values.data());
      ippAddString(attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, byDefault.c_str(), nullptr, value->data());
      return true;
    }
    case VendorKind::kNumber: {
      const int low = std::min(row.nMin, row.nMax), high = std::max(row.nMin, row.nMax);
      if (low == high)
        return false;
      ippAddRange(attrs, IPP_TAG_PRINTER, supported.c_str(), low, high);
      ippAddInteger(attrs, IPP_TAG_PRINTER, IPP_TAG_INTEGER, byDefault.c_str(),
                    std::clamp(static_cast<int>(row.nValue), low, high));
      return true;
    }
  }
  return false;
}

// Whether any colour adjustment can reach the printer: a Color Matching
// other than Auto is offered (the PPD's rule).
bool ManualColorMatchingPossible(const ModelSettings &settings)
{
  for (const std::string &key : settings.offered(ROW_COLOR_MATCHING)) {
    if (key != "Auto")
      return true;
  }
  return settings.offered(ROW_COLOR_MATCHING).empty() && settings.defaultKey(ROW_COLOR_MATCHING) != "Auto" &&
         !settings.defaultKey(ROW_COLOR_MATCHING).empty();
}

// The IPP attributes a driverless client and the IPP Everywhere checks
// expect beside those PAPPL makes: PIN printing as the CUPS driver offers
// it (four digits), the rendering intents of a printer that renders
// nothing itself, and no preferred-attributes operation.
void AddStandardAttributes(ipp_t *attrs)
{
  ippAddInteger(attrs, IPP_TAG_PRINTER, IPP_TAG_INTEGER, "job-password-supported", 4);
  ippAddString(attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "job-password-encryption-supported", nullptr, "none");
  ippAddString(attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "job-password-repertoire-supported", nullptr,
               "iana_us-ascii_digits");
  ippAddString(attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "job-password-repertoire-configured", nullptr,
               "iana_us-ascii_digits");
  static const char *const kIntents[] = {"auto", "perceptual"};
  ippAddStrings(attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "print-rendering-intent-supported", 2, nullptr,
                kIntents);
  ippAddString(attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "print-rendering-intent-default", nullptr, "auto");
  ippAddBoolean(attrs, IPP_TAG_PRINTER, "preferred-attributes-supported", 0);
}

// A media-col of a size with the model's margins for it.
pappl_media_col_t MediaCol(const OfferedSize &size, const ModelMedia &media, std::string_view source,
                           std::string_view type)
{
  pappl_media_col_t col{};
  col.size_width = media.width;
  col.size_length = media.length;
  col.left_margin = Hmm(size.left);
  col.bottom_margin = Hmm(size.bottom);
  col.right_margin = Hmm(size.width - size.right);
  col.top_margin = Hmm(size.height - size.top);
  std::snprintf(col.size_name, sizeof(col.size_name), "%s", media.pwgName.c_str());
  std::snprintf(col.source, sizeof(col.source), "%.*s", static_cast<int>(source.size()), source.data());
  std::snprintf(col.type, sizeof(col.type), "%.*s", static_cast<int>(type.size()), type.data());
  return col;
}

// The model's PPD beside the spool, for the per-job CUPS filter: written
// whole under a temporary name and renamed, so a job never reads half of it.
std::optional<std::string> WriteModelPpd(const std::string &folder, const std::string &model, std::string &error)
{
  const std::optional<std::string> text = GeneratePpd(model, error);
  if (!text)
    return std::nullopt;
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    error = "cannot make " + folder + ": " + std::strerror(errno);
    return std::nullopt;
  }
  const std::string path = folder + "/" + PpdFileName(model);
  std::string temporary = path + ".XXXXXX";
  const int fd = mkstemp(temporary.data());
  if (fd < 0) {
    error = "cannot write in " + folder + ": " + std::strerror(errno);
    return std::nullopt;
  }
  bool written = true;
  for (std::size_t done = 0; written && done < text->size();) {
    const ssize_t bytes = write(fd, text->data() + done, text->size() - done);
    if (bytes < 0 && errno == EINTR)
      continue;
    written = bytes > 0;
    done += written ? static_cast<std::size_t>(bytes) : 0;
  }
  written = fchmod(fd, 0644) == 0 && written;
  written = close(fd) == 0 && written;
  if (!written || rename(temporary.c_str(), path.c_str()) != 0) {
    error = "cannot write " + path + ": " + std::strerror(errno);
    unlink(temporary.c_str());
    return std::nullopt;
  }
  return path;
}

}  // namespace

// --- the catalog ---

DriverCatalog FindModelDrivers()
{
  DriverCatalog catalog;
  for (const std::string &model : ModelsUnderRoot()) {
    ModelDriver driver{"korvane_" + Lower(model), "", "", model};
    const ModelListing listing = ListingOf(model);
    driver.description = listing.makeAndModel;
    driver.deviceId = listing.deviceId;
    if (FindModelDriver(catalog, driver.name) != nullptr) {
      std::fprintf(stderr, "korvane-printer-app: The model folder %s has the driver name of another; left out\n",
                   model.c_str());
      continue;
    }
    std::string error;
    ModelSettings settings;
    if (!ReadModelSettings(model, settings, error) || !ReadOfferedSizes(settings, model, error) ||
        !GeneratePpd(model, error)) {
      std::fprintf(stderr, "korvane-printer-app: The model %s is left out: %s\n", model.c_str(), error.c_str());
      continue;
    }
    catalog.drivers.push_back(std::move(driver));
  }
  for (const ModelDriver &driver : catalog.drivers)
    catalog.table.push_back({driver.name.c_str(), driver.description.c_str(), driver.deviceId.c_str(), nullptr});
  return catalog;
}

const ModelDriver *FindModelDriver(const DriverCatalog &catalog, std::string_view name)
{
  for (const ModelDriver &driver : catalog.drivers) {
    if (driver.name == name)
      return &driver;
  }
  return nullptr;
}

void SetUpModelPrinter(pappl_printer_t *printer, void *)
{
  if (ModelPrinterOf(printer) == nullptr)
    return;
  struct Toner {
    pappl_supply_color_t color;
    const char *description;
  };
  static constexpr Toner kToners[] = {{PAPPL_SUPPLY_COLOR_BLACK, "Black toner"},
                                      {PAPPL_SUPPLY_COLOR_CYAN, "Cyan toner"},
                                      {PAPPL_SUPPLY_COLOR_MAGENTA, "Magenta toner"},
                                      {PAPPL_SUPPLY_COLOR_YELLOW, "Yellow toner"}};
  pappl_supply_t supplies[std::size(kToners)] = {};
  for (std::size_t i = 0; i < std::size(kToners); ++i) {
    supplies[i].color = kToners[i].color;
    std::snprintf(supplies[i].description, sizeof(supplies[i].description), "%s", kToners[i].description);
    supplies[i].is_consumed = true;
    supplies[i].level = -1;  // the printer stream is one way: no levels come back
    supplies[i].type = PAPPL_SUPPLY_TYPE_TONER;
  }
  papplPrinterSetSupplies(printer, static_cast<int>(std::size(kToners)), supplies);
}

std::vector<ModelMedia> ReadModelMedia(std::string_view model)
{
  std::string error;
  ModelSettings settings;
  if (!ReadModelSettings(model, settings, error))
    return {};
  const std::optional<std::vector<OfferedSize>> sizes = ReadOfferedSizes(settings, model, error);
  return sizes ? MediaOfSizes(*sizes) : std::vector<ModelMedia>{};
}

const char *AutoAddModelDriver(const char *, const char *, const char *device_id, void *data)
{
  const auto &context = *static_cast<const DriverContext *>(data);
  if (device_id == nullptr)
    return nullptr;
  cups_option_t *pairs = nullptr;
  const int count = papplDeviceParseID(device_id, &pairs);
  const char *make = cupsGetOption("MFG", count, pairs);
  if (make == nullptr)
    make = cupsGetOption("MANUFACTURER", count, pairs);
  const char *model = cupsGetOption("MDL", count, pairs);
  if (model == nullptr)
    model = cupsGetOption("MODEL", count, pairs);
  const ModelDriver *found = nullptr;
  if (make != nullptr && model != nullptr && SameWord(make, "Korvane"))
    found = FindModelDriver(*context.catalog, "korvane_" + Lower(model));
  cupsFreeOptions(count, pairs);
  return found != nullptr ? found->name.c_str() : nullptr;
}

bool FillModelDriver(pappl_system_t *system, const char *driver_name, const char * /*device_uri*/,
                     const char * /*device_id*/, pappl_pr_driver_data_t *data, ipp_t **driver_attrs,
                     void *cb_data)
{
  const auto &context = *static_cast<const DriverContext *>(cb_data);
  const ModelDriver *driver = FindModelDriver(*context.catalog, driver_name != nullptr ? driver_name : "");
  if (driver == nullptr) {
    papplLog(system, PAPPL_LOGLEVEL_ERROR, "No model under %s has the driver '%s'.", ModelRoot().c_str(),
             driver_name != nullptr ? driver_name : "");
    return false;
  }
  std::string error;
  ModelSettings settings;
  std::optional<std::vector<OfferedSize>> sizes;
  if (ReadModelSettings(driver->model, settings, error))
    sizes = ReadOfferedSizes(settings, driver->model, error);
  std::optional<std::string> ppdPath;
  if (sizes)
    ppdPath = WriteModelPpd(context.ppdFolder, driver->model, error);
  if (!ppdPath) {
    papplLog(system, PAPPL_LOGLEVEL_ERROR, "The model %s cannot be used: %s", driver->model.c_str(), error.c_str());
    return false;
  }

  std::unique_ptr<ModelPrinter, ModelPrinterDeleter> printer(
      new ModelPrinter{driver->model, *ppdPath, MediaOfSizes(*sizes)});

  data->extension = printer.get();
  data->delete_cb = DeleteModelPrinter;
  data->identify_cb = IdentifyPrinter;
  data->printfile_cb = PrintRawFile;
  data->rstartjob_cb = RasterStartJob;
  data->rstartpage_cb = RasterStartPage;
  data->rwriteline_cb = RasterWriteLine;
  data->rendpage_cb = RasterEndPage;
  data->rendjob_cb = RasterEndJob;
  data->format = kPrinterStreamType.data();
  std::snprintf(data->make_and_model, sizeof(data->make_and_model), "%s", driver->description.c_str());
  // The model files give no speed; the PPD's Throughput is 1 too.
  data->ppm = 1;
  data->ppm_color = 1;
  data->kind = PAPPL_KIND_DOCUMENT | PAPPL_KIND_ENVELOPE | PAPPL_KIND_POSTCARD;
  data->has_supplies = true;  // SetUpModelPrinter
  data->orient_default = IPP_ORIENT_PORTRAIT;
  data->identify_supported = PAPPL_IDENTIFY_ACTIONS_DISPLAY;
  data->identify_default = PAPPL_IDENTIFY_ACTIONS_DISPLAY;

  // Colour modes, 600 dpi, 8-bit gray and sRGB rasters.
  for (const std::string &key : settings.offered(ROW_MONO_COLOR))
    data->color_supported |= ColorModeOfKey(key);
  if (data->color_supported == 0)
    data->color_supported = PAPPL_COLOR_MODE_AUTO;
  data->color_default = ColorModeOfKey(settings.defaultKey(ROW_MONO_COLOR));
  data->content_default = PAPPL_CONTENT_AUTO;
  data->quality_default = settings.defaultKey(ROW_RESOLUTION) == "Fine" ? IPP_QUALITY_HIGH : IPP_QUALITY_NORMAL;
  data->scaling_default = PAPPL_SCALING_AUTO;
  data->raster_types = PAPPL_PWG_RASTER_TYPE_SGRAY_8 | PAPPL_PWG_RASTER_TYPE_SRGB_8;
  data->num_resolution = 1;
  data->x_resolution[0] = data->y_resolution[0] = kResolution;
  data->x_default = data->y_default = kResolution;

  // Two-sided printing: the printer turns the sheet itself.
  for (const std::string &key : settings.offered(ROW_DUPLEX))
    data->sides_supported |= SidesOfKey(key);
  data->sides_supported |= PAPPL_SIDES_ONE_SIDED;
  data->sides_default = SidesOfKey(settings.defaultKey(ROW_DUPLEX));
  data->duplex = (data->sides_supported & ~PAPPL_SIDES_ONE_SIDED) != 0 ? PAPPL_DUPLEX_NORMAL : PAPPL_DUPLEX_NONE;

  // Sources, types and bins.
  for (const std::string &key : settings.offered(ROW_INPUT_SLOT)) {
    if (const std::optional<std::string_view> source = IppOfKey(kMediaSources, key);
        source && data->num_source < PAPPL_MAX_SOURCE)
      data->source[data->num_source++] = source->data();
  }
  for (const std::string &key : settings.offered(ROW_MEDIA_TYPE)) {
    if (const std::optional<std::string_view> type = IppOfKey(kMediaTypes, key); type && data->num_type < PAPPL_MAX_TYPE)
      data->type[data->num_type++] = type->data();
  }
  if (data->num_type == 0)
    data->type[data->num_type++] = "stationery";
  for (const IppKeyword &bin : kOutputBins)
    data->bin[data->num_bin++] = bin.ipp.data();
  data->bin_default = 0;

  // Sizes with their margins: the largest of any size is what clients keep
  // clear on every page.
  const std::string defaultKey = settings.defaultKey(ROW_PAGE_SIZE);
  const OfferedSize *defaultSize = nullptr;
  for (const ModelMedia &media : printer->media) {
    data->media[data->num_media++] = media.pwgName.c_str();
    const auto size = std::find_if(sizes->begin(), sizes->end(),
                                   [&](const OfferedSize &s) { return s.choice == media.choice; });
    data->left_right = std::max({data->left_right, Hmm(size->left), Hmm(size->width - size->right)});
    data->bottom_top = std::max({data->bottom_top, Hmm(size->bottom), Hmm(size->height - size->top)});
    if (defaultSize == nullptr || size->key == defaultKey)
      defaultSize = &*size;  // the rc file's size, else the first
  }
  const ModelMedia &defaultMedia = *std::find_if(printer->media.begin(), printer->media.end(),
                                                 [&](const ModelMedia &m) { return m.choice == defaultSize->choice; });
  const std::string_view defaultType =
      IppOfKey(kMediaTypes, settings.defaultKey(ROW_MEDIA_TYPE)).value_or(data->type[0]);
  const std::string_view defaultSource = IppOfKey(kMediaSources, settings.defaultKey(ROW_INPUT_SLOT)).value_or("auto");
  data->media_default = MediaCol(*defaultSize, defaultMedia, defaultSource, defaultType);
  for (int i = 0; i < data->num_source; ++i)
    data->media_ready[i] = MediaCol(*defaultSize, defaultMedia, data->source[i], defaultType);

  // The settings without a standard attribute, as far as the model offers them.
  ipp_t *attrs = ippNew();
  const bool manualMatching = ManualColorMatchingPossible(settings);
  for (const VendorSetting &setting : kVendorSettings) {
    const PpdOptionMap *option = FindPpdOption(setting.keyword);
    if (option != nullptr && option->needsManualColorMatching && !manualMatching)
      continue;
    if (data->num_vendor < PAPPL_MAX_VENDOR && AddVendorAttributes(attrs, setting, settings))
      data->vendor[data->num_vendor++] = setting.name.data();
  }
  AddStandardAttributes(attrs);
  *driver_attrs = attrs;
  static_cast<void>(printer.release());  // the printer's now: DeleteModelPrinter frees it
  return true;
}

// --- what IPP values stand for ---

std::span<const VendorSetting> VendorSettings()
{
  return kVendorSettings;
}

const VendorSetting *FindVendorSetting(std::string_view name)
{
  for (const VendorSetting &setting : kVendorSettings) {
    if (setting.name == name)
      return &setting;
  }
  return nullptr;
}

std::span<const IppKeyword> MediaTypeKeywords()
{
  return kMediaTypes;
}

std::span<const IppKeyword> MediaSourceKeywords()
{
  return kMediaSources;
}

std::span<const IppKeyword> OutputBinKeywords()
{
  return kOutputBins;
}

std::optional<std::string_view> KeyOfIpp(std::span<const IppKeyword> table, std::string_view ipp)
{
  for (const IppKeyword &entry : table) {
    if (entry.ipp == ipp)
      return entry.key;
  }
  return std::nullopt;
}

std::optional<std::string_view> IppOfKey(std::span<const IppKeyword> table, std::string_view key)
{
  for (const IppKeyword &entry : table) {
    if (entry.key == key)
      return entry.ipp;
  }
  return std::nullopt;
}

// --- a printer's model ---

const ModelPrinter *ModelPrinterOf(pappl_printer_t *printer)
{
  pappl_pr_driver_data_t data;
  if (printer == nullptr || papplPrinterGetDriverData(printer, &data) == nullptr ||
      data.delete_cb != DeleteModelPrinter)
    return nullptr;
  return static_cast<const ModelPrinter *>(data.extension);
}

std::optional<std::string> PageSizeChoiceOf(const ModelPrinter &printer, const pappl_media_col_t &media)
{
  for (const ModelMedia &m : printer.media) {
    if (m.pwgName == media.size_name)
      return m.choice;
  }
  for (const ModelMedia &m : printer.media) {
    if (std::abs(m.width - media.size_width) <= 100 && std::abs(m.length - media.size_length) <= 100)
      return m.choice;
  }
  return std::nullopt;
}
