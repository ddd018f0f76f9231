//
// The settings tool's command line: the model name taken from the program
// name, the model's file paths, the "-rcfile" pairs and the switch/value pairs.
//
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kvfiletool.h"

// The model name: everything after the first "kvprintconf_" in the program
// path (slashes included), or nullopt when the path does not contain it.
std::optional<std::string_view> ModelNameFromProgramPath(std::string_view programPath);

// "<root>/<name>/inf/kv<name>func" and "<root>/<name>/inf/kv<name>rc".
std::string FuncFilePath(std::string_view name);
std::string DefaultRcFilePath(std::string_view name);

// The value of the last "-rcfile" standing in a switch position (arguments
// 0, 2, 4, ... after the program path) with a value after it, or nullopt.
std::optional<std::string_view> FindRcFileArgument(std::span<const char *const> args);

// Applies the switch/value pairs in order with the availability and range
// checks on; "-rcfile" pairs are passed over. Returns 0, or the code of the
// first failing pair after reporting it with "<switch> <value>":
// ERR_INVALID_OPTION (no such switch or value key), ERR_PROHIBITED_ITEM (not
// offered by the model), ERR_OUT_OF_RANGE (number outside the model's range).
// `args` holds an even number of arguments.
int ApplyCommandParameters(std::span<const char *const> args, RcInfo *pRcInfo);
