//
// The PPD of a model, made from the model's own files: the capability file
// (which values and ranges the model offers), the rc file (the defaults),
// PaperDimension and ImagingArea (page sizes and imageable areas in points).
//
#pragma once

#include <optional>
#include <string>
#include <string_view>

// The name of the CUPS filter that the PPD hands the raster to.
inline constexpr std::string_view kCupsFilterName = "rastertokv";
// The MIME type of the printer stream the CUPS filter writes.
inline constexpr std::string_view kPrinterStreamType = "application/vnd.cups-korvane";

// "kv<model>.ppd": the name of a model's PPD, in the build and installed.
std::string PpdFileName(std::string_view model);

// The PPD text of the model whose files lie under ModelRoot()/<model>/inf/;
// nullopt with the reason in `error` when a file is missing or malformed or
// the model offers no page size. Uses (and resets) the process-wide settings
// record.
std::optional<std::string> GeneratePpd(std::string_view model, std::string &error);
