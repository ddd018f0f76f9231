//
// The printer stream: every byte the printer receives (PJL header, compressed
// blocks, cancel marker, trailer) leaves the filter through this one writer
// on standard output.
//
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

// Appends bytes to the stream. Bytes leave in order, at the latest at the
// next flush; a write cut short by a signal goes on where it stopped. Once a
// write has failed the stream is lost: later bytes are dropped and the
// result is false.
bool WritePrinterStream(std::span<const uint8_t> bytes);
bool WritePrinterStream(std::string_view text);
// Hands everything appended so far to standard output.
bool FlushPrinterStream();

// True once a write to standard output has failed; the reason is
// PrinterStreamError() (an errno value).
bool PrinterStreamFailed();
int PrinterStreamError();

// Forgets the bytes not yet flushed and a failure: a fresh stream for the
// next job run in this process.
void ResetPrinterStream();
