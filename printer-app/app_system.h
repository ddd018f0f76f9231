//
// The printer application's system: the server's standard -o options, the
// listeners (loopback unless told otherwise), the state file, and the
// device listing that works without a DNS-SD daemon.
//
#pragma once

#include <pappl/pappl.h>

#include <optional>
#include <string>

#include "model_driver.h"

inline constexpr const char *kAppName = "korvane-printer-app";

// The server's -o options.
struct ServerConfig {
  int port = 0;                       // 0: PAPPL's choice, 8000 + uid % 1000
  std::string listenHostname = "localhost";  // "*": every address
  std::string logFile = "-";          // "-": standard error; "syslog"
  pappl_loglevel_t logLevel = PAPPL_LOGLEVEL_WARN;
  std::string spoolDirectory;
  std::string serverHostname;         // the name in the printers' URIs; empty: the machine's
  std::string authService;            // PAM service for the web pages; empty: PAPPL's own
  std::string adminGroup;
  bool privateServer = false;         // only the local socket, as PAPPL starts one for a user
  pappl_soptions_t options = PAPPL_SOPTIONS_NONE;
};

// The options, or nullopt with the reason for the first that cannot be.
std::optional<ServerConfig> ReadServerConfig(int num_options, cups_option_t *options, std::string &error);

// Where PAPPL keeps a program's state: /var/lib/<name>.state as root, else
// under XDG_CONFIG_HOME, else ~/.config.
std::string StateFilePath();

// Whether an avahi daemon answers now, so DNS-SD can be browsed: PAPPL
// 1.3.1 asks avahi to browse without a daemon (or a system bus) too, and
// avahi then aborts the whole process. A client of our own, made and
// dropped, says so first.
bool DnsSdAnswers();

// Whether the server advertises itself and its printers over DNS-SD. PAPPL
// 1.3.1 registers them on every interface whatever the server listens on,
// so a server on loopback only (the default) would show LAN clients
// printers they cannot reach: it advertises only while it listens on an
// address other machines reach (set by CreateAppSystem; pappl_hooks.cpp).
bool AdvertisesOverDnsSd();

// What the program's callbacks share, for the program's whole run.
struct PrinterApp {
  DriverCatalog catalog;
  DriverContext driverContext;
  std::string subcommand;  // the one PAPPL's main loop runs: the server's work only for "server"
  std::string statePath;
  std::string webLabels;   // the strings file PAPPL serves (web_labels.h)
};

// pappl_ml_system_cb_t: the system of a `server` (listening, its state
// loaded) or of another sub-command that needs one (`drivers`: the drivers
// only). Null after a message on standard error. `data` is the PrinterApp.
pappl_system_t *CreateAppSystem(int num_options, cups_option_t *options, void *data);
