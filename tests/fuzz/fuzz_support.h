//
// Helpers shared by the fuzz targets: a scratch folder per process, files
// written from the input, the canonical rc text, and the check that stops a
// run on a broken property.
//
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kvfiletool.h"

namespace kvfuzz {

// A folder of this process's own under TMPDIR (or /tmp), made on first use
// and removed with everything in it when the process exits normally.
const std::string &ScratchDir();

// The scratch model root "<scratch>/models" with the folder of model `model`
// made; KV_PRINTERS_DIR points at the root from then on. Returns the model's
// "inf" folder.
std::string MakeScratchModel(const std::string &model);

void WriteFile(const std::string &path, std::string_view contents);
// The whole file, or false when it cannot be read.
bool ReadFile(const std::string &path, std::string &contents);
// The names in a folder, sorted, without "." and "..".
std::vector<std::string> ListDir(const std::string &path);
// Removes every file in a folder (not recursive).
void EmptyDir(const std::string &path);

// Standard output goes to /dev/null for the rest of the process: the usage
// text and the printer stream are not what a target checks.
void SendStdoutToDevNull();

// The rc text WriteRcFile produces for the record.
std::string CanonicalRcText(const RcInfo &info);

// The selected value of row PageSize from one input byte: values 0 to 24 of
// the low five bits select that page size, the others leave no selection.
void SelectPageSize(uint8_t byte);

[[noreturn]] void Fail(const char *file, int line, const char *what);

}  // namespace kvfuzz

// Always checked, in every build: a broken property ends the run as a crash.
#define FUZZ_CHECK(cond) ((cond) ? static_cast<void>(0) : kvfuzz::Fail(__FILE__, __LINE__, #cond))
