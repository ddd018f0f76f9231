//
// korvane-printer-app: the printer application of the driver, an IPP
// Everywhere server with one driver per model under the model root, and
// PAPPL's sub-commands to run and drive it.
//
#include <pappl/pappl.h>

#include <string>

#include "app_system.h"
#include "leak_checked.h"
#include "model_driver.h"

namespace {

// The sub-command, which PAPPL's main loop takes as the first argument
// (without one it submits the files named).
std::string SubcommandOf(int argc, char *argv[])
{
  return argc > 1 && argv[1][0] != '-' ? argv[1] : "";
}

// PAPPL's main loop hands its own data to these; the system's get the
// driver context directly (app_system.cpp).
bool MainloopDriver(pappl_system_t *system, const char *driver_name, const char *device_uri, const char *device_id,
                    pappl_pr_driver_data_t *driver_data, ipp_t **driver_attrs, void *data)
{
  return FillModelDriver(system, driver_name, device_uri, device_id, driver_data, driver_attrs,
                         &static_cast<PrinterApp *>(data)->driverContext);
}

const char *MainloopAutoAdd(const char *device_info, const char *device_uri, const char *device_id, void *data)
{
  return AutoAddModelDriver(device_info, device_uri, device_id, &static_cast<PrinterApp *>(data)->driverContext);
}

}  // namespace

// libpappl 1.3.1 keeps what its main loop, sub-commands and system set-up
// allocate (their options, the footer HTML, ...) until the process ends:
// the library's own, not this program's. The sanitizer builds say so, with
// stacks unwound through libpappl (built without frame pointers), so that
// the leak check still guards what this program allocates itself.
#ifdef KV_LEAK_CHECKED
extern "C" const char *__lsan_default_suppressions()  // NOLINT(bugprone-reserved-identifier): the sanitizer's hook
{
  return "leak:libpappl.so\n";
}
extern "C" const char *__asan_default_options()  // NOLINT(bugprone-reserved-identifier): the sanitizer's hook
{
  return "fast_unwind_on_malloc=0";
}
#endif

int main(int argc, char *argv[])
{
  static PrinterApp app;
  app.catalog = FindModelDrivers();
  app.driverContext.catalog = &app.catalog;
  app.subcommand = SubcommandOf(argc, argv);
  return papplMainloop(argc, argv, KV_APP_VERSION, nullptr, static_cast<int>(app.catalog.table.size()),
                       app.catalog.table.data(), MainloopAutoAdd, MainloopDriver, nullptr, nullptr,
                       CreateAppSystem, nullptr, &app);
}
