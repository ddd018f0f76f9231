//
// A private CUPS server for the tests.
//
#include "cups_server.h"

#include <cups/cups.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <pwd.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <thread>

namespace kvtest {

namespace {

namespace fs = std::filesystem;

constexpr const char *kCupsd = "/usr/sbin/cupsd";
constexpr const char *kStockServerBin = "/usr/lib/cups";
constexpr const char *kStockDataDir = "/usr/share/cups";

// A port nobody listens on now: the kernel picks it for a socket bound to 0.
int FreeLoopbackPort()
{
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0)
    return 0;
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

// The folder holds a link to every entry of `stock`, except the names given.
void LinkEntries(const std::string &stock, const std::string &folder,
                 const std::vector<std::string> &except = {})
{
  fs::create_directories(folder);
  for (const auto &entry : fs::directory_iterator(stock)) {
    const std::string name = entry.path().filename().string();
    if (std::find(except.begin(), except.end(), name) == except.end())
      fs::create_symlink(entry.path(), folder + "/" + name);
  }
}

http_t *Connect(int port)
{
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
  const passwd *lp = getpwnam("lp");
  if (lp == nullptr) {
    why = "there is no user lp";
    return false;
  }
  port_ = FreeLoopbackPort();
  if (port_ == 0) {
    why = "no free loopback port";
    return false;
  }

  const std::string root = dir_.path();
  chmod(root.c_str(), 0755);  // the filters run as lp and read the PPD folder below
  for (const char *sub : {"etc", "spool", "cache", "log", "state"})
    fs::create_directories(root + "/" + sub);
  // The temporary folder belongs to the user the filters run as.
  const std::string tmp = root + "/tmp";
  fs::create_directories(tmp);
  if (chown(tmp.c_str(), lp->pw_uid, lp->pw_gid) != 0) {
    why = "cannot hand " + tmp + " to lp";
    return false;
  }
  chmod(tmp.c_str(), 0700);

  // ServerBin: the stock programs, and a filter folder with the stock filters
  // plus the driver's.
  const std::string bin = root + "/bin";
  LinkEntries(kStockServerBin, bin, {"filter"});
  LinkEntries(std::string(kStockServerBin) + "/filter", bin + "/filter");
  for (const auto &[name, program] : setup.filters) {
    std::error_code ignored;
    fs::remove(bin + "/filter/" + name, ignored);
    fs::create_symlink(program, bin + "/filter/" + name);
  }
  // DataDir: the stock data, and a model folder with the driver's PPDs.
  const std::string data = root + "/data";
  LinkEntries(kStockDataDir, data, {"model"});
  fs::create_directories(data + "/model");
  if (!setup.ppdDir.empty())
    fs::create_symlink(setup.ppdDir, data + "/model/korvane");

  WriteFile(root + "/etc/cupsd.conf",
            "LogLevel debug\n"
            "Listen 127.0.0.1:" + std::to_string(port_) + "\n"
            "Browsing No\n"
            "WebInterface No\n"
            "DefaultAuthType None\n"
            "MaxJobs 0\n"
            "PreserveJobHistory Yes\n"
            "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
            "<Policy default>\n  <Limit All>\n    Order deny,allow\n    Allow all\n  </Limit>\n</Policy>\n");
  std::string files = "ServerRoot " + root + "/etc\n"
                      "ServerBin " + bin + "\n"
                      "DataDir " + data + "\n"
                      "CacheDir " + root + "/cache\n"
                      "StateDir " + root + "/state\n"
                      "RequestRoot " + root + "/spool\n"
                      "TempDir " + tmp + "\n"
                      "ErrorLog " + root + "/log/error_log\n"
                      "AccessLog " + root + "/log/access_log\n"
                      "PageLog " + root + "/log/page_log\n"
                      "Printcap /dev/null\n"
                      "User lp\nGroup lp\nSystemGroup root\n"
                      "FileDevice Yes\n";
  for (const auto &[name, value] : setup.env)
    files += "SetEnv " + name + " " + value + "\n";
  WriteFile(root + "/etc/cups-files.conf", files);

  pid_ = fork();
  if (pid_ < 0) {
    why = "fork failed";
    return false;
  }
  if (pid_ == 0) {
    const std::string log = root + "/log/cupsd.out";
    freopen(log.c_str(), "w", stdout);
    dup2(fileno(stdout), 2);
    execl(kCupsd, kCupsd, "-f", "-c", (root + "/etc/cupsd.conf").c_str(), "-s",
          (root + "/etc/cups-files.conf").c_str(), static_cast<char *>(nullptr));
    _exit(127);
  }
  // Up when it answers on its port.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    if (http_t *http = Connect(port_); http != nullptr) {
      httpClose(http);
      return true;
    }
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      why = "cupsd ended at start: " + ReadFile(root + "/log/cupsd.out") + ErrorLog();
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  why = "cupsd did not answer on port " + std::to_string(port_);
  Stop();
  return false;
}

void CupsServer::Stop()
{
  if (pid_ <= 0)
    return;
  kill(pid_, SIGTERM);
  for (int i = 0; i < 200; ++i) {
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  kill(pid_, SIGKILL);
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
  chmod(deviceFile.c_str(), 0666);
  const ProcessResult added = Command("/usr/sbin/lpadmin", {"-p", queue, "-E", "-v", "file://" + deviceFile, "-P", ppd});
  if (added.exitCode != 0) {
    why = "lpadmin: " + added.err;
    return false;
  }
  return true;
}

std::optional<int> CupsServer::Print(const std::string &queue, const std::string &file,
                                     const std::vector<std::string> &options, std::string &why) const
{
  std::vector<std::string> args{"-d", queue};
  for (const std::string &option : options) {
    args.push_back("-o");
    args.push_back(option);
  }
  args.push_back(file);
  const ProcessResult result = Command("/usr/bin/lp", args);
  std::smatch match;
  if (result.exitCode == 0 && std::regex_search(result.out, match, std::regex(queue + "-([0-9]+)")))
    return std::stoi(match[1]);
  why = "lp: " + result.out + result.err;
  return std::nullopt;
}

namespace {

// The job's state and reasons, through the server's IPP interface.
JobEnd QueryJob(int port, int job)
{
  JobEnd end;
  http_t *http = Connect(port);
  if (http == nullptr)
    return end;
  ipp_t *request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
  const std::string uri = "ipp://127.0.0.1:" + std::to_string(port) + "/jobs/" + std::to_string(job);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri.c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, "root");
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
    if (end.state >= IPP_JSTATE_STOPPED && end.state != IPP_JSTATE_STOPPED)
      return end;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return {};
}

bool CupsServer::WaitForProcessing(int job, int timeoutMs) const
{
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    if (QueryJob(port_, job).state == IPP_JSTATE_PROCESSING)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace kvtest
