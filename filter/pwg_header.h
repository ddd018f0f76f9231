//
// The 1796-byte PWG Raster page header that precedes every printed page's
// line records.
//
#pragma once

#include <cstdint>
#include <span>

#include "job_settings.h"

enum : int { PWG_HEADER_SIZE = 1796 };
void fillPageHeader(const JobSettings &settings, std::span<uint8_t, PWG_HEADER_SIZE> header);
