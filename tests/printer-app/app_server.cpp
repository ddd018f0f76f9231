//
// The printer application run as a server for a test.
//
#include "app_server.h"

#include <cups/cups.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

// Runs the printer application as a child process and talks to it through its sub-commands,
// ipptool and plain HTTP. Construction prepares the scratch folder; Start then links the programs,
// picks the port, spawns the server and polls until it is ready. URIs and ipptool calls use the
// port Start stored, so they belong after it. A positive pid_ marks a child not yet reaped, and
// Stop, also run by the destructor, clears it. Separately, PrivateNetwork moves the calling thread
// into a network namespace and back.
extern char **environ;

namespace kvtest {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPatience = std::chrono::minutes(2);  // a loaded machine is slow, a hang is not

// The user the server runs as when the test runs as root.
constexpr uid_t kNobody = 65534;

// Start builds the socket's file name from this id, so it must stay the user that AsUser switches
// to.
uid_t ServerUid()
{
  return geteuid() == 0 ? kNobody : geteuid();
}

void GiveToServerUser(const std::string &path)
{
  if (geteuid() == 0 && chown(path.c_str(), kNobody, kNobody) != 0)
    throw std::runtime_error("cannot give " + path + " to nobody");
}

// Makes one request on a connection of its own. The status stays 0 when connecting, sending or
// reading the answer's header fails, so Start can poll a server that is not listening yet without
// special handling.
HttpReply Exchange(const std::string &host, int port, http_state_t method, const std::string &path,
                   const std::string &form, const std::string &cookie)
{
  HttpReply reply;
  http_t *http = httpConnect2(host.c_str(), port, nullptr, AF_INET, HTTP_ENCRYPTION_NEVER, 1, 10000, nullptr);
  if (http == nullptr)
    return reply;
  httpClearFields(http);
  httpSetField(http, HTTP_FIELD_HOST, (host + ":" + std::to_string(port)).c_str());
  if (!cookie.empty())
    httpSetCookie(http, cookie.c_str());
  bool sent = false;
  if (method == HTTP_STATE_POST) {
    httpSetField(http, HTTP_FIELD_CONTENT_TYPE, "application/x-www-form-urlencoded");
    // The length goes out with the header that httpPost sends, so it has to be set before that
    // call and the body written after it.
    httpSetLength(http, form.size());
    sent = httpPost(http, path.c_str()) == 0 &&
           httpWrite2(http, form.data(), form.size()) == static_cast<ssize_t>(form.size());
  } else {
    sent = httpGet(http, path.c_str()) == 0;
  }
  http_status_t status = HTTP_STATUS_CONTINUE;
  // HTTP_STATUS_CONTINUE means the header is not complete yet; the final status ends the loop.
  while (sent && (status = httpUpdate(http)) == HTTP_STATUS_CONTINUE) {
  }
  if (sent && status != HTTP_STATUS_ERROR) {
    reply.status = status;
    // "session=abc; path=/" is kept as "session=abc", the form a later request can send back.
    // Without a semicolon, find gives npos and the whole text is kept.
    if (const char *set = httpGetCookie(http); set != nullptr)
      reply.cookie = std::string(set).substr(0, std::string(set).find(';'));  // name=value
    char buffer[8192];
    ssize_t bytes;
    while ((bytes = httpRead2(http, buffer, sizeof(buffer))) > 0)
      reply.body.append(buffer, static_cast<std::size_t>(bytes));
  }
  httpClose(http);
  return reply;
}

}  // namespace

AppServer::AppServer(AppServerOptions options) : options_(std::move(options))
{
  // The server may run as another user than the test, so that user must be able to enter the
  // folder before anything in it is of use.
  chmod(Scratch().c_str(), 0755);
  GiveToServerUser(Scratch());
  for (const char *folder : {"home", "tmp", "config", "bin"})
    MakeUserFile(folder, true);
}

// Stopping in the destructor's body ends the server before scratch_, a member, is destroyed along
// with the files the server uses.
AppServer::~AppServer()
{
  Stop();
}

// A folder that already exists is accepted. Ownership is handed over last, once the entry exists;
// failing to make the folder or change its owner throws.
std::string AppServer::MakeUserFile(const std::string &name, bool folder) const
{
  const std::string path = Scratch() + "/" + name;
  if (folder) {
    if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST)
      throw std::runtime_error("cannot make " + path);
  } else {
    WriteFile(path, "");
  }
  GiveToServerUser(path);
  return path;
}

// The server and its sub-commands must get the same TMPDIR, because the local socket where they
// meet lies in it.
std::vector<EnvChange> AppServer::Environment() const
{
  return {{"HOME", Scratch() + "/home"},
          {"TMPDIR", Scratch() + "/tmp"},
          {"XDG_CONFIG_HOME", Scratch() + "/config"},
          {"XDG_RUNTIME_DIR", std::nullopt},
          {"KV_PRINTERS_DIR", options_.modelRoot},
          {"KV_BIN_DIR", Scratch() + "/bin"}};
}

// setpriv replaces itself with the program, keeping the process id, so pid_ is the server's own
// and Stop's signals reach it.
std::vector<std::string> AppServer::AsUser(std::vector<std::string> argv) const
{
  if (geteuid() != 0)
    return argv;
  std::vector<std::string> wrapped = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                      "--"};
  wrapped.insert(wrapped.end(), argv.begin(), argv.end());
  return wrapped;
}

bool AppServer::Start()
{
  problem_.clear();
  // The programs a job runs, where the CUPS filter finds them: the filter
  // itself and the settings tool under each model's name.
  const std::string bin = Scratch() + "/bin";
  // Link errors are ignored: a second Start on the same object finds the links already there.
  std::error_code ignored;
  std::filesystem::create_symlink(RASTERTOKV_BIN, bin + "/rastertokv", ignored);
  std::filesystem::create_symlink(RASTERFILTER_BIN, bin + "/rasterfilter", ignored);
  std::filesystem::create_symlink(KVPRINTCONF_BIN, bin + "/kvprintconf", ignored);
  for (const auto &entry : std::filesystem::directory_iterator(options_.modelRoot, ignored)) {
    const std::string model = entry.path().filename().string();
    std::filesystem::create_symlink(KVPRINTCONF_BIN, bin + "/kvprintconf_" + model, ignored);
  }

  port_ = options_.port != 0 ? options_.port : FreeLoopbackPort();
  std::vector<std::string> argv = {PRINTER_APP_BIN,
                                   "server",
                                   "-o", "server-port=" + std::to_string(port_),
                                   "-o", "listen-hostname=127.0.0.1",
                                   "-o", "server-options=no-tls",
                                   "-o", "log-file=" + LogPath(),
                                   "-o", "log-level=" + options_.logLevel,
                                   "-o", "spool-directory=" + SpoolDirectory()};
  for (const std::string &option : options_.serverOptions) {
    argv.push_back("-o");
    argv.push_back(option);
  }
  argv = AsUser(argv);

  // Its own output goes to a file: a pipe nobody reads could stop it.
  const std::string output = Scratch() + "/server.out";
  // args and envp only point into argv and envStrings, so neither may change until posix_spawn has
  // returned.
  std::vector<std::string> envStrings = ChildEnvironment(Environment());
  std::vector<char *> args, envp;
  for (std::string &arg : argv)
    args.push_back(arg.data());
  args.push_back(nullptr);
  for (std::string &entry : envStrings)
    envp.push_back(entry.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // Opened in the child before setpriv changes the user. O_TRUNC makes OutputText show the latest
  // start only; standard error is then copied from descriptor 1, so this must come first.
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  const int spawned = posix_spawn(&pid_, argv[0].c_str(), &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number itself, and pid_ is unspecified after a failure, hence
  // the reset.
  if (spawned != 0) {
    pid_ = -1;
    problem_ = "cannot start " + argv[0] + ": " + std::strerror(spawned);
    return false;
  }

  // Ready once its port answers a page and the sub-commands' socket is there.
  const std::string socket = Scratch() + "/tmp/korvane-printer-app" + std::to_string(ServerUid()) + ".sock";
  for (const auto deadline = Clock::now() + kPatience; Clock::now() < deadline;) {
    int status = 0;
    // Checked on each pass so that a server that exits early is reported at once with its output,
    // not after the full wait. The child is reaped here, so its id must be forgotten.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      problem_ = "the server ended (status " + std::to_string(status) + "): " + OutputText();
      return false;
    }
    if (FileExists(socket) && HttpGet(port_, "/").status == HTTP_STATUS_OK)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  problem_ = "the server did not answer within two minutes: " + OutputText();
  Stop();
  return false;
}

int AppServer::Stop()
{
  // The guard matters beyond the return value: kill with -1 would signal every process the test is
  // allowed to signal.
  if (pid_ <= 0)
    return -1;
  kill(pid_, SIGTERM);
  int status = 0;
  for (const auto deadline = Clock::now() + kPatience; Clock::now() < deadline;) {
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      // An exit with status 3 gives 3; an end by a signal gives -1.
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid_, SIGKILL);
  // SIGKILL cannot be caught, so this blocking wait ends and leaves no zombie.
  waitpid(pid_, &status, 0);
  pid_ = -1;
  return -1;
}

ProcessResult AppServer::RunAsUser(const std::vector<std::string> &argv, int timeoutMs) const
{
  ChildProcess child;
  child.Start(AsUser(argv), Environment());
  child.CloseStdin();
  return child.Finish(timeoutMs);
}

ProcessResult AppServer::Run(const std::vector<std::string> &args, int timeoutMs) const
{
  std::vector<std::string> argv = {PRINTER_APP_BIN};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunAsUser(argv, timeoutMs);
}

std::string AppServer::AddPrinter(const std::string &name, const std::string &driver)
{
  const std::string device = MakeUserFile(name + ".prn");
  const ProcessResult added = Run({"add", "-d", name, "-m", driver, "-v", "file://" + device});
  if (added.exitCode != 0)
    throw std::runtime_error("cannot add the printer " + name + ": " + added.err + added.out);
  return device;
}

// Unlike Run, this starts the program without AsUser or the server's environment, since it reaches
// the server by port and not by local socket.
ProcessResult AppServer::Ipptool(const std::string &printer, const std::vector<std::string> &options,
                                 const std::vector<std::string> &testFiles, int timeoutMs) const
{
  std::vector<std::string> argv = {"/usr/bin/ipptool"};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back(printer.empty() ? "ipp://127.0.0.1:" + std::to_string(port_) + "/ipp/system"
                                 : PrinterUri(printer));
  argv.insert(argv.end(), testFiles.begin(), testFiles.end());
  ChildProcess child;
  child.Start(argv);
  child.CloseStdin();
  return child.Finish(timeoutMs);
}

std::string AppServer::PrinterUri(const std::string &name) const
{
  return "ipp://127.0.0.1:" + std::to_string(port_) + "/ipp/print/" + name;
}

std::string AppServer::LogText() const
{
  return ReadFile(LogPath());
}

std::string AppServer::OutputText() const
{
  return ReadFile(Scratch() + "/server.out");
}

HttpReply HttpGet(int port, const std::string &path, const std::string &cookie, const std::string &host)
{
  return Exchange(host, port, HTTP_STATE_GET, path, "", cookie);
}

HttpReply HttpPostForm(int port, const std::string &path, const std::string &form, const std::string &cookie,
                       const std::string &host)
{
  return Exchange(host, port, HTTP_STATE_POST, path, form, cookie);
}

// Failures do not throw; they set problem_, which Ready reads. unshare moves only the calling
// thread, so threads already running stay in the old network, while children started from this one
// inherit the new.
PrivateNetwork::PrivateNetwork()
{
  if (geteuid() != 0) {
    problem_ = "a network namespace of the test's own needs root";
    return;
  }
  // Opened before unshare, since afterwards the same path would name the new namespace. O_CLOEXEC
  // keeps the descriptor from started programs.
  original_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  if (original_ < 0 || unshare(CLONE_NEWNET) != 0) {
    problem_ = std::string("cannot make a network namespace: ") + std::strerror(errno);
    return;
  }
  // Loopback starts down in a new namespace, so it is brought up before the extra address is
  // added.
  for (const std::vector<std::string> &command :
       {std::vector<std::string>{"/usr/sbin/ip", "link", "set", "lo", "up"},
        std::vector<std::string>{"/usr/sbin/ip", "addr", "add", std::string(kAddress) + "/32", "dev", "lo"}}) {
    const ProcessResult result = RunProcess(command);
    if (result.exitCode != 0) {
      problem_ = "cannot set up the test's network: " + result.err;
      return;
    }
  }
}

// Must run on the thread that constructed the object, because setns too changes only its caller.
PrivateNetwork::~PrivateNetwork()
{
  if (original_ < 0)
    return;
  if (setns(original_, CLONE_NEWNET) != 0)
    std::abort();  // the rest of the run would be in the wrong network
  close(original_);
}

// For "session", the text name="session" value="abc" gives "abc". The two attributes must stand in
// this order, one space apart; otherwise the result is empty. The value is returned as written,
// with no entities decoded.
std::string FormField(const std::string &html, const std::string &name)
{
  const std::string marker = "name=\"" + name + "\" value=\"";
  const std::size_t at = html.find(marker);
  if (at == std::string::npos)
    return "";
  const std::size_t start = at + marker.size();
  return html.substr(start, html.find('"', start) - start);
}

}  // namespace kvtest
