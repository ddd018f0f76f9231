//
// Error messages, the debug log and the silent debug texts.
//
#include "kvfiletool.h"
#include "model_readers.h"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

const char *const kDebugLogPath = "/tmp/kv_lprng_debuglog.txt";

namespace {

struct ErrorMessage {
  const char *plain;        // printed without a subject
  const char *withSubject;  // printed with one; null when the subject is never shown
};

// Indexed by code - 1. Codes 6, 7 and 8 always come with a subject.
const ErrorMessage kMessages[12] = {
    {"Error: cannot open file !!\n", "Error: %s :cannot open file !!\n"},
    {"Error: invalid option !!\n", "Error: %s :invalid option !!\n"},
    {"Error: exception handling !!\n", nullptr},
    {"Error: section not found !!\n", nullptr},
    {"Error: invalid printer name at rc-file !!\n", nullptr},
    {nullptr, "Error: %s :invalid format found in paperinf !!\n"},
    {nullptr, "Error: %s: paper info not found in paperinf !!\n"},
    {nullptr, "Error: %s: this model is not supported !!\n"},
    {"Error: memory allocation failed !!\n", nullptr},
    {"Error: error occurred at print phase !!\n", nullptr},
    {"Error: prohibited item is selected !!\n", "Error: %s :prohibited item is selected !!\n"},
    {"Error: out of setting range !!\n", "Error: %s :out of setting range !!\n"},
};

std::FILE *g_debugLog = nullptr;  // opened by the first DebugLog, never closed

// The log lives under a fixed name in /tmp: open it for appending without
// following a symbolic link, so a link planted there cannot redirect writes.
std::FILE *OpenDebugLog()
{
  const int fd = open(kDebugLogPath, O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0)
    return nullptr;
  std::FILE *stream = fdopen(fd, "a+");
  if (stream == nullptr)
    close(fd);
  return stream;
}

}  // namespace

int ReportError(int code, const char *subject)
{
  if (code < 1 || code > 12)
    return code;
  const ErrorMessage &message = kMessages[code - 1];
  if (message.withSubject != nullptr && (subject != nullptr || message.plain == nullptr))
    std::fprintf(stderr, message.withSubject, subject != nullptr ? subject : "");
  else
    std::fputs(message.plain, stderr);
  return code;
}

int ReportReadError(const ReadStatus &status)
{
  return ReportError(status.code, status.subject ? status.subject->c_str() : nullptr);
}

// The fatal messages go to standard error: in the filter standard output is
// the printer's data stream, and text there would corrupt the job.
// NOLINTNEXTLINE(cert-dcl50-cpp): a printf-style log, checked by the format attribute in kvfiletool.h
int DebugLog(const char *format, ...)
{
  if (g_debugLog == nullptr) {
    g_debugLog = OpenDebugLog();
    if (g_debugLog == nullptr) {
      std::fprintf(stderr, "\n!!! log file open error.!!! [%s]\n", kDebugLogPath);
      std::exit(1);
    }
  }
  va_list args;
  va_start(args, format);
  const int count = std::vfprintf(g_debugLog, format, args);
  va_end(args);
  if (count < 0) {
    std::fprintf(stderr, "\n!!! log file write error.!!! [%s]\n", kDebugLogPath);
    std::exit(1);
  }
  std::fflush(g_debugLog);
  return count;
}

// NOLINTNEXTLINE(cert-dcl50-cpp): DebugLog's silent twin, so the two take the same arguments
int DebugPrint(const char *, ...)
{
  return 0;
}

void KvAssertFailed(const char *operation, const char *condition)
{
  std::fprintf(stderr, "src_header/kvfiletool: %s: Assertion `%s' failed.\n", operation, condition);
  std::abort();
}
