//
// The block writer: compressed bytes reach the printer stream in whole
// 1024-byte blocks, the last one at the end of the job.
//
#include "block_writer.h"

#include <algorithm>
#include <cstring>

#include "printer_stream.h"

namespace {

bool handOver(BlockWriter &writer, std::span<const uint8_t> bytes)
{
  writer.bytesWritten += bytes.size();
  return WritePrinterStream(bytes);
}

}  // namespace

bool WriteBlocks(BlockWriter &writer, std::span<const uint8_t> bytes)
{
  if (PrinterStreamFailed())
    return false;
  // The block being filled is completed first; whole blocks behind it go
  // straight from the caller's bytes, without a copy.
  if (writer.staged > 0) {
    const std::size_t n = std::min(bytes.size(), PAGE_STREAM_BLOCK - writer.staged);
    if (n > 0)
      std::memcpy(writer.block + writer.staged, bytes.data(), n);
    writer.staged += n;
    bytes = bytes.subspan(n);
    if (writer.staged < PAGE_STREAM_BLOCK)
      return true;
    writer.staged = 0;
    if (!handOver(writer, writer.block))
      return false;
  }
  const std::size_t whole = bytes.size() - bytes.size() % PAGE_STREAM_BLOCK;
  if (whole > 0 && !handOver(writer, bytes.first(whole)))
    return false;
  const std::span<const uint8_t> rest = bytes.subspan(whole);
  if (!rest.empty())
    std::memcpy(writer.block, rest.data(), rest.size());
  writer.staged = rest.size();
  return true;
}

bool FinishBlocks(BlockWriter &writer)
{
  const std::size_t staged = writer.staged;
  writer.staged = 0;
  if (PrinterStreamFailed())
    return false;
  return staged == 0 || handOver(writer, {writer.block, staged});
}
