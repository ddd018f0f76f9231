//
// The copies file: the raw pixels of a page's first copy, read back for its
// later uncollated copies.
//
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

struct CopyFile {
  int fd;           // -1 when none is open
  char path[1024];  // name of the open file
};

// The current page's copies file; one job at a time.
extern CopyFile g_copyFile;

// The open descriptor of a new copies file under TMPDIR (or /tmp), or -1.
int CreateCopyFile(char *pathBuffer, int bufferSize);
// Closes and removes the copies file, if one is open.
void RemoveCopyFile();
// Back to the first band, for the page's next copy.
bool RewindCopyFile();
// Appends a band read from the input; false when it could not be written whole.
bool WriteCopy(std::span<const uint8_t> band);
// Fills the band with the next bytes of the copies file; false on a failure or its end.
bool ReadCopy(std::span<uint8_t> band);
