//
// The band buffer: one band of pixels (or a whole page), kept across bands
// and pages of the same size.
//
#include "band_buffer.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

uint8_t *g_bandBuffer = nullptr;
std::size_t g_bandBufferSize = 0;

namespace {

// A 600-dpi page read whole is about 100 MB: in huge pages the kernel fills
// it with a few dozen page faults instead of some 25,000. Only a hint; bands
// of a few MB are left alone.
void AskForHugePages(uint8_t *buffer, std::size_t size)
{
  constexpr std::size_t kHugePage = 2u << 20;
  if (size < 2 * kHugePage)
    return;
  const auto start = reinterpret_cast<std::uintptr_t>(buffer);
  const std::uintptr_t alignedStart = (start + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t alignedEnd = (start + size) & ~(kHugePage - 1);
  if (alignedEnd > alignedStart)
    madvise(buffer + (alignedStart - start), alignedEnd - alignedStart, MADV_HUGEPAGE);
}

}  // namespace

int AllocBandBuffer(int32_t bytesPerLine, int16_t lines)
{
  // Zero lines would never finish a page.
  if (bytesPerLine <= 0 || lines <= 0) {
    std::fputs("Invalid Parameter(s).\n", stderr);
    return 1;
  }
  // 32767 lines of 98301 bytes exceed 2^31: 64-bit arithmetic.
  const uint64_t size = static_cast<uint64_t>(bytesPerLine) * static_cast<uint64_t>(lines);
  if (g_bandBuffer != nullptr && g_bandBufferSize == size)
    return 0;
  FreeBandBuffer();
  // Not zero-filled: every byte is read or set to white before it is used,
  // and a page is about 100 MB.
  void *buffer = size <= SIZE_MAX ? std::malloc(static_cast<std::size_t>(size)) : nullptr;
  if (buffer == nullptr) {
    std::fputs("ERROR: Insufficient memory!\n", stderr);
    return 1;
  }
  g_bandBuffer = static_cast<uint8_t *>(buffer);
  g_bandBufferSize = static_cast<std::size_t>(size);
  AskForHugePages(g_bandBuffer, g_bandBufferSize);
  return 0;
}

void FreeBandBuffer()
{
  std::free(g_bandBuffer);
  g_bandBuffer = nullptr;
  g_bandBufferSize = 0;
}
