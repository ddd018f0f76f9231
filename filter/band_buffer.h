//
// The band buffer: the pixels of the band of the current page that the job
// loop has read and has encoded; with one band a page, the whole page.
//
#pragma once

#include <cstddef>
#include <cstdint>

// The band's lines of bytesPerLine bytes, laid out as in the input; null
// when none is held.
extern uint8_t *g_bandBuffer;
extern std::size_t g_bandBufferSize;

// 0, or 1 after its message. A buffer of the same size is kept and reused.
int AllocBandBuffer(int32_t bytesPerLine, int16_t lines);
void FreeBandBuffer();
