//
// The system of the printer application.
//
#include "app_system.h"

#include <avahi-client/client.h>
#include <avahi-common/simple-watch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "document_filters.h"
#include "web_labels.h"

namespace {

// Turns the server's -o options into a checked ServerConfig and builds the PAPPL system from it.
// CreateAppSystem drives the work: it reads the options, makes the spool folder, creates the
// system and registers the drivers. For the server sub-command it then opens the listeners,
// settles whether to advertise, and loads the saved state last. The PrinterApp passed as data
// holds the state path and driver context that the callbacks use later, so it must outlive the
// system. The advertising decision is kept in one atomic flag, which AdvertisesOverDnsSd reads.
struct LogLevelName {
  std::string_view name;
  pappl_loglevel_t level;
};
constexpr LogLevelName kLogLevels[] = {{"debug", PAPPL_LOGLEVEL_DEBUG},
                                       {"info", PAPPL_LOGLEVEL_INFO},
                                       {"warn", PAPPL_LOGLEVEL_WARN},
                                       {"error", PAPPL_LOGLEVEL_ERROR},
                                       {"fatal", PAPPL_LOGLEVEL_FATAL}};

// PAPPL's server-options words: what each turns on (or, "no-", off).
struct ServerOptionName {
  std::string_view name;
  pappl_soptions_t set;
  pappl_soptions_t clear;
};
constexpr ServerOptionName kServerOptions[] = {
    {"none", PAPPL_SOPTIONS_NONE, PAPPL_SOPTIONS_NONE},
    {"dnssd-host", PAPPL_SOPTIONS_DNSSD_HOST, PAPPL_SOPTIONS_NONE},
    {"no-multi-queue", PAPPL_SOPTIONS_NONE, PAPPL_SOPTIONS_MULTI_QUEUE},
    {"raw-socket", PAPPL_SOPTIONS_RAW_SOCKET, PAPPL_SOPTIONS_NONE},
    {"no-web-interface", PAPPL_SOPTIONS_NONE, PAPPL_SOPTIONS_WEB_INTERFACE},
    {"web-log", PAPPL_SOPTIONS_WEB_LOG, PAPPL_SOPTIONS_NONE},
    {"web-network", PAPPL_SOPTIONS_WEB_NETWORK, PAPPL_SOPTIONS_NONE},
    {"web-remote", PAPPL_SOPTIONS_WEB_REMOTE, PAPPL_SOPTIONS_NONE},
    {"web-security", PAPPL_SOPTIONS_WEB_SECURITY, PAPPL_SOPTIONS_NONE},
    {"web-tls", PAPPL_SOPTIONS_WEB_TLS, PAPPL_SOPTIONS_NONE},
    {"no-tls", PAPPL_SOPTIONS_NO_TLS, PAPPL_SOPTIONS_WEB_TLS},
};

std::string TempFolder()
{
  const char *tmp = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset, or the paths built on it would start at the root.
  return tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
}

// The spool when none is given: the system's spool folder as root, a
// folder of the user's own otherwise.
std::string DefaultSpoolDirectory()
{
  if (getuid() == 0)
    return std::string("/var/spool/") + kAppName;
  // The uid keeps users apart in a shared folder: uid 1000 without TMPDIR gets
  // /tmp/korvane-printer-app1000.d.
  return TempFolder() + "/" + kAppName + std::to_string(getuid()) + ".d";
}

// A folder and its parents, mode 0700 where made.
bool MakeFolders(const std::string &path, std::string &error)
{
  // The search starts at 1 to step over the root slash. For "/a/b" the first pass makes "/a"; then
  // find returns npos, substr yields the whole path, and "/a/b" is made before the loop returns.
  for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string part = path.substr(0, slash);
    // EEXIST is no failure, since parents such as /var are normally there already.
    if (!part.empty() && mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
      error = "Cannot make the folder " + part + ": " + std::strerror(errno);
      return false;
    }
    if (slash == std::string::npos)
      return true;
  }
}

std::string FolderOf(const std::string &path)
{
  const std::size_t slash = path.rfind('/');
  // A slash at position 0 means the file lies in the root, where cutting at the slash would leave
  // an empty string.
  return slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
}

bool SaveAppState(pappl_system_t *system, void *data)
{
  // The path is read from the PrinterApp at each save, so it is the same one CreateAppSystem
  // loaded from.
  return papplSystemSaveState(system, static_cast<PrinterApp *>(data)->statePath.c_str());
}

// Set once, before the server runs; read by PAPPL's threads.
std::atomic<bool> advertises{false};

// Whether the server's listeners reach beyond this machine: every address
// ("*"), or a name with an address that is not loopback.
bool ListensBeyondLoopback(const ServerConfig &config)
{
  if (config.privateServer)
    return false;  // the local socket only
  if (config.listenHostname == "*")
    return true;
  // A name that does not resolve gives a null list; the loop is then skipped and the answer is
  // false.
  http_addrlist_t *addresses = httpAddrGetList(config.listenHostname.c_str(), AF_UNSPEC, nullptr);
  bool beyond = false;
  // One address is enough: a name with a loopback and a LAN address counts as reaching beyond.
  for (const http_addrlist_t *a = addresses; a != nullptr; a = a->next)
    beyond = beyond || !httpAddrLocalhost(&a->addr);
  httpAddrFreeList(addresses);
  return beyond;
}

}  // namespace

bool AdvertisesOverDnsSd()
{
  return advertises.load();
}

bool DnsSdAnswers()
{
  AvahiSimplePoll *poll = avahi_simple_poll_new();
  if (poll == nullptr)
    return false;
  int error = 0;
  // Flags of 0 leave out AVAHI_CLIENT_NO_FAIL, so without a daemon this returns null instead of a
  // client that waits for one to appear.
  AvahiClient *client = avahi_client_new(avahi_simple_poll_get(poll), AvahiClientFlags(0), nullptr, nullptr, &error);
  bool answers = false;
  if (client != nullptr) {
    const AvahiClientState state = avahi_client_get_state(client);
    // A registering or colliding daemon is still settling its host name but is already answering,
    // so both states count along with running.
    answers = state == AVAHI_CLIENT_S_RUNNING || state == AVAHI_CLIENT_S_REGISTERING ||
              state == AVAHI_CLIENT_S_COLLISION;
    avahi_client_free(client);
  }
  // The client was built on this poll object, so it has to be freed before it.
  avahi_simple_poll_free(poll);
  return answers;
}

std::optional<ServerConfig> ReadServerConfig(int num_options, cups_option_t *options, std::string &error)
{
  ServerConfig config;
  // These defaults hold unless server-options changes them; its words adjust this set and do not
  // replace it.
  config.options = PAPPL_SOPTIONS_MULTI_QUEUE | PAPPL_SOPTIONS_WEB_INTERFACE | PAPPL_SOPTIONS_WEB_LOG |
                   PAPPL_SOPTIONS_WEB_SECURITY | PAPPL_SOPTIONS_WEB_TLS;
  config.spoolDirectory = DefaultSpoolDirectory();
  // Options are applied in order: a repeated one keeps its last value, while server-options adds
  // up over repeats. Names matched by no branch are passed over without an error.
  for (int i = 0; i < num_options; ++i) {
    const std::string_view name = options[i].name;
    const std::string_view value = options[i].value != nullptr ? options[i].value : "";
    if (name == "server-port") {
      int port = 0;
      const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), port);
      // from_chars stops at the first character that is not a digit, so the end check refuses
      // "80a", while an empty or overflowing value fails through ec. 0 is refused too, although it
      // is the config's own mark for PAPPL's choice.
      if (ec != std::errc() || end != value.data() + value.size() || port < 1 || port > 65535) {
        error = "server-port \"" + std::string(value) + "\" is not a port number (1 to 65535)";
        return std::nullopt;
      }
      config.port = port;
    } else if (name == "listen-hostname") {
      if (value.empty()) {
        error = "listen-hostname needs a host name or address (\"*\": every address)";
        return std::nullopt;
      }
      config.listenHostname = value;
    } else if (name == "log-file") {
      config.logFile = value.empty() ? "-" : std::string(value);
    } else if (name == "log-level") {
      const auto level = std::find_if(std::begin(kLogLevels), std::end(kLogLevels),
                                      [&](const LogLevelName &l) { return l.name == value; });
      if (level == std::end(kLogLevels)) {
        error = "log-level \"" + std::string(value) + "\" is not one of debug, info, warn, error, fatal";
        return std::nullopt;
      }
      config.logLevel = level->level;
    } else if (name == "spool-directory") {
      if (value.empty() || value.front() != '/') {
        error = "spool-directory \"" + std::string(value) + "\" is not an absolute path";
        return std::nullopt;
      }
      config.spoolDirectory = value;
    } else if (name == "server-hostname") {
      config.serverHostname = value;
    } else if (name == "auth-service") {
      config.authService = value;
    } else if (name == "admin-group") {
      config.adminGroup = value;
    } else if (name == "private-server") {
      // A bare private-server turns it on; a value outside these words turns it off.
      config.privateServer = value.empty() || value == "true" || value == "yes" || value == "on";
    } else if (name == "server-options") {
      // With <=, an empty value still runs once and is refused as an unknown word. A trailing
      // comma ends the same way: "web-log," has size 8, the second pass starts at 8 and finds an
      // empty word.
      for (std::size_t start = 0; start <= value.size();) {
        std::size_t comma = value.find(',', start);
        if (comma == std::string_view::npos)
          comma = value.size();
        const std::string_view word = value.substr(start, comma - start);
        const auto known = std::find_if(std::begin(kServerOptions), std::end(kServerOptions),
                                        [&](const ServerOptionName &o) { return o.name == word; });
        if (known == std::end(kServerOptions)) {
          error = "server-options: \"" + std::string(word) + "\" is not a server option";
          return std::nullopt;
        }
        // Only the named bits change, so "no-web-interface" drops that bit and keeps the other
        // defaults.
        config.options = (config.options | known->set) & ~known->clear;
        start = comma + 1;
      }
    }
  }
  return config;
}

std::string StateFilePath()
{
  const std::string file = std::string(kAppName) + ".state";
  if (getuid() == 0)
    return "/var/lib/" + file;
  if (const char *config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && *config != '\0')
    return std::string(config) + "/" + file;
  if (const char *home = std::getenv("HOME"); home != nullptr && *home != '\0')
    return std::string(home) + "/.config/" + file;
  // Reached when neither variable is set; the uid in the name keeps users' files apart.
  return TempFolder() + "/" + kAppName + std::to_string(getuid()) + ".state";
}

pappl_system_t *CreateAppSystem(int num_options, cups_option_t *options, void *data)
{
  PrinterApp &app = *static_cast<PrinterApp *>(data);
  std::string error;
  const std::optional<ServerConfig> config = ReadServerConfig(num_options, options, error);
  if (!config) {
    std::fprintf(stderr, "%s: %s\n", kAppName, error.c_str());
    return nullptr;
  }
  // Only the server keeps printers, a spool and a log; the sub-commands
  // that need a system of their own (drivers) get one with the drivers,
  // spooling nowhere of their own (PAPPL would make a folder and leave it).
  const bool serving = app.subcommand == "server";
  app.statePath = StateFilePath();
  // The context points into app, so the catalog must stay where it is while the drivers are in
  // use.
  app.driverContext.catalog = &app.catalog;
  app.driverContext.ppdFolder = config->spoolDirectory + "/ppd";
  struct stat info;
  // Noted before MakeFolders runs, because afterwards the folder exists either way. The clean-up
  // after a failed listen needs to know.
  const bool spoolExisted = stat(config->spoolDirectory.c_str(), &info) == 0;
  if (serving && !MakeFolders(config->spoolDirectory, error)) {
    std::fprintf(stderr, "%s: %s\n", kAppName, error.c_str());
    return nullptr;
  }
  pappl_system_t *system =
      papplSystemCreate(config->options, "Korvane Printer Application", config->port, "_print,_universal",
                        (serving ? config->spoolDirectory : TempFolder()).c_str(), serving ? config->logFile.c_str() : "-",
                        config->logLevel,
                        config->authService.empty() ? nullptr : config->authService.c_str(), false);
  if (system == nullptr) {
    std::fprintf(stderr, "%s: Cannot create the server: %s\n", kAppName, std::strerror(errno));
    return nullptr;
  }
  // Needed before papplSystemLoadState, which recreates the saved printers through these drivers
  // and callbacks.
  papplSystemSetPrinterDrivers(system, static_cast<int>(app.catalog.table.size()), app.catalog.table.data(),
                               AutoAddModelDriver, SetUpModelPrinter, FillModelDriver, &app.driverContext);
  if (!serving)
    return system;

  // Loopback only unless told otherwise; a port taken by another program
  // stops the server here, not half started.
  if (!config->privateServer) {
    // A null host name asks PAPPL for every address.
    const char *hostname = config->listenHostname == "*" ? nullptr : config->listenHostname.c_str();
    // Cleared so that an older error is not reported as the cause; if the call fails without
    // setting errno, the message falls back to its fixed text.
    errno = 0;
    if (!papplSystemAddListeners(system, hostname)) {
      const int cause = errno;
      const int port = config->port != 0 ? config->port : papplSystemGetHostPort(system);
      std::fprintf(stderr, "%s: Cannot listen on port %d of %s: %s\n", kAppName, port,
                   config->listenHostname.c_str(), cause != 0 ? std::strerror(cause) : "the address is in use");
      papplSystemDelete(system);
      // rmdir removes only an empty folder, so a spool with files in it stays, as do any parents
      // made on the way.
      if (!spoolExisted)
        rmdir(config->spoolDirectory.c_str());  // made for nothing
      return nullptr;
    }
  }
  // Settled before the state is loaded, so that anything asking AdvertisesOverDnsSd while printers
  // are recreated gets the final answer.
  advertises = ListensBeyondLoopback(*config);
  if (!advertises)
    papplLog(system, PAPPL_LOGLEVEL_INFO, "Listening on loopback only: not advertised over DNS-SD.");
  // Not fatal: the server still runs, but its printers would be gone after a restart.
  if (!MakeFolders(FolderOf(app.statePath), error))
    papplLog(system, PAPPL_LOGLEVEL_ERROR, "%s; the printers are not saved.", error.c_str());
  if (!config->serverHostname.empty())
    papplSystemSetHostName(system, config->serverHostname.c_str());
  if (!config->adminGroup.empty())
    papplSystemSetAdminGroup(system, config->adminGroup.c_str());
  papplSystemSetFooterHTML(system, "Korvane Printer Application " KV_APP_VERSION);
  AddDocumentFilters(system);
  // Stored in app first, so that the string handed to AddWebLabels outlives this function.
  app.webLabels = WebLabelsText(app.catalog);
  AddWebLabels(system, app.webLabels);
  papplSystemSetSaveCallback(system, SaveAppState, &app);
  // Comes last, once the drivers, filters and host name are in place for the printers it
  // recreates. The result is not checked, so a first run without a state file starts with no
  // printers.
  papplSystemLoadState(system, app.statePath.c_str());
  return system;
}
