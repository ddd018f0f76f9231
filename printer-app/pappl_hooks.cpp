//
// The few libpappl 1.3.1 functions this program takes the place of: each
// makes the check PAPPL 1.3.1 leaves out, then calls libpappl's own. The
// program exports these names (CMakeLists.txt), so libpappl's own calls of
// them, which go through its procedure linkage table, come here too.
//
// PAPPL offers no hook before the operations it handles itself (its
// operation callback sees only the others), none for the values of the
// default settings, browses DNS-SD without a daemon (later PAPPL versions
// check that themselves), advertises on every interface whatever the
// server listens on, takes web page changes from any machine while no
// password is set, and misreads the groups of a user.
//
#include <grp.h>
#include <pwd.h>

#include <pappl/pappl.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "app_system.h"
#include "job_attributes.h"
#include "pappl_own.h"

namespace {

// Whether a web client must be refused every change: PAPPL's rule is that
// loopback clients are administrators and others need the password or the
// PAM service, but PAPPL 1.3.1 lets anyone change anything from the web
// pages while neither is set (and refuses the same changes over IPP).
bool RemoteWithoutCredentials(pappl_client_t *client)
{
  http_t *http = papplClientGetHTTP(client);
  http_addr_t *address = http != nullptr ? httpGetAddress(http) : nullptr;
  if (address == nullptr || httpAddrFamily(address) == AF_LOCAL || httpAddrLocalhost(address))
    return false;
  pappl_system_t *system = papplClientGetSystem(client);
  char password[256] = "";
  papplSystemGetPassword(system, password, sizeof(password));
  return papplSystemGetAuthService(system) == nullptr && password[0] == '\0';
}

void LogRefusedRemoteChange(pappl_client_t *client)
{
  char peer[256] = "";
  httpAddrString(httpGetAddress(papplClientGetHTTP(client)), peer, sizeof(peer));
  papplLogClient(client, PAPPL_LOGLEVEL_ERROR,
                 "Refused administration from %s: set a password (Security page) or the server's auth-service to "
                 "administer from other machines.",
                 peer);
}

// The user a request's Basic authorization names; "" without one.
std::string BasicAuthUser(pappl_client_t *client)
{
  const char *field = httpGetField(papplClientGetHTTP(client), HTTP_FIELD_AUTHORIZATION);
  if (field == nullptr || std::strncmp(field, "Basic ", 6) != 0)
    return "";
  for (field += 6; *field == ' ' || *field == '\t'; ++field) {
  }
  char decoded[512];
  int length = sizeof(decoded);
  if (httpDecode64_2(decoded, &length, field) == nullptr || length <= 0)
    return "";
  const std::string text(decoded, static_cast<std::size_t>(std::min<int>(length, sizeof(decoded))));
  return text.substr(0, text.find(':'));
}

// The primary group of `user` when the user is a member of `group` (as
// primary group or another); nullopt otherwise.
std::optional<gid_t> PrimaryGroupOfMember(const std::string &user, gid_t group)
{
  passwd entry{};
  passwd *found = nullptr;
  std::vector<char> strings(16384);
  if (getpwnam_r(user.c_str(), &entry, strings.data(), strings.size(), &found) != 0 || found == nullptr)
    return std::nullopt;
  std::vector<gid_t> groups(32);
  int count = static_cast<int>(groups.size());
  while (getgrouplist(user.c_str(), entry.pw_gid, groups.data(), &count) < 0) {
    groups.resize(std::max<std::size_t>(static_cast<std::size_t>(count), groups.size() * 2));
    count = static_cast<int>(groups.size());
  }
  if (std::find(groups.begin(), groups.begin() + count, group) == groups.begin() + count)
    return std::nullopt;
  return entry.pw_gid;
}

}  // namespace

// Whether a client may administer (with `group` the admin group) or print
// (the print group). PAPPL 1.3.1 takes getgrouplist's count of groups for a
// failure ("Unable to lookup groups"), so it admits only users whose
// primary group is the group: every other member is refused. A member is
// passed on with the primary group as the one to check; PAPPL still
// authenticates the user (PAM) and refuses everyone else.
extern "C" http_status_t _papplClientIsAuthorizedForGroup(pappl_client_t *client, bool allow_remote,
                                                          const char *group, gid_t groupid)
{
  using CheckFunction = http_status_t (*)(pappl_client_t *, bool, const char *, gid_t);
  static const auto pappls = PapplsOwn<CheckFunction>("_papplClientIsAuthorizedForGroup");
  if (pappls == nullptr)
    return HTTP_STATUS_SERVER_ERROR;
  if (group != nullptr && groupid != static_cast<gid_t>(-1)) {
    if (const std::string user = BasicAuthUser(client); !user.empty()) {
      if (const std::optional<gid_t> primary = PrimaryGroupOfMember(user, groupid))
        groupid = *primary;
    }
  }
  return pappls(client, allow_remote, group, groupid);
}

// libpappl's handler of every IPP request, and of those to a printer; their
// prototypes are libpappl 1.3.1's (not in its headers).
extern "C" bool _papplClientProcessIPP(pappl_client_t *client);

// Every IPP request, before PAPPL logs it: a PIN is swapped for a reference.
extern "C" bool _papplClientProcessIPP(pappl_client_t *client)
{
  static const auto pappls = PapplsOwn<bool (*)(pappl_client_t *)>("_papplClientProcessIPP");
  HidePin(papplClientGetRequest(client));
  return pappls != nullptr && pappls(client);
}

extern "C" void _papplPrinterProcessIPP(pappl_client_t *client);

// Every IPP request to a printer: jobs and defaults whose values the
// printer does not offer are refused here (PAPPL then discards the
// document and sends the answer); a PIN is moved where PAPPL keeps it.
extern "C" void _papplPrinterProcessIPP(pappl_client_t *client)
{
  static const auto pappls = PapplsOwn<void (*)(pappl_client_t *)>("_papplPrinterProcessIPP");
  if (CheckIppRequest(client))
    return;
  if (pappls != nullptr)
    pappls(client);
  else
    papplClientRespondIPP(client, IPP_STATUS_ERROR_INTERNAL, "The printer cannot answer.");
}

// Every change of a printer's defaults, over IPP and from the web page's
// form: a vendor value outside what the printer offers is refused (IPP
// answers client-error-attributes-or-values-not-supported, the page "Bad
// printer defaults."), so it is never stored nor saved.
extern "C" bool papplPrinterSetDriverDefaults(pappl_printer_t *printer, pappl_pr_driver_data_t *data,
                                              int num_vendor, cups_option_t *vendor)
{
  using SetFunction = bool (*)(pappl_printer_t *, pappl_pr_driver_data_t *, int, cups_option_t *);
  static const auto pappls = PapplsOwn<SetFunction>("papplPrinterSetDriverDefaults");
  if (const std::optional<std::string> why = RefusedVendorDefaults(printer, num_vendor, vendor)) {
    papplLogPrinter(printer, PAPPL_LOGLEVEL_ERROR, "The defaults are not changed: %s", why->c_str());
    return false;
  }
  return pappls != nullptr && pappls(printer, data, num_vendor, vendor);
}

// libpappl's DNS-SD registration of the system and of each printer (when
// the server starts, a printer is added or changed, a name collides). PAPPL
// 1.3.1 registers on every interface, so while the server listens on
// loopback only nothing is registered: LAN clients would be shown printers
// they cannot reach. The names are kept, and advertised once the server
// listens beyond loopback.
extern "C" bool _papplSystemRegisterDNSSDNoLock(pappl_system_t *system);
extern "C" bool _papplSystemRegisterDNSSDNoLock(pappl_system_t *system)
{
  static const auto pappls = PapplsOwn<bool (*)(pappl_system_t *)>("_papplSystemRegisterDNSSDNoLock");
  return AdvertisesOverDnsSd() && pappls != nullptr && pappls(system);
}

extern "C" bool _papplPrinterRegisterDNSSDNoLock(pappl_printer_t *printer);
extern "C" bool _papplPrinterRegisterDNSSDNoLock(pappl_printer_t *printer)
{
  static const auto pappls = PapplsOwn<bool (*)(pappl_printer_t *)>("_papplPrinterRegisterDNSSDNoLock");
  return AdvertisesOverDnsSd() && pappls != nullptr && pappls(printer);
}

// The web pages of the administration (printer defaults, media, printers
// added and deleted, the system's settings, security, logs, jobs): from
// another machine, without a password or PAM service, forbidden.
extern "C" bool papplClientHTMLAuthorize(pappl_client_t *client)
{
  static const auto pappls = PapplsOwn<bool (*)(pappl_client_t *)>("papplClientHTMLAuthorize");
  if (RemoteWithoutCredentials(client)) {
    LogRefusedRemoteChange(client);
    papplClientRespond(client, HTTP_STATUS_FORBIDDEN, nullptr, nullptr, 0, 0);
    return false;
  }
  return pappls != nullptr && pappls(client);
}

// Every form a web page sends, among them those of pages PAPPL 1.3.1 does
// not guard (a printer's page: pause, hold new jobs, identify, test page):
// from another machine, without a password or PAM service, not valid, so
// nothing is done.
extern "C" bool papplClientIsValidForm(pappl_client_t *client, int num_form, cups_option_t *form)
{
  static const auto pappls = PapplsOwn<bool (*)(pappl_client_t *, int, cups_option_t *)>("papplClientIsValidForm");
  if (RemoteWithoutCredentials(client)) {
    LogRefusedRemoteChange(client);
    return false;
  }
  return pappls != nullptr && pappls(client, num_form, form);
}

// Every device listing (the `devices` and `autoadd` sub-commands, the web
// page that adds a printer, the IPP device search): without a DNS-SD
// daemon, listed without browsing DNS-SD.
extern "C" bool papplDeviceList(pappl_devtype_t types, pappl_device_cb_t cb, void *data, pappl_deverror_cb_t err_cb,
                                void *err_data)
{
  using ListFunction = bool (*)(pappl_devtype_t, pappl_device_cb_t, void *, pappl_deverror_cb_t, void *);
  static const auto pappls = PapplsOwn<ListFunction>("papplDeviceList");
  if (pappls == nullptr)
    return false;
  if ((types & PAPPL_DEVTYPE_DNS_SD) != 0 && !DnsSdAnswers()) {
    types &= ~static_cast<pappl_devtype_t>(PAPPL_DEVTYPE_DNS_SD);
    if (err_cb != nullptr)
      err_cb("DNS-SD is not running here: network printers are not searched for.", err_data);
  }
  return pappls(types, cb, data, err_cb, err_data);
}

// The web page's password: PAPPL 1.3.1 hashes a login with the whole stored
// hash as its salt, so any password matched. The stored hash's nonce is cut
// at its '~', as the hash was made; saved passwords keep working.
extern "C" char *papplSystemHashPassword(pappl_system_t *system, const char *salt, const char *password,
                                         char *buffer, size_t bufsize)
{
  using HashFunction = char *(*)(pappl_system_t *, const char *, const char *, char *, size_t);
  static const auto pappls = PapplsOwn<HashFunction>("papplSystemHashPassword");
  if (pappls == nullptr)
    return nullptr;
  std::string nonce;
  if (salt != nullptr) {
    if (const char *tilde = std::strchr(salt, '~'); tilde != nullptr) {
      nonce.assign(salt, tilde);
      nonce += ":~";
      salt = nonce.c_str();
    }
  }
  return pappls(system, salt, password, buffer, bufsize);
}

// A browser in a language PAPPL 1.3.1 has no strings for gets the English
// words, not the attribute names.
extern "C" pappl_loc_t *papplClientGetLoc(pappl_client_t *client)
{
  static const auto pappls = PapplsOwn<pappl_loc_t *(*)(pappl_client_t *)>("papplClientGetLoc");
  pappl_loc_t *loc = pappls != nullptr ? pappls(client) : nullptr;
  return loc != nullptr ? loc : papplSystemFindLoc(papplClientGetSystem(client), "en");
}
