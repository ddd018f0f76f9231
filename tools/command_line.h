//
// The inspector's command line.
//
#pragma once

#include <optional>
#include <span>
#include <string>

#include "inspect.h"

inline constexpr const char *kUsage =
    "usage: kvinspect [--check] [--png DIR [--dpi N]] [--show-pin] [FILE | -]";

struct CommandLine {
  InspectOptions options;
  std::optional<std::string> file;  // none or "-": standard input
  bool help = false;
};

// The options; nullopt with `error` set when they cannot be used.
std::optional<CommandLine> ParseCommandLine(std::span<const char *const> args, std::string &error);
