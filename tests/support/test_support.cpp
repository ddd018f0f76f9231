//
// Helpers shared by the test suites.
//
#include "test_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

// Gives the tests temporary directories, file helpers, a free port and child processes driven
// through pipes. ChildProcess::Start forks with a pipe on each standard stream; after that Pump
// does all the reading and writing, and Write, WaitForOutput, WaitForError and Finish repeat it
// until their condition holds or a deadline passes. Output gathers in result_ whichever of them is
// waiting. Start comes first and Finish last, since Finish reaps the child and returns the result.
// A descriptor of -1 means closed.
extern char **environ;

namespace kvtest {

TempDir::TempDir()
{
  // mkdtemp writes the final name over the X characters, so this must be a writable array and not
  // a pointer to a literal.
  char pattern[] = "/tmp/kvtest.XXXXXX";
  if (mkdtemp(pattern) == nullptr)
    throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir()
{
  // The overload with an error code reports a failed removal instead of throwing, and an exception
  // leaving a destructor would end the program.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void WriteFile(const std::string &path, std::string_view contents)
{
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(contents.data(), static_cast<std::streamsize>(contents.size()));
  if (!file)
    throw std::runtime_error("cannot write " + path);
}

std::string ReadFile(const std::string &path)
{
  // A file that cannot be opened reads as an empty string, not as an error.
  std::ifstream file(path, std::ios::binary);
  std::ostringstream contents;
  contents << file.rdbuf();
  return contents.str();
}

bool FileExists(const std::string &path)
{
  return access(path.c_str(), F_OK) == 0;
}

std::string SampleModelDir()
{
  return std::string(SAMPLE_MODELS_DIR) + "/Sample";
}

void InstallSampleModel(const std::string &root)
{
  // Without an overwrite option the copy throws if the files are already there, so install once
  // per root.
  std::filesystem::copy(SampleModelDir(), root + "/Sample",
                        std::filesystem::copy_options::recursive);
}

namespace {

long long NowMs()
{
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Resetting the caller's variable makes a second close harmless and tells Pump to leave the
// descriptor out.
void CloseFd(int &fd)
{
  if (fd >= 0)
    close(fd);
  fd = -1;
}

}  // namespace

ChildProcess::~ChildProcess()
{
  // The guard matters because kill with -1 would signal every process the user may reach. Waiting
  // after the kill keeps a zombie from staying behind.
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  CloseFd(in_);
  CloseFd(out_);
  CloseFd(err_);
}

// argv[0] is the path that is executed and must be present; argv0 changes only the name the child
// sees as its own.
void ChildProcess::Start(const std::vector<std::string> &argv, const std::vector<EnvChange> &env,
                         const std::optional<std::string> &argv0)
{
  signal(SIGPIPE, SIG_IGN);  // a child that exits early must not kill the test
  int inPipe[2], outPipe[2], errPipe[2];
  // Close-on-exec drops the original pipe ends in the child, while the copies made by dup2 stay
  // open. A leaked write end of its own stdin would keep the child from ever seeing end of input.
  if (pipe2(inPipe, O_CLOEXEC) != 0 || pipe2(outPipe, O_CLOEXEC) != 0 ||
      pipe2(errPipe, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");

  // All allocation happens before the fork, because a child forked from a threaded process may
  // find the heap locked. The pointer arrays refer into these strings, which must stay unchanged
  // until execve.
  std::vector<std::string> envStrings = ChildEnvironment(env);
  std::vector<char *> envp, args;
  for (std::string &s : envStrings)
    envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argCopy = argv;
  if (argv0)
    argCopy[0] = *argv0;
  for (std::string &s : argCopy)
    args.push_back(s.data());
  args.push_back(nullptr);

  pid_ = fork();
  if (pid_ < 0)
    throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    dup2(inPipe[0], 0);
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    // Ignored signals stay ignored across execve, so the default is put back for the child.
    signal(SIGPIPE, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    execve(argv[0].c_str(), args.data(), envp.data());
    // _exit skips the exit handlers and stream buffers inherited from the test; a failed start
    // shows up as exit code 127.
    _exit(127);
  }
  // As long as the parent held the write ends of the output pipes, its reads would never reach end
  // of file.
  close(inPipe[0]);
  close(outPipe[1]);
  close(errPipe[1]);
  in_ = inPipe[1];
  out_ = outPipe[0];
  err_ = errPipe[0];
  // With a blocking stdin, a large write could stall while the child itself waits for its output
  // to be read, and neither would move on.
  fcntl(in_, F_SETFL, O_NONBLOCK);
}

// One round of polling: writes from *pending, reads both outputs. False when
// nothing is left to wait for or the time ran out.
bool ChildProcess::Pump(int timeoutMs, std::string_view *pending)
{
  pollfd fds[3];
  int n = 0;
  int outIndex = -1, errIndex = -1, inIndex = -1;
  if (out_ >= 0) {
    outIndex = n;
    fds[n++] = {out_, POLLIN, 0};
  }
  if (err_ >= 0) {
    errIndex = n;
    fds[n++] = {err_, POLLIN, 0};
  }
  if (pending != nullptr && !pending->empty() && in_ >= 0) {
    inIndex = n;
    fds[n++] = {in_, POLLOUT, 0};
  }
  if (n == 0)
    return false;
  const int ready = poll(fds, static_cast<nfds_t>(n), timeoutMs);
  // An interrupted poll counts as a round, so the caller works out the time left and tries again;
  // a timeout gives false.
  if (ready <= 0)
    return ready < 0 && errno == EINTR;
  char buffer[65536];
  auto drain = [&](int index, int &fd, std::string &into) {
    // A hang-up is read too, since data may remain in the pipe. Only a read of 0 bytes or a real
    // error closes the descriptor.
    if (index < 0 || (fds[index].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
      return;
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got > 0)
      into.append(buffer, static_cast<std::size_t>(got));
    else if (got == 0 || (errno != EINTR && errno != EAGAIN))
      CloseFd(fd);
  };
  drain(outIndex, out_, result_.out);
  drain(errIndex, err_, result_.err);
  if (inIndex >= 0 && (fds[inIndex].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
    // A pipe may take just part of the data; the rest stays pending for the next round.
    const ssize_t wrote = write(in_, pending->data(), pending->size());
    if (wrote > 0)
      pending->remove_prefix(static_cast<std::size_t>(wrote));
    else if (wrote < 0 && errno != EAGAIN && errno != EINTR)
      *pending = {};  // the child closed its input
  }
  return true;
}

// Outputs are drained while writing, so a child that answers as it reads does not block. The
// result is also true when the child closed its input early, because Pump then discards the
// remainder.
bool ChildProcess::Write(std::string_view data, int timeoutMs)
{
  const long long deadline = NowMs() + timeoutMs;
  while (!data.empty() && in_ >= 0) {
    const long long left = deadline - NowMs();
    if (left <= 0 || !Pump(static_cast<int>(left), &data))
      break;
  }
  return data.empty();
}

void ChildProcess::CloseStdin()
{
  CloseFd(in_);
}

void ChildProcess::CloseStdout()
{
  // With no reader left, the child's next write to stdout raises SIGPIPE or fails with EPIPE.
  CloseFd(out_);
}

// bytes counts all output since Start, not just what arrives during this call.
bool ChildProcess::WaitForOutput(std::size_t bytes, int timeoutMs)
{
  const long long deadline = NowMs() + timeoutMs;
  while (result_.out.size() < bytes) {
    const long long left = deadline - NowMs();
    if (left <= 0 || !Pump(static_cast<int>(left), nullptr))
      break;
  }
  return result_.out.size() >= bytes;
}

bool ChildProcess::WaitForError(std::string_view errText, int timeoutMs)
{
  const long long deadline = NowMs() + timeoutMs;
  while (result_.err.find(errText) == std::string::npos) {
    const long long left = deadline - NowMs();
    if (left <= 0 || !Pump(static_cast<int>(left), nullptr))
      break;
  }
  return result_.err.find(errText) != std::string::npos;
}

void ChildProcess::Signal(int sig)
{
  if (pid_ > 0)
    kill(pid_, sig);
}

ProcessResult ChildProcess::Finish(int timeoutMs)
{
  // End of input lets a child that reads to the end finish by itself.
  CloseFd(in_);
  const long long deadline = NowMs() + timeoutMs;
  while (out_ >= 0 || err_ >= 0) {
    const long long left = deadline - NowMs();
    if (left <= 0) {
      result_.timedOut = true;
      // The kill makes sure that the waitpid below returns.
      kill(pid_, SIGKILL);
      break;
    }
    Pump(static_cast<int>(left), nullptr);
  }
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  // The number may be reused once the child is reaped, so Signal and the destructor must no longer
  // use it.
  pid_ = -1;
  CloseFd(out_);
  CloseFd(err_);
  if (WIFEXITED(status))
    result_.exitCode = WEXITSTATUS(status);
  else if (WIFSIGNALED(status))
    result_.termSignal = WTERMSIG(status);
  return result_;
}

namespace {

// True once the child sleeps in the given system call on the given
// descriptor, as /proc shows it (x86-64 numbers: read 0, write 1).
bool WaitUntilBlockedIn(pid_t pid, int syscallNumber, int fd, ChildProcess *collect = nullptr)
{
  const std::string proc = "/proc/" + std::to_string(pid);
  // For read on descriptor 0 this gives "0 0x0 ". The descriptor is written in decimal after 0x,
  // which equals hexadecimal for 0 to 9.
  const std::string prefix = std::to_string(syscallNumber) + " 0x" + std::to_string(fd) + " ";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream stat(proc + "/stat"), syscall(proc + "/syscall");
    std::string statText, syscallText;
    std::getline(stat, statText);
    std::getline(syscall, syscallText);
    // The process name stands in parentheses and may itself contain one, so the state letter is
    // looked for after the last.
    const std::size_t close = statText.rfind(')');
    const bool sleeping = close != std::string::npos && statText.compare(close, 4, ") S ") == 0;
    if (sleeping && syscallText.rfind(prefix, 0) == 0)
      return true;
    // Asking for one byte more than has arrived drains the outputs for up to 2 ms, so the child
    // cannot get stuck on a full pipe before it reaches its read.
    if (collect != nullptr)
      collect->WaitForOutput(collect->out().size() + 1, 2);
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

}  // namespace

bool WaitUntilBlockedOnInput(pid_t pid)
{
  return WaitUntilBlockedIn(pid, 0, 0);
}

bool WaitUntilBlockedOnInput(ChildProcess &child)
{
  return WaitUntilBlockedIn(child.pid(), 0, 0, &child);
}

bool WaitUntilBlockedOnOutput(pid_t pid)
{
  // No output is collected here, since draining the pipe would release the very write being waited
  // for.
  return WaitUntilBlockedIn(pid, 1, 1);
}

ProcessResult RunProcess(const std::vector<std::string> &argv, std::string_view input,
                         const std::vector<EnvChange> &env,
                         const std::optional<std::string> &argv0)
{
  ChildProcess child;
  child.Start(argv, env, argv0);
  child.Write(input);
  return child.Finish();
}

std::vector<std::string> ChildEnvironment(const std::vector<EnvChange> &changes)
{
  std::vector<std::string> entries;
  for (char **e = environ; *e != nullptr; ++e) {
    // "PATH=/bin" has the name "PATH". A changed name is dropped here and added again below only
    // if the change has a value, so a change without one removes the variable.
    const std::string entry(*e);
    const std::string name = entry.substr(0, entry.find('='));
    bool changed = false;
    for (const EnvChange &change : changes)
      changed = changed || change.name == name;
    if (!changed)
      entries.push_back(entry);
  }
  for (const EnvChange &change : changes) {
    if (change.value)
      entries.push_back(change.name + "=" + *change.value);
  }
  return entries;
}

int FreeLoopbackPort()
{
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0)
    return 0;
  // The port stays 0 from the zeroed address, which asks the system to choose one; getsockname
  // then tells which. A result of 0 means failure, and the socket is closed so that the caller can
  // bind the port.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  close(fd);
  return port;
}

}  // namespace kvtest
