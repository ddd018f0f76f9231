//
// The job options of the driver's PPDs and how each reaches the printer:
// one table read by the PPD generator (which options and choices a PPD
// offers) and by the CUPS filter (which settings-tool switch and value, or
// which environment variable, a job's choice becomes).
//
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

// A PPD choice, the settings value key it stands for and what a dialog
// shows for it.
struct PpdChoiceMap {
  std::string_view choice;    // PPD choice keyword
  std::string_view valueKey;  // value key of the settings row
  std::string_view text;      // plain words for a user
};

// One PPD option over one settings row. List rows offer the values the
// model's capability file offers, each under its PPD choice name and text;
// number rows offer stepped choices and a custom value within the offered
// range. Only settings that reach the printer stream have an option.
struct PpdOptionMap {
  int row;                                // settings table row (ROW_*)
  std::string_view keyword;               // PPD main keyword, without "*"
  std::string_view text;                  // what a user sees
  std::span<const PpdChoiceMap> choices;  // list rows: every value of the row; empty for numbers
  std::string_view group;                 // the PPD group (*OpenGroup) it is shown in
  // The printer reads the setting only while Color Matching is not Auto:
  // the PPD marks its other choices as conflicting with Auto.
  bool needsManualColorMatching = false;
};

// The PPD groups of the job options, in the order the PPD shows them.
inline constexpr std::string_view kGeneralGroup = "General";
inline constexpr std::string_view kQualityGroup = "Quality";
inline constexpr std::string_view kColorGroup = "Color";
// The group CUPS and dialogs show as the printer's own settings, set by an
// administrator for the queue rather than in each job's dialog.
inline constexpr std::string_view kInstallableGroup = "InstallableOptions";
inline constexpr std::string_view kInstallableGroupText = "Installable Options";

// CUPS takes option and choice names in any case, and so does the filter.
bool SameWord(std::string_view a, std::string_view b);

// The options in the order the PPD shows them.
std::span<const PpdOptionMap> PpdOptions();
const PpdOptionMap *FindPpdOption(std::string_view keyword);

// The PPD choice of a value key, and back; nullopt where the option has none.
// Names are matched in any case, as CUPS matches them; an option whose
// choices are the value keys gives the table's key, or the word as it is.
std::string ChoiceForValueKey(const PpdOptionMap &option, std::string_view valueKey);
std::optional<std::string> ValueKeyForChoice(const PpdOptionMap &option, std::string_view choice);
// The entry of a value key; nullptr where the option lists none.
const PpdChoiceMap *FindChoiceOfValueKey(const PpdOptionMap &option, std::string_view valueKey);

// Number rows: the name of the stepped choice for a value ("-5" cannot be a
// choice keyword, so negative values are "Minus5"), and the value of a choice
// name or of the "Custom.<n>" form CUPS passes for a custom value.
std::string NumberChoice(int value);
std::optional<int> NumberFromChoice(std::string_view choice);

// The output bin is no settings row: it reaches the filter as OUTPUTTRAY.
inline constexpr std::string_view kOutputBinKeyword = "OutputBin";

// An output bin choice and the OUTPUTTRAY value it gives the filter; an
// empty value leaves the variable unset (no OUTBIN line: the printer's own
// default bin).
struct OutputBinChoice {
  std::string_view choice;      // PPD choice keyword
  std::string_view text;        // what a user sees
  std::string_view outputTray;  // OUTPUTTRAY value, empty: unset
};
std::span<const OutputBinChoice> OutputBinChoices();
const OutputBinChoice *FindOutputBinChoice(std::string_view choice);
// Whether the filter compresses a job's printer stream on all the cores
// (KV_DEFLATE_THREADS=auto) or on one: a Boolean option, on by default, in
// the installable options. A queue turns it off for every job with
// lpadmin -o KVParallelCompression=False.
inline constexpr std::string_view kParallelCompressionKeyword = "KVParallelCompression";

// The PPD attribute that names the model whose files the filter uses.
inline constexpr std::string_view kModelAttribute = "KVModelName";
