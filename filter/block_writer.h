//
// The compressed stream's way to the printer stream: whole 1024-byte blocks
// while the job runs, every byte counted.
//
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

enum : int { PAGE_STREAM_BLOCK = 1024 };  // compressed bytes leave in blocks of this size

// Owned by the page spool, one for the job's gzip member; zero-filled by
// openPageStream. The single-threaded stream and the threaded compressor
// both write through it.
struct BlockWriter {
  uint8_t block[PAGE_STREAM_BLOCK];  // the block being filled
  std::size_t staged;                // bytes in it, 0 to 1023 between calls
  uint64_t bytesWritten;             // bytes handed to the printer stream
};

// Appends compressed bytes; each block that fills goes to the printer stream.
// False once the printer stream has failed: the rest of the stream is lost,
// and nothing more is staged.
bool WriteBlocks(BlockWriter &writer, std::span<const uint8_t> bytes);
// Hands the staged rest, the job's last and shorter block, to the printer
// stream.
bool FinishBlocks(BlockWriter &writer);
