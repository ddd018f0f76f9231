//
// The job's folder, its rc copy and the settings tool runs that change it.
//
#include "job_rc.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "model_readers.h"
#include "tool_run.h"

namespace {

// The tool's exit statuses for a switch or value it refuses.
bool IsRefusal(int status)
{
  return status == ERR_INVALID_OPTION || status == ERR_PROHIBITED_ITEM ||
         status == ERR_OUT_OF_RANGE;
}

// Splits the output so that every line gets its own prefix: CUPS judges the level of a filter's
// message by how its line begins. Empty lines are dropped.
void PassToolOutput(const std::string &tool, const std::string &output, const char *prefix)
{
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty())
      std::fprintf(stderr, "%s %s: %s\n", prefix, tool.c_str(), line.c_str());
  }
}

bool CopyFile(const std::string &from, const std::string &to)
{
  // O_EXCL below makes the copy fail if the target already exists, and 0600 keeps it to the job's
  // user. A copy that fails midway stays behind until JobFolder's destructor clears the folder.
  const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0)
    return false;
  const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  bool ok = out >= 0;
  char buffer[8192];
  while (ok) {
    const ssize_t got = read(in, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0) {
      // Zero bytes is the end of the file and so success; a negative count is a read error.
      ok = got == 0;
      break;
    }
    // write may take less than asked: if 8192 bytes were read and 5000 go out, the next round
    // sends the remaining 3192 from offset 5000.
    for (ssize_t done = 0; ok && done < got;) {
      const ssize_t written = write(out, buffer + done, static_cast<std::size_t>(got - done));
      if (written < 0 && errno == EINTR)
        continue;
      // Counting a write of zero bytes as failure keeps this loop from spinning without progress.
      ok = written > 0;
      done += written;
    }
  }
  close(in);
  // A delayed write error may surface only at close, so its result decides success too.
  if (out >= 0 && close(out) != 0)
    ok = false;
  return ok;
}

}  // namespace

JobFolder::~JobFolder()
{
  // path_ stays empty until Create succeeds, so a failed or unused folder removes nothing.
  if (path_.empty())
    return;
  // The error_code overload reports failure without throwing a filesystem error out of the
  // destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

bool JobFolder::Create()
{
  const char *tmp = std::getenv("TMPDIR");
  std::string pattern = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
  pattern += "/rastertokv-XXXXXX";
  // mkdtemp replaces the X's in place, so pattern holds the real folder name afterwards.
  if (mkdtemp(pattern.data()) == nullptr) {
    std::fprintf(stderr, "ERROR: Cannot create the job's temporary folder %s: %s\n",
                 pattern.c_str(), std::strerror(errno));
    return false;
  }
  path_ = pattern;
  return true;
}

JobRcFile::JobRcFile(std::string model, std::string toolPath)
    : model_(std::move(model)), toolPath_(std::move(toolPath))
{
}

bool JobRcFile::Create(const std::string &modelRc, const std::string &functionFile,
                       const JobFolder &folder)
{
  // The record is local, but it is built over the member rows: what the capability file sets stays
  // there for Set, Minimum and Maximum. Create must therefore succeed before those are used.
  RcInfo capabilities = CompiledInSettings(capabilities_);
  if (!ReadCapabilityFile(functionFile.c_str(), capabilities).ok()) {
    std::fprintf(stderr, "ERROR: The capability file %s cannot be read\n", functionFile.c_str());
    return false;
  }
  path_ = folder / ("kv" + model_ + "rc");
  if (!CopyFile(modelRc, path_)) {
    std::fprintf(stderr, "ERROR: Cannot copy %s to %s: %s\n", modelRc.c_str(), path_.c_str(),
                 std::strerror(errno));
    return false;
  }
  return true;
}

// row indexes capabilities_ unchecked, so it must lie from 0 to KV_ROW_COUNT - 1.
JobRcFile::Result JobRcFile::Set(int row, const std::string &value)
{
  const std::string tool = "kvprintconf_" + model_;
  const ToolRun run = RunTool(toolPath_, {tool, "-rcfile", path_, capabilities_[row].pszSwitch,
                                          value});
  // The tool's rewrite leaves the file writable for all, as the model's rc
  // file must be; the copy is the job's alone.
  chmod(path_.c_str(), 0600);
  if (!run.end.started)
    return Result::kFailed;
  if (run.end.Succeeded())
    return Result::kApplied;
  if (IsRefusal(run.end.exitStatus)) {
    // Only a debug line here, since Apply words its own warning for a refusal.
    PassToolOutput(tool, run.output, "DEBUG:");
    return Result::kRefused;
  }
  PassToolOutput(tool, run.output, "ERROR:");
  if (run.end.signal != 0)
    std::fprintf(stderr, "ERROR: %s ended by signal %d\n", tool.c_str(), run.end.signal);
  else
    std::fprintf(stderr, "ERROR: %s failed with status %d\n", tool.c_str(), run.end.exitStatus);
  return Result::kFailed;
}

bool JobRcFile::Apply(const SettingChange &change)
{
  std::string value = change.valueKey;
  if (change.number) {
    const int low = Minimum(change.row);
    const int high = Maximum(change.row);
    // With bounds -50 and 50, a request for 80 becomes 50 and is reported.
    const int clamped = std::clamp(*change.number, low, high);
    if (clamped != *change.number)
      std::fprintf(stderr, "WARNING: %s=%s is outside the offered range %d to %d; using %d\n",
                   change.option.c_str(), change.choice.c_str(), low, high, clamped);
    value = std::to_string(clamped);
  }
  std::fprintf(stderr, "DEBUG: %s=%s: %s %s\n", change.option.c_str(), change.choice.c_str(),
               capabilities_[change.row].pszSwitch, value.c_str());
  switch (Set(change.row, value)) {
    case Result::kApplied:
      return true;
    case Result::kRefused:
      std::fprintf(stderr, "WARNING: %s=%s is not offered by this printer; using the default\n",
                   change.option.c_str(), change.choice.c_str());
      // A refused value does not stop the job; the copy keeps its earlier setting.
      return true;
    case Result::kFailed:
      break;
  }
  return false;
}

bool JobRcFile::Read(RcInfo &settings, Param (&rows)[KV_ROW_COUNT]) const
{
  // settings refers to the caller's rows, so rows must outlive it. The compiled-in values come
  // first, and the rc file is read over them.
  settings = CompiledInSettings(rows);
  if (!ReadRcFile(path_.c_str(), settings).ok()) {
    std::fprintf(stderr, "ERROR: The job's settings file %s cannot be read\n", path_.c_str());
    return false;
  }
  return true;
}

std::optional<std::string> JobRcFile::Current(int row) const
{
  Param rows[KV_ROW_COUNT];
  RcInfo settings{};
  // The file is read afresh on each call, so changes made by earlier Set runs are seen.
  if (!Read(settings, rows))
    return std::nullopt;
  return ListValue(settings, row);
}

std::string ListValue(const RcInfo &settings, int row)
{
  const Param &param = settings.pParams[row];
  // With three values, indexes 0 to 2 pass; -1 or 3 gives the empty string instead of reading
  // outside the array.
  if (param.nIndex < 0 || param.nIndex >= param.nCount)
    return "";
  return param.ppszValueKey[param.nIndex];
}
