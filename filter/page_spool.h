//
// The page spool: the job's pages compressed into one gzip stream, on one
// thread from the page files one page behind, on several as the pages are
// written.
//
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>

#include "block_writer.h"

enum : int {
  PAGE_PATH_SIZE = 300,  // page file names "/tmp/ec_tmppage_<pid>_<n>"
};

// The spool's state, one job at a time: set up by openPageStream, fed by
// spoolPageFile once per page after the first (on threads also by
// spoolPageBytes while a page is written), ended by finishPageStream; the
// deflate buffers are PAGE_STREAM_BLOCK bytes. Held between calls:
// - on one thread, up to 1023 input bytes (the tail of the page file read
//   last, in the input buffer) and up to 1023 compressed bytes (in the
//   output buffer);
// - on threads, up to one chunk of input (256 KiB, the job's last chunk
//   until the job's end is known), up to two chunks a thread in flight
//   (input, dictionary and output each) and up to 1023 compressed bytes in
//   the block writer; while a page is written also, until it is complete,
//   the compressed bytes of its chunks done (in its page file, not in
//   memory), the input before it in the chunk it begins in (up to one
//   chunk) and that chunk's dictionary (32 KiB).
struct PageStream {
  z_stream zstream;                        // deflate with the gzip wrapper; zlib's default allocator
  Bytef inputBuffer[PAGE_STREAM_BLOCK];    // next_in / avail_in point into it
  Bytef outputBuffer[PAGE_STREAM_BLOCK];   // next_out / avail_out point into it
  int flushMode;                           // Z_NO_FLUSH while reading, Z_FINISH after the last file
  bool inputHeld;                          // the input buffer holds the short tail of a page file
  bool lastFile;                           // the file being compressed is the job's last
  int readError;                           // errno of a failed read of the page file (not its end), or 0
  BlockWriter output;                      // the compressed bytes' way to the printer stream, on threads too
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

// True while the threaded stream is open. The encoder then gives it each
// page's bytes as it flushes them (spoolPageBytes) instead of writing them
// into the page file, so a page's first chunks are compressed while the rest
// of it is still being read and encoded.
bool pageStreamTakesPageBytes();
// On threads, from the page's first byte to its last: the page's compressed
// bytes wait in its page file (`pageFile`, empty and open until the page is
// kept or dropped) and reach the printer stream only once the page is
// complete and kept; a page dropped leaves nothing of itself in the stream.
// Nothing on one thread, where the page file holds the page itself.
void beginSpooledPage(int pageFile);
// The page is complete. False, with errno, when its page file could not be
// written (`readFailed` false: the page is still open, to be dropped) or
// read back (`readFailed` true: part of the page went, the rest is lost).
bool keepSpooledPage(bool &readFailed);
void dropSpooledPage();
// Bytes of the page being written, following everything spooled before:
// each whole chunk goes to the compression threads at once; the job's last
// chunk is held until finishPageStream. Nothing on one thread. False, with
// errno, once the page's page file could not be written.
bool spoolPageBytes(std::span<const uint8_t> bytes);

// What the spool holds and has handed on (the tests look).
struct PageStreamProgress {
  std::size_t heldInput;     // input taken in and not yet given to deflate or a chunk
  uint64_t chunksSubmitted;  // chunks handed to the compression threads; 0 on one thread
  uint64_t bytesWritten;     // compressed bytes handed to the printer stream
};
PageStreamProgress pageStreamProgress();

// Removes page files n - 1 and n, the only ones that can exist while page
// file n is the newest: for a filter that ends in the middle of a job.
void removeJobPageFiles(int n);
