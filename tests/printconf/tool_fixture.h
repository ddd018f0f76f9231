//
// Running the built settings tool the way it is installed: a link named
// kvprintconf_Sample in a temporary bin folder, with KV_PRINTERS_DIR pointing
// at a temporary model root that holds a copy of the sample model.
//
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "test_support.h"

namespace kvtool {

class ToolTest : public testing::Test {
 protected:
  void SetUp() override
  {
    kvtest::InstallSampleModel(root_.path());
    tool_ = bin_ / "kvprintconf_Sample";
    ASSERT_EQ(symlink(KVPRINTCONF_BIN, tool_.c_str()), 0);
  }

  std::string Inf(std::string_view file) const
  {
    return root_.path() + "/Sample/inf/" + std::string(file);
  }
  std::string RcPath() const { return Inf("kvSamplerc"); }

  // Runs the tool with `args`; KV_PRINTERS_DIR is the temporary root unless
  // `env` sets it.
  kvtest::ProcessResult Run(const std::vector<std::string> &args,
                            const std::optional<std::string> &argv0 = std::nullopt,
                            std::vector<kvtest::EnvChange> env = {}) const
  {
    std::vector<std::string> argv{tool_};
    argv.insert(argv.end(), args.begin(), args.end());
    bool rootGiven = false;
    for (const kvtest::EnvChange &change : env)
      rootGiven = rootGiven || change.name == "KV_PRINTERS_DIR";
    if (!rootGiven)
      env.push_back({"KV_PRINTERS_DIR", root_.path()});
    return kvtest::RunProcess(argv, {}, env, argv0);
  }

  kvtest::TempDir root_;  // model root
  kvtest::TempDir bin_;   // where the tool is "installed"
  std::string tool_;
};

// The 23 lines the tool writes, with the compiled-in settings except
// `changes` (key -> value text).
inline std::string CanonicalRc(std::string_view section,
                               const std::map<std::string, std::string> &changes = {})
{
  static const std::pair<const char *, const char *> kDefaults[] = {
      {"MediaType", "Plain"},   {"PageSize", "A4"},         {"InputSlot", "AutoSelect"},
      {"KVResolution", "Fine"}, {"Copies", "1"},            {"Collate", "OFF"},
      {"KVReverse", "OFF"},     {"KVMonoColor", "Auto"},    {"KVColorMatching", "Auto"},
      {"KVGray", "OFF"},        {"KVEnhanceBlkPrt", "OFF"}, {"TonerSaveMode", "OFF"},
      {"KVImproveOutput", "OFF"}, {"Brightness", "0"},      {"Contrast", "0"},
      {"RedKey", "0"},          {"GreenKey", "0"},          {"BlueKey", "0"},
      {"Saturation", "0"},      {"KVDuplex", "None"},       {"KVSkipBlank", "OFF"},
      {"Language", "us"}};
  std::string text = "[";
  text.append(section).append("]\n");
  for (const auto &[key, value] : kDefaults) {
    const auto changed = changes.find(key);
    text.append(key).append("=");
    text.append(changed != changes.end() ? changed->second : std::string(value)).append("\n");
  }
  return text;
}

inline unsigned FileMode(const std::string &path)
{
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0xFFFFFFFFu;
}

// Everything under `dir`: relative path -> kind, mode and contents (or link
// target), so a comparison shows any file changed, added or left behind.
inline std::map<std::string, std::string> Snapshot(const std::string &dir)
{
  namespace fs = std::filesystem;
  std::map<std::string, std::string> entries;
  for (const fs::directory_entry &entry : fs::recursive_directory_iterator(dir)) {
    const std::string path = entry.path().string();
    const std::string name = path.substr(dir.size());
    const std::string mode = std::to_string(FileMode(path));
    if (entry.is_symlink())
      entries[name] = "link " + fs::read_symlink(entry.path()).string();
    else if (entry.is_directory())
      entries[name] = "dir " + mode;
    else
      entries[name] = "file " + mode + " " + kvtest::ReadFile(path);
  }
  return entries;
}

// The names in one folder.
inline std::vector<std::string> Names(const std::string &dir)
{
  std::vector<std::string> names;
  for (const auto &entry : std::filesystem::directory_iterator(dir))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

inline const std::vector<std::string> kSampleInfNames = {
    "ImagingArea", "PaperDimension", "kvSamplefunc", "kvSamplerc", "paperinf600"};

// Sets the process's umask for a scope; children started meanwhile inherit it.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(umask(mask)) {}
  ~ScopedUmask() { umask(old_); }
  ScopedUmask(const ScopedUmask &) = delete;
  ScopedUmask &operator=(const ScopedUmask &) = delete;

 private:
  mode_t old_;
};

}  // namespace kvtool
