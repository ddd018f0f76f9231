//
// The settings tool's usage text.
//
#pragma once

#include <cstdio>
#include <string_view>

#include "kvfiletool.h"

// Prints the usage text: the model's file paths and name (from the printer
// name held at that moment), the program path as started, then every switch
// with its values (or "numerical value"), whether offered or not.
void PrintUsage(std::FILE *out, std::string_view programPath, const RcInfo *pRcInfo);
