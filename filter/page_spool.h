//
// The page spool: page files compressed one page behind into one gzip stream.
//
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <span>

enum : int {
  PAGE_STREAM_BLOCK = 1024,  // deflate input and output buffers; output leaves in whole blocks
  PAGE_PATH_SIZE = 300,      // page file names "/tmp/ec_tmppage_<pid>_<n>"
};

// The spool's state, one per process (a process runs one job): set up by
// openPageStream, fed by spoolPageFile once per page after the first, ended
// by finishPageStream. Between calls up to 1023 input bytes may be held and
// up to 1023 compressed bytes may wait in the output buffer.
struct PageStream {
  z_stream zstream;                        // deflate with the gzip wrapper; zlib's default allocator
  Bytef inputBuffer[PAGE_STREAM_BLOCK];    // next_in / avail_in point into it
  Bytef outputBuffer[PAGE_STREAM_BLOCK];   // next_out / avail_out point into it
  int flushMode;                           // Z_NO_FLUSH while reading, Z_FINISH after the last file
  bool inputHeld;                          // the input buffer holds the short tail of a page file
  bool lastFile;                           // the file being compressed is the job's last
  int readError;                           // errno of a failed read of the page file (not its end), or 0
  uint64_t bytesWritten;                   // compressed bytes handed to the printer stream
  std::FILE *pageFile;                     // the page file being read, or null
  char pagePath[PAGE_PATH_SIZE];           // its path
};

extern PageStream g_pageStream;

// Builds the name of page file n of this process; false if it does not fit.
bool formatPagePath(std::span<char, PAGE_PATH_SIZE> path, int n);

// Called by beginJob after the PJL header; failures go to the debug log only.
void openPageStream();
// Compresses page file n into the stream and removes it. False, after an
// "ERROR: " line, when the file could not be read to its end: the page is
// incomplete in the stream and the job must end there.
bool spoolPageFile(int n);
// Compresses the last page file n, finishes and ends the stream, removes the
// file. The stream is finished also when page file n cannot be opened or
// read, so the printer always receives one complete gzip member; false after
// an "ERROR: " line when reading failed.
bool finishPageStream(int n);
// The compression loop over g_pageStream.pageFile (null reads as empty).
void compressPageFile();
// True once compressed bytes of the job have gone to the printer stream.
bool pageStreamStarted();
// Removes page files n - 1 and n, the only ones that can exist while page
// file n is the newest: for a filter that ends in the middle of a job.
void removeJobPageFiles(int n);
