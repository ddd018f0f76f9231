//
// The programs the CUPS filter runs: the settings tool once per job option,
// and rasterfilter, which writes the printer stream straight onto our
// standard output while we feed its pages and pass its messages on.
//
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <span>
#include <string>
#include <vector>

// How a program ended: its exit status, or the signal that ended it.
struct ProgramEnd {
  bool started = false;  // false: it could not be started (message written)
  int exitStatus = -1;   // exit status when it exited, else -1
  int signal = 0;        // signal that ended it, else 0
  bool Succeeded() const { return exitStatus == 0; }
};

// A short run of a tool with its standard input on /dev/null and its
// standard output and error collected (never onto the printer stream).
struct ToolRun {
  ProgramEnd end;
  std::string output;  // standard output and error, in the order written
};
// argv[0] is the name the tool sees; `path` is the file started.
ToolRun RunTool(const std::string &path, const std::vector<std::string> &argv);

// rasterfilter as the job's child. Every wait of the job goes through here:
// while the CUPS filter waits for its own input or for room in the child's
// input, the child's messages are passed on and a SIGTERM is forwarded.
class FilterProcess {
 public:
  FilterProcess() = default;
  ~FilterProcess();
  FilterProcess(const FilterProcess &) = delete;
  FilterProcess &operator=(const FilterProcess &) = delete;

  // Starts the program with `env` as its whole environment; false after an
  // ERROR: line.
  bool Start(const std::string &path, const std::vector<std::string> &argv,
             const std::vector<std::string> &env);
  // Writes all of `bytes` to the child's input; false when the job was
  // cancelled or the child no longer reads.
  bool Write(std::span<const unsigned char> bytes);
  // Waits until `fd` is readable (or at its end); false when the job was
  // cancelled. Usable before Start, when there is nothing to pass on yet.
  bool WaitReadable(int fd);

  // Page boundaries of what is written, so that a cancel knows whether the
  // child has a page's header but not all its pixels.
  void BeginPage(std::size_t headerBytes);
  void EndPage();

  // Cancels the child as a SIGTERM to us would: its page in progress is
  // dropped, the job frame is completed.
  void Abort() { ForwardCancel(); }
  bool Cancelled() const { return cancelled_; }
  // Part of the current page has gone to the child.
  bool PageStarted() const { return inPage_ && pageBytesWritten_ > 0; }
  // Ends the child's input (or, cancelled within a page, keeps it open and
  // repeats the SIGTERM until the child's cancel sequence has run), passes
  // its last messages on and waits for it.
  ProgramEnd Finish();
  // An "Error: …" or "ERROR:" line came from the child.
  bool ReportedError() const { return reportedError_; }

 private:
  bool Poll(int fd, short events);
  void ForwardCancel();
  void ServeMessages();
  void PassLine(std::string_view line);
  void CloseInput();

  pid_t pid_ = -1;
  int input_ = -1;     // our end of the child's standard input (non-blocking)
  int messages_ = -1;  // our end of the child's standard error
  std::string partialLine_;
  bool cancelled_ = false;
  bool reportedError_ = false;
  bool inPage_ = false;
  std::size_t pageHeaderBytes_ = 0;
  std::size_t pageBytesWritten_ = 0;
};
