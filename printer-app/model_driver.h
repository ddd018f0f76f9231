//
// One printer driver per model under the model root, built from the model's
// own files with the library's readers and the option table the PPDs use:
// page sizes with their margins, sources, media types, output bins, duplex,
// colour modes, the printer's 600 dpi, and the settings IPP has no
// standard attribute for as vendor attributes.
//
#pragma once

#include <pappl/pappl.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// --- the drivers: one per model folder whose files read ---

struct ModelDriver {
  std::string name;         // "korvane_sample": the model in lower case
  std::string description;  // "Korvane Sample"
  std::string deviceId;     // the IEEE 1284 device ID the PPD has too
  std::string model;        // the folder's name: "Sample"
};

struct DriverCatalog {
  std::vector<ModelDriver> drivers;       // sorted by model
  std::vector<pappl_pr_driver_t> table;   // for PAPPL; points into `drivers`
};

// Every model folder under the model root whose files make a PPD and a
// driver; a folder that does not is left out with a line on standard error.
DriverCatalog FindModelDrivers();
const ModelDriver *FindModelDriver(const DriverCatalog &catalog, std::string_view name);

// What the driver callback needs besides the catalog: where it writes each
// model's PPD for the per-job CUPS filter.
struct DriverContext {
  const DriverCatalog *catalog = nullptr;
  std::string ppdFolder;
};

// pappl_pr_driver_cb_t: fills the driver data and attributes of a printer
// of `driver_name` from its model's files as they are now (a new printer's
// defaults are the rc file's), and writes the model's PPD. `cb_data` is a
// DriverContext.
bool FillModelDriver(pappl_system_t *system, const char *driver_name, const char *device_uri,
                     const char *device_id, pappl_pr_driver_data_t *data, ipp_t **driver_attrs,
                     void *cb_data);

// pappl_pr_create_cb_t: what a new printer of a model driver has besides
// its driver data: its four toner cartridges, of a level the host cannot
// read.
void SetUpModelPrinter(pappl_printer_t *printer, void *data);

// pappl_pr_autoadd_cb_t: the driver of a device whose IEEE 1284 ID names a
// model under the model root ("MFG:Korvane;MDL:Sample;..."), else null.
const char *AutoAddModelDriver(const char *device_info, const char *device_uri, const char *device_id,
                               void *data);

// --- what IPP values stand for ---

// An IPP keyword and the settings value key, or the PPD choice, it stands for.
struct IppKeyword {
  std::string_view ipp;
  std::string_view key;
};

// The vendor attributes: settings without a standard IPP attribute.
enum class VendorKind { kBoolean, kKeyword, kNumber };
struct VendorSetting {
  std::string_view name;     // IPP name; NAME-supported and NAME-default are the printer's
  std::string_view keyword;  // the PPD option it sets
  VendorKind kind;
  std::span<const IppKeyword> keywords;  // kKeyword: IPP keyword -> value key of the settings row
  std::string_view label;    // what the web page and clients show
};
std::span<const VendorSetting> VendorSettings();
const VendorSetting *FindVendorSetting(std::string_view name);

// media-type, media-source and output-bin keywords (PAPPL adds media-source
// "auto" itself: AutoSelect) and the settings value keys or PPD choices.
std::span<const IppKeyword> MediaTypeKeywords();
std::span<const IppKeyword> MediaSourceKeywords();
std::span<const IppKeyword> OutputBinKeywords();
// The key of an IPP keyword, and back; nullopt where the table has none.
std::optional<std::string_view> KeyOfIpp(std::span<const IppKeyword> table, std::string_view ipp);
std::optional<std::string_view> IppOfKey(std::span<const IppKeyword> table, std::string_view key);

// --- a printer's model, kept as its driver extension ---

// A page size the driver offers: its PWG name and the PPD choice.
struct ModelMedia {
  std::string pwgName;     // "iso_a4_210x297mm", or custom_<name>_WxHmm
  std::string choice;      // PPD PageSize choice: "A4"
  int width = 0, length = 0;  // hundredths of millimetres
  std::string text;        // what the PPD shows: "A5 (long edge first)"
};

// The page sizes a model's driver offers; empty when its files do not read.
std::vector<ModelMedia> ReadModelMedia(std::string_view model);

struct ModelPrinter {
  std::string model;
  std::string ppdPath;
  std::vector<ModelMedia> media;
};

// The model of a printer made by FillModelDriver; null for any other.
const ModelPrinter *ModelPrinterOf(pappl_printer_t *printer);
// The PPD PageSize choice of a job's media: by PWG name, else by size
// (within a millimetre); nullopt for a size the model does not have.
std::optional<std::string> PageSizeChoiceOf(const ModelPrinter &printer, const pappl_media_col_t &media);
