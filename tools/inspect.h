//
// One run of the inspector over one printer stream: the report, or with
// --check only the verdict.
//
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

struct InspectOptions {
  bool check = false;                  // only the verdict
  bool showPin = false;                // the hold PIN unmasked
  std::optional<std::string> pngDir;   // where page-001.png, ... go
  uint32_t dpi = 0;                    // PNG resolution; 0: the page's own
  std::string inputName = "standard input";
};

enum : int {
  kExitWellFormed = 0,   // the stream is well-formed (and every PNG asked for was written)
  kExitProblem = 1,      // the stream has a problem
  kExitCannotInspect = 2 // usage, an unreadable input, a PNG that could not be written
};

// Reads the stream from `input`; the report or verdict goes to `out`, the
// inspector's own failures to `err`. Returns one of the exit statuses.
int Inspect(const InspectOptions &options, std::FILE *input, std::FILE *out, std::FILE *err);
