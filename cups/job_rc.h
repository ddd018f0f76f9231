//
// The job's own settings: a private folder in TMPDIR holding a copy of the
// model's rc file, which the settings tool changes one switch and value at a
// time, so every value is checked as the tool checks it. The model's rc file
// (the user's defaults) is only read.
//
#pragma once

#include <optional>
#include <string>

#include "job_options.h"
#include "kvfiletool.h"

// The job's folder: mode 0700 in TMPDIR (or /tmp). Everything the job
// leaves there (the rc copy, the settings tool's temporary files,
// the job loop's copies files, the copy spool) goes with it.
class JobFolder {
 public:
  JobFolder() = default;
  ~JobFolder();
  JobFolder(const JobFolder &) = delete;
  JobFolder &operator=(const JobFolder &) = delete;
  bool Create();  // false after an ERROR: line
  const std::string &path() const { return path_; }
  std::string operator/(const std::string &name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The rc copy and the settings tool that changes it.
class JobRcFile {
 public:
  JobRcFile(std::string model, std::string toolPath);
  // Copies the model's rc file (mode 0600) and reads the capability file's
  // ranges; false after an ERROR: line.
  bool Create(const std::string &modelRc, const std::string &functionFile,
              const JobFolder &folder);
  const std::string &path() const { return path_; }

  enum class Result { kApplied, kRefused, kFailed };
  // One run of the tool for one row. kRefused: the model does not offer the
  // value (the copy keeps what it had); kFailed: after an ERROR: line.
  Result Set(int row, const std::string &value);
  // A job option: numbers are clamped into the offered range first, a
  // refused value gives a WARNING:. False only when the tool failed.
  bool Apply(const SettingChange &change);
  // The lower and upper bound the capability file gives a number row.
  int Minimum(int row) const { return capabilities_[row].nMin; }
  int Maximum(int row) const { return capabilities_[row].nMax; }

  // The copy as the job loop will read it; false after an ERROR: line.
  bool Read(RcInfo &settings, Param (&rows)[KV_ROW_COUNT]) const;
  // The value key a list row holds in the copy now; nullopt after an ERROR: line.
  std::optional<std::string> Current(int row) const;

 private:
  std::string model_;
  std::string toolPath_;
  std::string path_;
  Param capabilities_[KV_ROW_COUNT] = {};  // compiled-in rows with the model's flags and ranges
};

// The value key a list row holds in `settings`, or "" when none.
std::string ListValue(const RcInfo &settings, int row);
