//
// The printer application as the tests run it: `korvane-printer-app server`
// on a free loopback port, with HOME, TMPDIR and XDG_CONFIG_HOME in a scratch
// folder of its own (so its state file, local socket, spool, certificate and
// log stay there), the model root given (the source tree's by default) and
// the build's programs. As root it runs as user nobody, so nothing of the
// machine's own (/var/lib, /run) is touched. Stopped with SIGTERM; the
// scratch folder goes with the object.
//
//   kvtest::AppServer server;
//   ASSERT_TRUE(server.Start()) << server.Problem();
//   const std::string device = server.AddPrinter("sample");   // file the printer writes
//   kvtest::ProcessResult r = server.Ipptool("sample", {"-tv", "-f", doc, "print-job.test"});
//
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace kvtest {

struct AppServerOptions {
  std::string modelRoot = SAMPLE_MODELS_DIR;  // KV_PRINTERS_DIR
  std::string logLevel = "debug";
  std::vector<std::string> serverOptions;     // more -o NAME=VALUE for `server`
  int port = 0;                               // 0: a free one
};

class AppServer {
 public:
  explicit AppServer(AppServerOptions options = {});
  ~AppServer();
  AppServer(const AppServer &) = delete;
  AppServer &operator=(const AppServer &) = delete;

  // Starts the server and waits (polling, two minutes at most) until it
  // answers on its port and its local socket; false with Problem() set.
  bool Start();
  // SIGTERM, then waits for the exit (two minutes at most, then SIGKILL).
  // The exit status; -1 when it had to be killed or was not running.
  int Stop();
  bool Running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }  // the jobs' tests look for its children
  const std::string &Problem() const { return problem_; }

  // A sub-command (add, submit, devices, drivers, ...) as the server's user,
  // with its environment, so it reaches this server's local socket.
  ProcessResult Run(const std::vector<std::string> &args, int timeoutMs = 120000) const;
  // Any program as the server's user with the server's environment.
  ProcessResult RunAsUser(const std::vector<std::string> &argv, int timeoutMs = 120000) const;
  // Adds a printer of `driver` whose device is a new, empty file in the
  // scratch folder (PAPPL needs it to exist); the file's path.
  std::string AddPrinter(const std::string &name, const std::string &driver = "korvane_sample");
  // ipptool against a printer (empty: the system) with the given arguments
  // before the URI and the test files after it:
  //   Ipptool("sample", {"-tv", "-d", "n=1"}, {"get-printer-attributes.test"})
  ProcessResult Ipptool(const std::string &printer, const std::vector<std::string> &options,
                        const std::vector<std::string> &testFiles, int timeoutMs = 300000) const;

  int port() const { return port_; }
  std::string PrinterUri(const std::string &name) const;  // ipp://127.0.0.1:PORT/ipp/print/NAME
  const std::string &Scratch() const { return scratch_.path(); }
  // A file or folder in the scratch folder that the server's user owns.
  std::string MakeUserFile(const std::string &name, bool folder = false) const;
  std::string SpoolDirectory() const { return Scratch() + "/spool"; }
  std::string StatePath() const { return Scratch() + "/config/korvane-printer-app.state"; }
  std::string LogPath() const { return Scratch() + "/server.log"; }
  std::string LogText() const;
  // What the program wrote on its standard output and error.
  std::string OutputText() const;

 private:
  std::vector<std::string> AsUser(std::vector<std::string> argv) const;
  std::vector<EnvChange> Environment() const;

  AppServerOptions options_;
  TempDir scratch_;
  int port_ = 0;
  pid_t pid_ = -1;
  std::string problem_;
};

// A network of the test's own: from construction to destruction the test
// (and every program it starts) is in a new network namespace, where
// loopback also holds kAddress, an address that is not loopback. A server
// there listening on every address is reached from kAddress as from
// another machine, and from nothing outside. Needs root; Problem() says why
// it is not there otherwise.
class PrivateNetwork {
 public:
  static constexpr const char *kAddress = "10.77.0.1";
  PrivateNetwork();
  ~PrivateNetwork();
  PrivateNetwork(const PrivateNetwork &) = delete;
  PrivateNetwork &operator=(const PrivateNetwork &) = delete;
  bool Ready() const { return problem_.empty(); }
  const std::string &Problem() const { return problem_; }

 private:
  int original_ = -1;  // the namespace to go back to
  std::string problem_;
};

// Plain HTTP on loopback, as a browser's form does it, for the web pages.
struct HttpReply {
  int status = 0;       // HTTP status, 0 when nothing answered
  std::string body;
  std::string cookie;   // what Set-Cookie set
};
HttpReply HttpGet(int port, const std::string &path, const std::string &cookie = "",
                  const std::string &host = "127.0.0.1");
HttpReply HttpPostForm(int port, const std::string &path, const std::string &form, const std::string &cookie,
                       const std::string &host = "127.0.0.1");
// The value of a form's hidden field ("session").
std::string FormField(const std::string &html, const std::string &name);

}  // namespace kvtest
