//
// The job's options as CUPS passes them (argv[4] copies, argv[5] options):
// which settings rows they change, how the copies are made, and what the
// filter learns from its environment (PIN, output bin).
//
#pragma once

#include <optional>
#include <string>
#include <vector>

// One change of a settings row, made by one run of the settings tool.
struct SettingChange {
  int row;                    // settings table row (ROW_*)
  std::string option;         // job option name, for messages
  std::string choice;         // the choice as given, for messages
  std::string valueKey;       // list rows: the value key passed to the tool
  std::optional<int> number;  // number rows: the value before clamping
};

// What the job asks for, in the order the settings tool applies it.
struct JobOptions {
  std::vector<SettingChange> settings;    // rows other than PageSize and Collate
  // The queue's choices (its PPD's defaults, as lpadmin -o sets them, and
  // what libcups marks for IPP forms such as media=size,type,source) for
  // the rows the job does not name; applied where the rc copy differs.
  std::vector<SettingChange> queueSettings;
  std::optional<bool> collate;            // Collate or multiple-document-handling
  std::optional<std::string> colorMode;   // IPP print-color-mode, where no ColorModel was given
  std::optional<std::string> pageSize;    // PageSize choice
  std::optional<std::string> password;    // job-password: the PIN, only for PASSWORD
  std::optional<std::string> outputTray;  // OUTPUTTRAY value; unset: the printer's bin
  std::optional<bool> parallelCompression;  // KVParallelCompression; unset: the queue's default
  int copies = 1;                         // argv[4], 1 to kMaxCopies
  // Set by the CUPS filter, not an option: the raster it reads is the job's
  // own document, so no filter before it made copies.
  bool rasterIsDocument = false;
};

inline constexpr int kMaxCopies = 9999;

// Reads argv[4] and argv[5], and the queue's PPD (nullptr: none) with its
// defaults and the job's options marked, as CUPS's filters read a job.
// Choices that cannot be understood give their WARNING: line here and change
// nothing.
JobOptions ReadJobOptions(const char *copiesArgument, const char *optionText,
                          const char *ppdPath = nullptr);
