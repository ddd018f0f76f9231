//
// The PPM (P6) page header that precedes every page's pixels on the input.
//
#pragma once

#include <cstdio>

// 0 header read, 1 input ended before a header, -1 malformed or cut short.
int ReadPpmHeader(std::FILE *input);
