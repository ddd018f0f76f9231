//
// A private CUPS server for the tests: cupsd in the foreground on a free
// loopback port, with its own configuration, spool, cache, log and
// temporary folders; the stock filters and backends plus the driver's CUPS
// filter; the driver program that cups-driverd runs for the models. Stopped by
// its process id when the object goes.
//
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "test_support.h"

namespace kvtest {

struct CupsServerSetup {
  std::vector<std::pair<std::string, std::string>> filters;  // name in filter/, program path
  std::vector<std::pair<std::string, std::string>> drivers;  // name in driver/, program path (lpinfo -m)
  std::vector<std::pair<std::string, std::string>> env;      // SetEnv for every filter
};

// The end of a job as the server reports it.
struct JobEnd {
  int state = 0;           // IPP job state: 9 completed, 7 canceled, 8 aborted; 0 timed out
  std::string reasons;     // job-state-reasons
};

class CupsServer {
 public:
  CupsServer() = default;
  ~CupsServer();
  CupsServer(const CupsServer &) = delete;
  CupsServer &operator=(const CupsServer &) = delete;

  // False, with the reason, where cupsd cannot be started here (not root,
  // cupsd missing, it did not come up).
  bool Start(const CupsServerSetup &setup, std::string &why);
  void Stop();

  std::string Host() const;               // "127.0.0.1:<port>"
  const std::string &Root() const { return dir_.path(); }
  std::string ErrorLog() const;

  // The CUPS command-line programs against this server (-h added).
  ProcessResult Command(const std::string &program, const std::vector<std::string> &args) const;
  // A queue whose device is a file; the file is created writable for the server.
  bool AddQueue(const std::string &queue, const std::string &ppd, const std::string &deviceFile,
                std::string &why) const;
  // The same, with the PPD that cups-driverd serves under a name lpinfo -m lists.
  bool AddQueueForModel(const std::string &queue, const std::string &ppdName, const std::string &deviceFile,
                        std::string &why) const;
  // Prints with lp; the job id, or nullopt with lp's messages in why.
  std::optional<int> Print(const std::string &queue, const std::string &file,
                           const std::vector<std::string> &options, std::string &why) const;
  // One job of several documents.
  std::optional<int> PrintFiles(const std::string &queue, const std::vector<std::string> &files,
                                const std::vector<std::string> &options, std::string &why) const;
  // Waits until the job has ended, or the timeout has passed.
  JobEnd WaitForJob(int job, int timeoutMs = 120000) const;
  // Waits until the server has seen the named filter of the job end: a
  // cancelled job is reported ended while its filters still finish.
  bool WaitForFilterEnd(int job, const std::string &filter, int timeoutMs = 60000) const;
  // Waits until the job is processing (its filters run).
  bool WaitForProcessing(int job, int timeoutMs = 60000) const;

 private:
  TempDir dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace kvtest
