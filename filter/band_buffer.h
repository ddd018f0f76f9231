//
// The band buffer: the pixels of the current page, which the job loop reads
// and has encoded a band of lines at a time.
//
#pragma once

#include <cstddef>
#include <cstdint>

// The page's lines of bytesPerLine bytes, laid out as in the input; null
// when none is held.
extern uint8_t *g_bandBuffer;
extern std::size_t g_bandBufferSize;

// 0, or 1 after its message. A buffer of the same size is kept and reused.
int AllocBandBuffer(int32_t bytesPerLine, int16_t lines);
void FreeBandBuffer();
