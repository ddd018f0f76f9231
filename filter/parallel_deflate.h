//
// Parallel compression of the page spool (opt-in with KV_DEFLATE_THREADS):
// the job's PWG Raster bytes are cut into chunks compressed on several
// threads as raw deflate, each primed with the 32 KiB before it and ended
// with a sync flush (the job's last with the final block), written in order
// between the gzip header and trailer through the spool's block writer:
// still one gzip member in whole 1024-byte blocks.
//
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <vector>

#include "block_writer.h"

// Input bytes a chunk holds; the job's last chunk may hold fewer.
constexpr std::size_t DEFLATE_CHUNK_SIZE = std::size_t{256} * 1024;

// One job's compressor: its threads, the chunks in flight and the input
// held for the next chunk. Made by StartParallelDeflate and owned by the
// page spool; every call comes from the spool's thread.
struct ParallelCompressor;
// Stops the threads (a chunk being compressed is finished first) and frees
// the compressor; nothing more reaches the block writer.
struct ParallelCompressorStop {
  void operator()(ParallelCompressor *compressor) const;
};
using ParallelCompressorPtr = std::unique_ptr<ParallelCompressor, ParallelCompressorStop>;

// The threads KV_DEFLATE_THREADS asks for: a number, or "auto" for the cores
// available. 0 (single-threaded stream) when unset, empty, 0 or 1, or not a
// number or "auto" (then after one "INFO: " line).
int DeflateThreadsFromEnvironment();

// Starts `threads` compression threads that write through `out`, which must
// outlive the compressor; the gzip header is staged.
ParallelCompressorPtr StartParallelDeflate(int threads, BlockWriter &out);
// Appends input. A full chunk goes to the threads as soon as a byte after it
// has come, so the job's last chunk is always held for FinishParallelDeflate.
// False once the open page's file could not be written (errno says why).
bool ParallelDeflateBytes(ParallelCompressor &compressor, std::span<const uint8_t> bytes);
// The same for a file read to its end (or its first read error, stored in
// readError).
void ParallelDeflateFile(ParallelCompressor &compressor, std::FILE *file, int &readError);

// A page's chunks are provisional until the page is complete: they compress
// on the threads as the page arrives, but their output (and their part of
// the trailer's CRC and length) goes in order into the page's own file
// instead of the block writer, so that a page that fails can still be taken
// back whole. A page's first chunk may begin with bytes before the page;
// they are kept aside until the page is kept or dropped.
//
// The bytes appended from here on are the page's; `pageFile` (empty, open
// for reading and writing, and open until the page is kept or dropped)
// takes its chunks' output meanwhile.
void BeginParallelPage(ParallelCompressor &compressor, int pageFile);
// What became of a page the compressor was to keep.
enum class PageKept {
  kKept,        // its output went to the block writer, or goes as its chunks finish
  kNotWritten,  // its page file could not be written (errno): the page is still open, to be dropped
  kNotRead,     // its page file could not be read back (errno): part of the page went, the rest is lost
};
// The page is complete: its output waiting in the page file goes to the
// block writer and the file is emptied; its chunks still on the threads go
// straight to the block writer.
PageKept KeepParallelPage(ParallelCompressor &compressor);
// The page failed: its chunks are dropped (those being compressed are
// waited for), the page file is emptied, and the input held and the
// dictionary are what they were when the page began. Nothing without an
// open page.
void DropParallelPage(ParallelCompressor &compressor);
// Compresses the held input as the job's last chunk, writes every chunk,
// the trailer and the last short block. The threads are idle afterwards.
void FinishParallelDeflate(ParallelCompressor &compressor);

// What the compressor holds and has handed on (the tests look).
struct ParallelDeflateProgress {
  std::size_t heldBytes;     // input waiting for the next chunk, at most one chunk
  uint64_t chunksSubmitted;  // chunks handed to the threads
};
ParallelDeflateProgress GetParallelDeflateProgress(const ParallelCompressor &compressor);

// Raw deflate stored blocks holding `input` (the final block when last):
// what a chunk becomes when its compression fails. The stream before them
// must end at a byte boundary, as a sync flush leaves it.
std::vector<Bytef> StoredDeflateBlocks(std::span<const Bytef> input, bool last);
