//
// The PPD of a model, made from the model's own files: the capability file
// (which values and ranges the model offers), the rc file (the defaults),
// PaperDimension and ImagingArea (page sizes and imageable areas in points).
//
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The name of the CUPS filter that the PPD hands the raster to.
inline constexpr std::string_view kCupsFilterName = "rastertokv";
// The MIME type of the printer stream the CUPS filter writes.
inline constexpr std::string_view kPrinterStreamType = "application/vnd.cups-korvane";

// "kv<model>.ppd": the name of a model's PPD file in the build.
std::string PpdFileName(std::string_view model);

// The CUPS driver program that serves every model's PPD, made from the
// model's current files, to cups-driverd: its name in CUPS's driver folder
// is the scheme of the PPD names it lists.
inline constexpr std::string_view kDriverProgramName = "korvane";
// "korvane:kv<model>.ppd": the name lpinfo -m lists and lpadmin -m takes.
std::string PpdName(std::string_view model);
// The model a PPD name of the driver program names; nullopt for any other.
std::optional<std::string> ModelOfPpdName(std::string_view ppdName);

// The model folders under the model root that have an inf/ folder and a
// model name, sorted.
std::vector<std::string> ModelsUnderRoot();

// How lpinfo -m and the PPD name the model: "Korvane <model>", and its IEEE
// 1284 device ID, which CUPS matches against the ID a printer reports.
struct ModelListing {
  std::string make;
  std::string makeAndModel;
  std::string deviceId;
};
ModelListing ListingOf(std::string_view model);

// A page size the model offers: PaperDimension gives it a size, and an
// ImagingArea entry narrows it to its imageable area (in points).
struct RcInfo;
struct PageSize {
  std::string key;     // value key: the name in the model's files
  std::string choice;  // PPD choice
  std::string text;    // display name
  int width = 0, height = 0;
  int left = 0, bottom = 0, right = 0, top = 0;
};
// Every page size `settings` (the model's capability and rc files) offers
// that PaperDimension gives a size, as the PPD offers them; the keys it
// has no size for go into `unsized`. nullopt with the reason in `error`
// when a paper file cannot be read or has a malformed entry, or no size
// is left. Prints nothing.
std::optional<std::vector<PageSize>> OfferedPageSizes(const RcInfo &settings, std::string_view model,
                                                     std::string &error,
                                                     std::vector<std::string> *unsized = nullptr);

// The PPD text of the model whose files lie under ModelRoot()/<model>/inf/;
// nullopt with the reason in `error` when a file is missing or malformed or
// the model offers no page size. Reads the model's files into a record of
// its own, so two models' PPDs can be made on two threads at once.
std::optional<std::string> GeneratePpd(std::string_view model, std::string &error);
