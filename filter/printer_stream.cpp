//
// The printer stream: one buffered writer on standard output for everything
// the printer receives.
//
#include "printer_stream.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "kvfiletool.h"
#include "write_all.h"

namespace {

// Large enough that a photo page's compressed blocks cost few system calls.
constexpr std::size_t kBufferSize = std::size_t{64} * 1024;

struct PrinterStream {
  uint8_t buffer[kBufferSize];
  std::size_t used;
  int error;  // errno of the first failed write; 0 while the stream is whole
};

PrinterStream g_stream = {{}, 0, 0};

bool WriteOut(std::span<const uint8_t> bytes)
{
  if (g_stream.error != 0)
    return false;
  if (WriteAll(STDOUT_FILENO, bytes))
    return true;
  // A write that made no progress without saying why is reported as an I/O error.
  g_stream.error = errno != 0 ? errno : EIO;
  DebugLog("Write error" KV_LOG_END);
  return false;
}

}  // namespace

bool WritePrinterStream(std::span<const uint8_t> bytes)
{
  if (g_stream.error != 0)
    return false;
  if (bytes.size() > kBufferSize - g_stream.used) {
    if (!FlushPrinterStream())
      return false;
    if (bytes.size() >= kBufferSize)
      return WriteOut(bytes);
  }
  std::memcpy(g_stream.buffer + g_stream.used, bytes.data(), bytes.size());
  g_stream.used += bytes.size();
  return true;
}

bool WritePrinterStream(std::string_view text)
{
  return WritePrinterStream(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t *>(text.data()), text.size()));
}

bool FlushPrinterStream()
{
  const std::size_t used = g_stream.used;
  g_stream.used = 0;
  return used == 0 ? g_stream.error == 0 : WriteOut({g_stream.buffer, used});
}

bool PrinterStreamFailed()
{
  return g_stream.error != 0;
}

int PrinterStreamError()
{
  return g_stream.error;
}

void ResetPrinterStream()
{
  g_stream.used = 0;
  g_stream.error = 0;
}
