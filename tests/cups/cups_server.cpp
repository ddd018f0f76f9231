//
// A private CUPS server for the tests.
//
#include "cups_server.h"

#include <cups/cups.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <fcntl.h>
#include <pwd.h>

#include <chrono>
#include <regex>
#include <thread>

namespace kvtest {

namespace {

// Runs a throwaway cupsd as a child process and drives it with the stock command-line tools and
// IPP requests. Start forks a script that turns into the server, then polls the port until a
// connection succeeds; the port and process id it stores are what the other methods work from, so
// it has to succeed before they are of use. Queue and print methods go through Command and judge
// by exit code, while the Wait methods poll either IPP job state or the error log. Stop ends and
// reaps the child, and the destructor calls it.
constexpr const char *kCupsd = "/usr/sbin/cupsd";

http_t *Connect(int port)
{
  // IPv4 loopback without encryption, blocking mode (1), giving up after 5000 ms; null means the
  // connection failed.
  return httpConnect2("127.0.0.1", port, nullptr, AF_INET, HTTP_ENCRYPTION_NEVER, 1, 5000, nullptr);
}

}  // namespace

CupsServer::~CupsServer()
{
  Stop();
}

bool CupsServer::Start(const CupsServerSetup &setup, std::string &why)
{
  if (geteuid() != 0) {
    why = "cupsd runs its filters as user lp: the tests need root";
    return false;
  }
  if (access(kCupsd, X_OK) != 0) {
    why = std::string(kCupsd) + " is missing (Debian package cups-daemon)";
    return false;
  }
  if (getpwnam("lp") == nullptr) {
    why = "there is no user lp";
    return false;
  }
  port_ = FreeLoopbackPort();
  if (port_ == 0) {
    why = "no free loopback port";
    return false;
  }

  // The script writes the configuration and becomes cupsd.
  const std::string root = dir_.path();
  // The first element is both the path given to execv and the child's argv[0]. A filter pair {"a",
  // "/x/a"} becomes the two arguments --filter and a=/x/a.
  std::vector<std::string> args{PRIVATE_CUPSD_SCRIPT, root, std::to_string(port_)};
  for (const auto &[name, program] : setup.filters) {
    args.push_back("--filter");
    args.push_back(name + "=" + program);
  }
  for (const auto &[name, program] : setup.drivers) {
    args.push_back("--driver");
    args.push_back(name + "=" + program);
  }
  for (const auto &[name, value] : setup.env) {
    args.push_back("--env");
    args.push_back(name + "=" + value);
  }
  const std::string log = root + "/cupsd.out";
  pid_ = fork();
  if (pid_ < 0) {
    why = "fork failed";
    return false;
  }
  if (pid_ == 0) {
    // These pointers refer to the strings in args, which must stay unchanged until execv; the
    // closing null marks the end of the list.
    std::vector<char *> argv;
    for (std::string &arg : args)
      argv.push_back(arg.data());
    argv.push_back(nullptr);
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out >= 0) {
      // Both output streams go to the file so that the parent can quote it in why if the child
      // ends early.
      dup2(out, 1);
      dup2(out, 2);
    }
    execv(argv[0], argv.data());
    // Reached only when execv fails. _exit skips the exit handlers and destructors inherited from
    // the test process; the parent then finds the child ended in its polling loop.
    _exit(127);
  }
  // Up when it answers on its port.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    if (http_t *http = Connect(port_); http != nullptr) {
      httpClose(http);
      return true;
    }
    // With WNOHANG the call gives 0 while the child runs and its pid once it has ended. That also
    // reaps it, so pid_ is reset to keep Stop from signalling a number the system may reuse.
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      why = "cupsd ended at start: " + ReadFile(log) + ErrorLog();
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  why = "cupsd did not answer on port " + std::to_string(port_);
  // The child is still running here, only not answering, so it has to be ended before reporting
  // failure.
  Stop();
  return false;
}

void CupsServer::Stop()
{
  // Makes repeated calls harmless and guards kill, for which 0 would mean the whole process group
  // and -1 every process it may signal.
  if (pid_ <= 0)
    return;
  kill(pid_, SIGTERM);
  // 200 tries 50 ms apart give the server about 10 seconds to shut down by itself.
  for (int i = 0; i < 200; ++i) {
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  kill(pid_, SIGKILL);
  // SIGKILL cannot be caught, so a blocking wait is enough to reap the child.
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

std::string CupsServer::Host() const
{
  return "127.0.0.1:" + std::to_string(port_);
}

std::string CupsServer::ErrorLog() const
{
  return ReadFile(dir_.path() + "/log/error_log");
}

ProcessResult CupsServer::Command(const std::string &program, const std::vector<std::string> &args) const
{
  std::vector<std::string> argv{program, "-h", Host()};
  argv.insert(argv.end(), args.begin(), args.end());
  // The programs look for the server only where they are told.
  return RunProcess(argv, "", {{"CUPS_SERVER", Host()}, {"CUPS_USER", "root"}});
}

bool CupsServer::AddQueue(const std::string &queue, const std::string &ppd,
                          const std::string &deviceFile, std::string &why) const
{
  WriteFile(deviceFile, "");
  // Unlike a mode given at creation, chmod is not reduced by the umask.
  chmod(deviceFile.c_str(), 0666);
  // The place of -E matters: after -p it enables the queue and lets it accept jobs, before it
  // lpadmin would take it as a request for encryption.
  const ProcessResult added = Command("/usr/sbin/lpadmin", {"-p", queue, "-E", "-v", "file://" + deviceFile, "-P", ppd});
  if (added.exitCode != 0) {
    why = "lpadmin: " + added.err;
    return false;
  }
  return true;
}

bool CupsServer::AddQueueForModel(const std::string &queue, const std::string &ppdName,
                                  const std::string &deviceFile, std::string &why) const
{
  WriteFile(deviceFile, "");
  chmod(deviceFile.c_str(), 0666);
  const ProcessResult added =
      Command("/usr/sbin/lpadmin", {"-p", queue, "-E", "-v", "file://" + deviceFile, "-m", ppdName});
  if (added.exitCode != 0) {
    why = "lpadmin: " + added.err;
    return false;
  }
  return true;
}

std::optional<int> CupsServer::Print(const std::string &queue, const std::string &file,
                                     const std::vector<std::string> &options, std::string &why) const
{
  return PrintFiles(queue, {file}, options, why);
}

std::optional<int> CupsServer::PrintFiles(const std::string &queue, const std::vector<std::string> &files,
                                          const std::vector<std::string> &options, std::string &why) const
{
  std::vector<std::string> args{"-d", queue};
  for (const std::string &option : options) {
    args.push_back("-o");
    args.push_back(option);
  }
  args.insert(args.end(), files.begin(), files.end());
  const ProcessResult result = Command("/usr/bin/lp", args);
  std::smatch match;
  // The number after the queue name is the job id: for queue kv, output containing kv-12 gives 12.
  if (result.exitCode == 0 && std::regex_search(result.out, match, std::regex(queue + "-([0-9]+)")))
    return std::stoi(match[1]);
  why = "lp: " + result.out + result.err;
  return std::nullopt;
}

namespace {

// The job's state and reasons, through the server's IPP interface.
JobEnd QueryJob(int port, int job)
{
  // State stays 0 if the connection or the request fails, so the polling callers simply try again.
  JobEnd end;
  http_t *http = Connect(port);
  if (http == nullptr)
    return end;
  ipp_t *request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
  const std::string uri = "ipp://127.0.0.1:" + std::to_string(port) + "/jobs/" + std::to_string(job);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri.c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, "root");
  // cupsDoRequest frees the request itself, so only the response is deleted below.
  ipp_t *response = cupsDoRequest(http, request, "/");
  if (response != nullptr) {
    if (ipp_attribute_t *state = ippFindAttribute(response, "job-state", IPP_TAG_ENUM))
      end.state = ippGetInteger(state, 0);
    if (ipp_attribute_t *reasons = ippFindAttribute(response, "job-state-reasons", IPP_TAG_KEYWORD)) {
      for (int i = 0; i < ippGetCount(reasons); ++i)
        end.reasons += std::string(i > 0 ? "," : "") + ippGetString(reasons, i, nullptr);
    }
    ippDelete(response);
  }
  httpClose(http);
  return end;
}

}  // namespace

JobEnd CupsServer::WaitForJob(int job, int timeoutMs) const
{
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    const JobEnd end = QueryJob(port_, job);
    // Accepts 7 canceled, 8 aborted and 9 completed. Stopped (6) is left out because such a job
    // can still resume.
    if (end.state >= IPP_JSTATE_STOPPED && end.state != IPP_JSTATE_STOPPED)
      return end;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return {};
}

bool CupsServer::WaitForFilterEnd(int job, const std::string &filter, int timeoutMs) const
{
  // Together the two strings pick lines such as "[Job 7] PID 812 (/x/filter/rastertokv) exited
  // with no errors." The slash and the closing parenthesis make the program's whole file name
  // match, not just part of it.
  const std::string tag = "[Job " + std::to_string(job) + "] PID ";
  const std::string program = "/" + filter + ")";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string log = ErrorLog();
    for (std::size_t at = log.find(tag); at != std::string::npos; at = log.find(tag, at + 1)) {
      // On a last line without a newline, find gives npos and the huge length is cut at the end of
      // the log; the next round reads the log afresh.
      const std::string line = log.substr(at, log.find('\n', at) - at);
      if (line.find(program) != std::string::npos &&
          (line.find(" exited") != std::string::npos || line.find(" stopped") != std::string::npos ||
           line.find(" crashed") != std::string::npos))
        return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

bool CupsServer::WaitForProcessing(int job, int timeoutMs) const
{
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    // Only the processing state counts: a job that has already ended keeps the loop going until
    // the timeout and yields false.
    if (QueryJob(port_, job).state == IPP_JSTATE_PROCESSING)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace kvtest
