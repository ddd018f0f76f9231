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
  std::optional<bool> collate;            // Collate or multiple-document-handling
  std::optional<std::string> colorMode;   // IPP print-color-mode, where no ColorModel was given
  std::optional<std::string> pageSize;    // PageSize choice
  std::optional<std::string> password;    // job-password: the PIN, only for PASSWORD
  std::optional<std::string> outputTray;  // OUTPUTTRAY value; unset: the printer's bin
  std::optional<bool> parallelCompression;  // KVParallelCompression; unset: the queue's default
  int copies = 1;                         // argv[4], 1 to kMaxCopies
};

inline constexpr int kMaxCopies = 9999;

// Reads argv[4] and argv[5]. Choices that cannot be understood give their
// WARNING: line here and change nothing.
JobOptions ReadJobOptions(const char *copiesArgument, const char *optionText);
