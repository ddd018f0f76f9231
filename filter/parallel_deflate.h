//
// Parallel compression of the page spool (opt-in with KV_DEFLATE_THREADS):
// the page files are cut into chunks compressed on several threads as raw
// deflate, each primed with the 32 KiB before it and ended with a sync flush
// (the job's last with the final block), written in order between the gzip
// header and trailer: still one gzip member in whole 1024-byte blocks.
//
#pragma once

#include <zlib.h>

#include <cstdio>
#include <span>
#include <vector>

// The threads KV_DEFLATE_THREADS asks for: a number, or "auto" for the cores
// available. 0 (single-threaded stream) when unset, empty, 0 or 1, or not a
// number or "auto" (then after one "INFO: " line).
int DeflateThreadsFromEnvironment();

// Starts the threaded stream (gzip header staged); ends a previous one first.
void OpenParallelDeflate(int threads);
// True between OpenParallelDeflate and FinishParallelDeflate.
bool ParallelDeflateActive();
// Reads the file to its end (or its first read error, stored in readError)
// into chunks; the short tail waits for the next file.
void ParallelDeflateFile(std::FILE *file, int &readError);
// Compresses what is held as the job's last chunk, writes the trailer and
// the staged bytes, stops the threads.
void FinishParallelDeflate();

// Raw deflate stored blocks holding `input` (the final block when last):
// what a chunk becomes when its compression fails. The stream before them
// must end at a byte boundary, as a sync flush leaves it.
std::vector<Bytef> StoredDeflateBlocks(std::span<const Bytef> input, bool last);
