//
// Starting the settings tool and rasterfilter, feeding rasterfilter, and
// turning its messages into the spooler's.
//
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cancel_signal.h"

namespace {

constexpr std::size_t kLongestMessage = 4096;  // a longer line is passed on in pieces
constexpr int kCancelRepeatMs = 100;           // SIGTERM again while a cancelled child runs
constexpr int kCancelRepeats = 50;             // then its input is closed all the same
constexpr int kInputPipeBytes = 1024 * 1024;   // asked for rasterfilter's input pipe

// The descriptors a child gets as its standard input, output and error.
struct ChildFds {
  int in;
  int out;
  int err;
};

std::vector<char *> CStrings(const std::vector<std::string> &strings)
{
  std::vector<char *> pointers;
  pointers.reserve(strings.size() + 1);
  for (const std::string &s : strings)
    pointers.push_back(const_cast<char *>(s.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

// Between fork and exec only async-signal-safe calls: the descriptors are
// moved above 2 first, so that dup2 onto 0, 1 and 2 cannot overwrite one
// still needed.
[[noreturn]] void ExecChild(const char *path, char *const *argv, char *const *envp, ChildFds fds,
                            int errorPipe)
{
  signal(SIGTERM, SIG_DFL);
  signal(SIGPIPE, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  // The child does not outlive the CUPS filter (killed by the spooler).
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  const int in = fcntl(fds.in, F_DUPFD_CLOEXEC, 3);
  const int out = fcntl(fds.out, F_DUPFD_CLOEXEC, 3);
  const int err = fcntl(fds.err, F_DUPFD_CLOEXEC, 3);
  if (in >= 0 && out >= 0 && err >= 0 && dup2(in, 0) == 0 && dup2(out, 1) == 1 &&
      dup2(err, 2) == 2)
    execve(path, argv, envp);
  const int error = errno;
  [[maybe_unused]] const ssize_t written = write(errorPipe, &error, sizeof error);
  _exit(127);
}

// Starts `path`; -1 after an ERROR: line. `env` null: our own environment.
pid_t Spawn(const std::string &path, const std::vector<std::string> &argv,
            const std::vector<std::string> *env, ChildFds fds)
{
  std::vector<char *> args = CStrings(argv);
  std::vector<char *> envStrings;
  if (env != nullptr)
    envStrings = CStrings(*env);
  char *const *envp = env != nullptr ? envStrings.data() : environ;

  int errorPipe[2];
  if (pipe2(errorPipe, O_CLOEXEC) != 0) {
    std::fprintf(stderr, "ERROR: Cannot start %s: %s\n", path.c_str(), std::strerror(errno));
    return -1;
  }
  // A SIGTERM between fork and exec must not run our handler in the child.
  sigset_t term;
  sigset_t previous;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  sigprocmask(SIG_BLOCK, &term, &previous);
  const pid_t pid = fork();
  if (pid == 0)
    ExecChild(path.c_str(), args.data(), envp, fds, errorPipe[1]);
  const int forkError = errno;
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  close(errorPipe[1]);
  if (pid < 0) {
    close(errorPipe[0]);
    std::fprintf(stderr, "ERROR: Cannot start %s: %s\n", path.c_str(), std::strerror(forkError));
    return -1;
  }
  int execError = 0;
  ssize_t got = 0;
  do {
    got = read(errorPipe[0], &execError, sizeof execError);
  } while (got < 0 && errno == EINTR);
  close(errorPipe[0]);
  if (got <= 0)
    return pid;
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  std::fprintf(stderr, "ERROR: Cannot start %s: %s\n", path.c_str(), std::strerror(execError));
  return -1;
}

ProgramEnd WaitForEnd(pid_t pid)
{
  ProgramEnd end;
  end.started = true;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR)
      return end;
  }
  if (WIFEXITED(status))
    end.exitStatus = WEXITSTATUS(status);
  else if (WIFSIGNALED(status))
    end.signal = WTERMSIG(status);
  return end;
}

bool StartsWith(std::string_view text, std::string_view prefix)
{
  return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

ToolRun RunTool(const std::string &path, const std::vector<std::string> &argv)
{
  ToolRun run;
  const int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
  int outputPipe[2];
  if (devNull < 0 || pipe2(outputPipe, O_CLOEXEC) != 0) {
    std::fprintf(stderr, "ERROR: Cannot start %s: %s\n", path.c_str(), std::strerror(errno));
    if (devNull >= 0)
      close(devNull);
    return run;
  }
  const pid_t pid = Spawn(path, argv, nullptr, ChildFds{devNull, outputPipe[1], outputPipe[1]});
  close(devNull);
  close(outputPipe[1]);
  if (pid > 0) {
    char buffer[4096];
    for (;;) {
      const ssize_t got = read(outputPipe[0], buffer, sizeof buffer);
      if (got < 0 && errno == EINTR)
        continue;  // a cancel is looked at once the tool has ended
      if (got <= 0)
        break;
      run.output.append(buffer, static_cast<std::size_t>(got));
    }
    run.end = WaitForEnd(pid);
  }
  close(outputPipe[0]);
  return run;
}

FilterProcess::~FilterProcess()
{
  if (messages_ >= 0)
    close(messages_);
  CloseInput();
  // Only reached with the child running when the job ended by an exception:
  // it gets the cancel and the end of its input, and is waited for.
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    WaitForEnd(pid_);
  }
}

bool FilterProcess::Start(const std::string &path, const std::vector<std::string> &argv,
                          const std::vector<std::string> &env)
{
  int inputPipe[2];
  int messagePipe[2];
  if (pipe2(inputPipe, O_CLOEXEC) != 0) {
    std::fprintf(stderr, "ERROR: Cannot start %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  if (pipe2(messagePipe, O_CLOEXEC) != 0) {
    std::fprintf(stderr, "ERROR: Cannot start %s: %s\n", path.c_str(), std::strerror(errno));
    close(inputPipe[0]);
    close(inputPipe[1]);
    return false;
  }
  // Standard output is handed over as it is: the printer stream never
  // passes through this process.
  pid_ = Spawn(path, argv, &env, ChildFds{inputPipe[0], STDOUT_FILENO, messagePipe[1]});
  close(inputPipe[0]);
  close(messagePipe[1]);
  if (pid_ < 0) {
    close(inputPipe[1]);
    close(messagePipe[0]);
    return false;
  }
  input_ = inputPipe[1];
  messages_ = messagePipe[0];
  fcntl(input_, F_SETFL, fcntl(input_, F_GETFL) | O_NONBLOCK);
  // A larger pipe means fewer switches between the two processes per page;
  // the default size serves where the system refuses.
  fcntl(input_, F_SETPIPE_SZ, kInputPipeBytes);
  if (CancelRequested())
    ForwardCancel();
  return true;
}

bool FilterProcess::Poll(int fd, short events)
{
  for (;;) {
    pollfd fds[3] = {{fd, events, 0}, {CancelWakeFd(), POLLIN, 0}, {messages_, POLLIN, 0}};
    const nfds_t count = messages_ >= 0 ? 3 : 2;
    if (poll(fds, count, -1) < 0) {
      if (errno == EINTR)
        continue;  // the wake-up pipe says whether it was the cancel
      return false;
    }
    if (fds[1].revents != 0) {
      ForwardCancel();
      return false;
    }
    if (count == 3 && fds[2].revents != 0)
      ServeMessages();
    if (fds[0].revents != 0)
      return true;
  }
}

void FilterProcess::ForwardCancel()
{
  if (cancelled_)
    return;
  cancelled_ = true;
  if (pid_ > 0)
    kill(pid_, SIGTERM);
}

bool FilterProcess::WaitReadable(int fd)
{
  return !CancelRequested() && Poll(fd, POLLIN);
}

bool FilterProcess::Write(std::span<const unsigned char> bytes)
{
  while (!bytes.empty()) {
    if (input_ < 0 || CancelRequested()) {
      if (CancelRequested())
        ForwardCancel();
      return false;
    }
    // Written at once while the pipe has room; the wait (which also passes
    // the child's messages on) only when it is full.
    const ssize_t written = write(input_, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR)
        continue;
      if (errno == EAGAIN) {
        if (!Poll(input_, POLLOUT))
          return false;
        continue;
      }
      // EPIPE: the child has ended; its status and messages tell why.
      CloseInput();
      return false;
    }
    bytes = bytes.subspan(static_cast<std::size_t>(written));
    pageBytesWritten_ += static_cast<std::size_t>(written);
  }
  return true;
}

void FilterProcess::BeginPage(std::size_t headerBytes)
{
  inPage_ = true;
  pageHeaderBytes_ = headerBytes;
  pageBytesWritten_ = 0;
}

void FilterProcess::EndPage()
{
  inPage_ = false;
}

void FilterProcess::CloseInput()
{
  if (input_ >= 0)
    close(input_);
  input_ = -1;
}

void FilterProcess::ServeMessages()
{
  char buffer[4096];
  const ssize_t got = read(messages_, buffer, sizeof buffer);
  if (got < 0 && (errno == EINTR || errno == EAGAIN))
    return;
  if (got <= 0) {
    close(messages_);
    messages_ = -1;
    if (!partialLine_.empty())
      PassLine(partialLine_);
    partialLine_.clear();
    return;
  }
  partialLine_.append(buffer, static_cast<std::size_t>(got));
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = partialLine_.find('\n', start);
    if (end == std::string::npos)
      break;
    PassLine(std::string_view(partialLine_).substr(start, end - start));
    start = end + 1;
  }
  partialLine_.erase(0, start);
  if (partialLine_.size() > kLongestMessage) {
    PassLine(partialLine_);
    partialLine_.clear();
  }
}

// The spooler's prefixes pass as they are; the settings library's
// "Error: … !!" messages become ERROR: lines; anything else is a DEBUG line.
void FilterProcess::PassLine(std::string_view line)
{
  if (!line.empty() && line.back() == '\r')
    line.remove_suffix(1);
  if (line.find_first_not_of(" \t") == std::string_view::npos)
    return;
  std::string out;
  if (StartsWith(line, "ERROR:") || StartsWith(line, "WARNING:") || StartsWith(line, "INFO:") ||
      StartsWith(line, "DEBUG:")) {
    reportedError_ = reportedError_ || StartsWith(line, "ERROR:");
    out = line;
  } else if (StartsWith(line, "Error:")) {
    reportedError_ = true;
    out = "ERROR: rasterfilter:";
    out += line.substr(6);
  } else {
    out = "DEBUG: rasterfilter: ";
    out += line;
  }
  out += '\n';
  std::fputs(out.c_str(), stderr);
}

ProgramEnd FilterProcess::Finish()
{
  if (pid_ < 0)
    return ProgramEnd{};
  if (CancelRequested())
    ForwardCancel();
  // Cancelled after a page's header went out but before its last pixel, the
  // child may have taken the header after our SIGTERM, between two pages,
  // where it ignores the signal. Its input stays open so that it waits for
  // the pixels, where the repeated SIGTERM cancels it; closed, it would
  // complete the page with white and print it.
  const bool holdInput = cancelled_ && inPage_ && pageBytesWritten_ >= pageHeaderBytes_;
  if (!holdInput)
    CloseInput();
  int repeats = 0;
  while (messages_ >= 0) {
    // Once the cancel is forwarded the wake-up pipe stays readable: it is no
    // longer polled.
    pollfd fds[2] = {{messages_, POLLIN, 0}, {CancelWakeFd(), POLLIN, 0}};
    const int ready = poll(fds, cancelled_ ? 1 : 2, cancelled_ ? kCancelRepeatMs : -1);
    if (ready < 0 && errno != EINTR)
      break;
    if (ready == 0 && cancelled_) {
      kill(pid_, SIGTERM);
      if (++repeats == kCancelRepeats)
        CloseInput();
      continue;
    }
    if (ready > 0 && !cancelled_ && fds[1].revents != 0)
      ForwardCancel();
    if (ready > 0 && fds[0].revents != 0)
      ServeMessages();
  }
  CloseInput();
  const ProgramEnd end = WaitForEnd(pid_);
  pid_ = -1;
  return end;
}
