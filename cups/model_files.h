//
// Where the CUPS filter finds the job's model and programs: the model name
// from the queue's PPD, the model's files under the model root, and the
// folder of kvprintconf_<model>.
//
#pragma once

#include <optional>
#include <string>
#include <string_view>


// What the filter reads from the queue's PPD: the model named by its
// *KVModelName attribute, and the queue's default for parallel compression
// (on where the PPD has no such option).
struct QueuePpd {
  std::string model;
  bool parallelCompression = true;
};
// nullopt after an ERROR: line.
std::optional<QueuePpd> ReadQueuePpd(const char *ppdPath);

// The model's files, each checked to be readable.
struct ModelFiles {
  std::string rc;        // the user's defaults, never written by a job
  std::string function;  // the capability file
  std::string paperInf;  // pixel sizes at 600 dpi
};
std::optional<ModelFiles> FindModelFiles(const std::string &model);

// "<bin>/<program>": the folder is KV_BIN_DIR when set and not empty, else
// the install folder compiled in.
std::string ProgramPath(std::string_view program);

// The pixel size the paperinf file gives a page size key; nullopt, quietly,
// when it has none or the file cannot be read.
struct PixelSize {
  int width;
  int height;
};
std::optional<PixelSize> PaperInfSize(const std::string &paperInf, const std::string &pageSize);
