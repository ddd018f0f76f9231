//
// Running the settings tool: one short run per job option, its output
// collected, never onto the printer stream.
//
#include "tool_run.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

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

// Starts `path` with our environment; -1 after an ERROR: line.
pid_t Spawn(const std::string &path, const std::vector<std::string> &argv, ChildFds fds)
{
  std::vector<char *> args = CStrings(argv);
  char *const *envp = environ;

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
  const pid_t pid = Spawn(path, argv, ChildFds{devNull, outputPipe[1], outputPipe[1]});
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
