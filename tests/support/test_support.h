//
// Helpers shared by the test suites: temporary folders, files, the sample
// model, and the real programs run as child processes.
//
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kvtest {

// A fresh folder under /tmp, removed with everything in it at destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  const std::string &path() const { return path_; }
  std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

void WriteFile(const std::string &path, std::string_view contents);
std::string ReadFile(const std::string &path);
bool FileExists(const std::string &path);

// Copies the bundled sample model "Sample" into <root>/Sample, so tests can
// point KV_PRINTERS_DIR at root and change the copy freely.
void InstallSampleModel(const std::string &root);
std::string SampleModelDir();  // the bundled models/Sample folder

// An environment change for a child: a value to set, or nullopt to unset.
struct EnvChange {
  std::string name;
  std::optional<std::string> value;
};

// This process's environment with `changes` made, as "NAME=value" entries
// for a child's envp.
std::vector<std::string> ChildEnvironment(const std::vector<EnvChange> &changes);

// A port nobody listens on now: the kernel picks it for a socket bound to 0
// on loopback (0 when it cannot).
int FreeLoopbackPort();

struct ProcessResult {
  int exitCode = -1;    // exit status when the child exited
  int termSignal = 0;   // signal that ended the child, else 0
  bool timedOut = false;
  std::string out;      // everything on standard output
  std::string err;      // everything on standard error
};

// A child process with pipes on its standard input, output and error.
class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();
  ChildProcess(const ChildProcess &) = delete;
  ChildProcess &operator=(const ChildProcess &) = delete;

  // argv[0] is the program path; it is also the name the child sees unless
  // argv0 is given.
  void Start(const std::vector<std::string> &argv, const std::vector<EnvChange> &env = {},
             const std::optional<std::string> &argv0 = std::nullopt);
  pid_t pid() const { return pid_; }
  // Writes all of data to the child's standard input while collecting its output.
  bool Write(std::string_view data, int timeoutMs = 60000);
  void CloseStdin();
  // Closes our end of the child's standard output, as a printer connection
  // that goes away does; what the child writes later fails.
  void CloseStdout();
  // Collects output until standard output holds at least `bytes` bytes (or
  // standard error contains `errText`), the child closes it, or time runs out.
  bool WaitForOutput(std::size_t bytes, int timeoutMs = 60000);
  bool WaitForError(std::string_view errText, int timeoutMs = 60000);
  void Signal(int sig);
  // Closes standard input, collects all output and waits for the exit; kills
  // the child after the timeout.
  ProcessResult Finish(int timeoutMs = 120000);
  const std::string &out() const { return result_.out; }
  const std::string &err() const { return result_.err; }

 private:
  bool Pump(int timeoutMs, std::string_view *pending);
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  ProcessResult result_;
};

// True once the child sleeps in a read of its standard input, so everything
// written to the pipe so far has been taken. Polls /proc; the 60-second limit
// only keeps a broken program from hanging the test.
bool WaitUntilBlockedOnInput(pid_t pid);
// The same while collecting the child's output, for a child that may still
// be writing more than a pipe holds before it reads again.
bool WaitUntilBlockedOnInput(ChildProcess &child);
// The same for a write to its standard output that waits for the reader.
bool WaitUntilBlockedOnOutput(pid_t pid);

// Runs a program to its end with `input` on its standard input.
ProcessResult RunProcess(const std::vector<std::string> &argv, std::string_view input = {},
                         const std::vector<EnvChange> &env = {},
                         const std::optional<std::string> &argv0 = std::nullopt);

}  // namespace kvtest
