//
// A model's files read by pure functions: each returns what it read and what
// went wrong, prints nothing and touches no process-wide record, so any
// program can ask the same questions quietly, and two models' files can be
// read on two threads at once. The programs decide what to print:
// ReportReadError prints exactly the message ReportError prints for the
// failure.
//
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kvfiletool.h"

// What went wrong: the ERR_* code (0: nothing) and the subject its message
// names, a path or a page size key; nullopt for a message without one.
struct ReadStatus {
  int code = 0;
  std::optional<std::string> subject;

  bool ok() const { return code == 0; }
};

// ReportError(code, subject): prints the failure's message once (nothing for
// code 0, 13 and 14) and returns the code.
int ReportReadError(const ReadStatus &status);

// --- rc and capability files, into a record the caller owns ---

// The rc file's section name and settings into `info` (no availability or
// range checks). ERR_OPEN_FILE with the path; ERR_INVALID_PRINTER_NAME,
// without a subject, for a key line before the section line, a second
// section line or a bad section name: what earlier lines set stays set.
ReadStatus ReadRcFile(const char *path, RcInfo &info);

// The capability file's offered values and ranges into `info`: flags are
// only ever set, never cleared; malformed lines are skipped. ERR_OPEN_FILE
// with the path is the one failure.
ReadStatus ReadCapabilityFile(const char *path, RcInfo &info);

// --- the paperinf file: the raster size of a page size ---

struct RasterSize {
  int16_t pixelWidth = 0;   // pixels per line
  int16_t pixelHeight = 0;  // lines per page
};

struct PaperInfRead {
  ReadStatus status;  // ERR_OPEN_FILE (the path), ERR_PAPERINF_FORMAT or ERR_PAPER_NOT_FOUND (the key)
  RasterSize size;    // set when status is 0, both at least 1
};

// The first entry named "<key>:..." after the four header words, read as a
// stream of whitespace-separated words (header words of at most 63
// characters, names of at most 1024, numbers kept as their low 16 bits), so
// a file of any size costs no memory. A size of zero or less, a malformed
// entry before the match, or a read error is ERR_PAPERINF_FORMAT; the end of
// the file without a match is ERR_PAPER_NOT_FOUND.
PaperInfRead ReadPaperInfEntry(const char *path, std::string_view pageSizeKey);

// --- ImagingArea and PaperDimension: entries by line ---

// A number as written: an optional sign and at least one digit.
struct PaperFileNumber {
  int64_t value;   // its value; a magnitude beyond 2^40 is held as 2^40, beyond every 32-bit value
  int16_t bits16;  // its low 16 bits read as signed: what the filter takes
};

// A line of a model paper file that starts with a word: its name and the
// numbers after it. Lines are those ReadTextLine gives: at most 1023
// characters, a longer line read as several.
struct PaperFileEntry {
  std::string name;                      // the first word, e.g. "A4:" or "A4:plain"
  std::vector<PaperFileNumber> numbers;  // the numbers after it, up to the first item that is not one
};

enum class PaperEntryMatch {
  kOtherKey,   // the name does not start with "<key>:"
  kMalformed,  // it does, but the name is longer than 255 characters or too few numbers follow
  kFound,      // it does, with at least the numbers asked for
};

// The filter's rule for a line and a page size key (keys have no blanks).
PaperEntryMatch MatchPaperEntry(const PaperFileEntry &entry, std::string_view key, std::size_t count);

struct PaperEntryRead {
  ReadStatus status;  // ERR_OPEN_FILE with the path when the file cannot be opened
  PaperEntryMatch match = PaperEntryMatch::kOtherKey;  // kOtherKey: no line of the key
  PaperFileEntry entry;                                // the first line of the key
};

// The filter's question: the first line of the key, read no further. A read
// error ends the file as its end does.
PaperEntryRead FindPaperFileEntry(const char *path, std::string_view key, std::size_t count);

struct PaperFileRead {
  ReadStatus status;                    // ERR_OPEN_FILE with the path when the file cannot be opened
  std::vector<PaperFileEntry> entries;  // every entry line, in file order
  bool readError = false;               // a read error ended the file early
};

// Every entry of the file, for a program that lists a model's page sizes
// (the PPD generator). Lines, names and matching are the filter's: the first
// entry of a key that MatchPaperEntry does not call kOtherKey is the line
// FindPaperFileEntry answers with. Unlike the filter, such a program can tell
// a read error from the end of the file, and sees each number's whole value,
// so it can refuse a size the filter would wrap to its low 16 bits.
PaperFileRead ReadPaperFile(const char *path);

// --- the paper size of a page size, as the filter asks for it ---

struct PaperSizeRead {
  // ERR_OPEN_FILE (the path of the file that cannot be opened, or whose path
  // is longer than 255 characters); ERR_IMAGING_AREA_FORMAT (no subject) for
  // a malformed ImagingArea line of the key; ERR_PAPER_DIMENSION_FORMAT (the
  // key) for a malformed PaperDimension line; ERR_PAPER_NOT_FOUND (the key)
  // when neither file has a line of the key.
  ReadStatus status;
  int16_t paperWidth = 0;   // points, from PaperDimension; 0 x 0 when only
  int16_t paperHeight = 0;  // ImagingArea has the page size
};

// ImagingArea is read first: a malformed line of the key there fails, a
// well-formed one (four numbers, not used) is enough without PaperDimension.
// A PaperDimension line of the key gives the size (width and height).
PaperSizeRead ReadPaperSize(std::string_view model, std::string_view pageSizeKey);
