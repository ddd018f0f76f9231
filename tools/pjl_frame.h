//
// The PJL frame of a printer stream: the job header up to the switch to PWG
// Raster, its settings in words, and the trailer after the gzip member.
//
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "problem.h"
#include "stream_input.h"

// The printer's Universal Exit Language sequence, ESC %-12345X.
inline constexpr std::string_view kUel = "\x1b%-12345X";
inline constexpr std::string_view kEnterPwgRaster = "@PJL ENTER LANGUAGE=PWGRASTER";

// A header line longer than this, or a header longer than kMaxHeaderBytes,
// is not read further: the printer's header is well under a kilobyte.
inline constexpr std::size_t kMaxPjlLineBytes = std::size_t{64} * 1024;
inline constexpr uint64_t kMaxHeaderBytes = uint64_t{1024} * 1024;

struct JobHeader {
  std::vector<std::string> lines;  // without their line feeds, the UEL before the first left out
  uint64_t startOffset = 0;        // the job's UEL
  uint64_t enterOffset = 0;        // the ENTER LANGUAGE line
  uint64_t endOffset = 0;          // the first byte after it

  // The last value of "@PJL SET <key>=", without its quotes.
  std::optional<std::string> Setting(std::string_view key) const;
  // The job's name: the value of "@PJL JOB NAME=", without its quotes.
  std::optional<std::string> JobName() const;
};

// Reads from the job's UEL, at the current position, through the ENTER
// LANGUAGE line.
std::optional<Problem> ReadJobHeader(StreamInput &in, JobHeader &header);

// True when the next bytes begin another job: the UEL and a PJL command
// that is not the trailer's EOJ (nothing is consumed).
bool JobHeaderFollows(StreamInput &in);
// Consumes bytes until another job follows or the input ends; returns how many.
uint64_t SkipToNextJob(StreamInput &in);

// A header line as shown: control bytes escaped, the PIN masked.
std::string ShownLine(const std::string &line, bool showPin);

struct SummaryLine {
  std::string label;
  std::string value;
};
// The job's settings in words, in the order a person checks them.
std::vector<SummaryLine> SummariseHeader(const JobHeader &header, bool showPin);

struct Trailer {
  std::optional<Problem> problem;
  bool whole = false;  // read through its last line feed, a wrong name or not
  std::string fact;    // what it held, when whole
};
// Reads the trailer at the current position: UEL, "@PJL EOJ NAME=" with the
// job's name when the header names the job, UEL and a line feed. What
// follows it is the caller's.
Trailer ReadTrailer(StreamInput &in, const std::optional<std::string> &jobName);
