//
// One job at a time on each printer, and each job once. PAPPL 1.3.1 starts
// a job's thread before the thread marks the job processing (its check for
// work reads printer->processing_job unlocked, the new thread sets it later),
// so two checks close together - two Print-Job requests ending at once, a
// job ending as another arrives - start a second thread: for the same job
// (two CUPS filters for one job, its data freed twice) or for the printer's
// next job (two streams written into the one device at once). A streamed
// raster job is open to the same: PAPPL's busy check and a starting job's
// thread cross.
//
// This program takes the place of libpappl's two job entry points (they are
// exported, and libpappl reaches them through its own tables, as
// pappl_hooks.cpp explains): a thread that finds its job taken returns at
// once, one that finds its printer busy waits for the job before it.
//
#include <pappl/pappl.h>

#include <condition_variable>
#include <mutex>
#include <set>

#include "pappl_own.h"

namespace {

using ProcessJob = void *(*)(pappl_job_t *);
using ProcessRaster = void (*)(pappl_job_t *, pappl_client_t *);

std::mutex gLock;
std::condition_variable gPrinterFree;
std::set<pappl_job_t *> gTaken;         // jobs a thread runs or waits to run
std::set<pappl_printer_t *> gRunning;   // printers with a job under way

// The job for this thread, once its printer is free; false when another
// thread has taken the job already.
bool TakeJob(pappl_job_t *job)
{
  pappl_printer_t *printer = papplJobGetPrinter(job);
  std::unique_lock lock(gLock);
  if (!gTaken.insert(job).second) {
    lock.unlock();
    papplLogJob(job, PAPPL_LOGLEVEL_DEBUG, "A second thread for the job ends: the job runs already.");
    return false;
  }
  if (gRunning.contains(printer)) {
    lock.unlock();
    papplLogJob(job, PAPPL_LOGLEVEL_DEBUG, "Waiting for the printer's job before this one.");
    lock.lock();
    gPrinterFree.wait(lock, [printer] { return !gRunning.contains(printer); });
  }
  gRunning.insert(printer);
  return true;
}

void ReleaseJob(pappl_job_t *job)
{
  {
    std::lock_guard lock(gLock);
    gRunning.erase(papplJobGetPrinter(job));
    gTaken.erase(job);
  }
  gPrinterFree.notify_all();
}

}  // namespace

// The thread of a spooled job (PAPPL's check for work starts it).
extern "C" void *_papplJobProcess(pappl_job_t *job);
extern "C" void *_papplJobProcess(pappl_job_t *job)
{
  static const ProcessJob own = PapplsOwn<ProcessJob>("_papplJobProcess");
  // A streamed raster job has no file: its client's thread prints it, and a
  // thread started for it meanwhile has nothing to do.
  if (own == nullptr || papplJobGetFilename(job) == nullptr || !TakeJob(job))
    return nullptr;
  void *result = nullptr;
  // It may have been cancelled while it waited for the printer.
  if (papplJobGetState(job) == IPP_JSTATE_PENDING)
    result = own(job);
  ReleaseJob(job);
  return result;
}

// A streamed PWG or Apple raster job, on its client's thread.
extern "C" void _papplJobProcessRaster(pappl_job_t *job, pappl_client_t *client);
extern "C" void _papplJobProcessRaster(pappl_job_t *job, pappl_client_t *client)
{
  static const ProcessRaster own = PapplsOwn<ProcessRaster>("_papplJobProcessRaster");
  if (own == nullptr || !TakeJob(job))
    return;
  own(job, client);
  ReleaseJob(job);
}
