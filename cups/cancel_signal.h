//
// SIGTERM, the spooler's cancel: recorded by the handler, seen by every wait
// of the CUPS filter through a descriptor that becomes readable.
//
#pragma once

// Installs the handler (without SA_RESTART) and the wake-up pipe; false when
// the pipe cannot be made.
bool InstallCancelHandler();
bool CancelRequested();
// Readable from the cancel on, for ever: a poll that includes it returns at
// once after a SIGTERM, even one that came just before the poll started.
int CancelWakeFd();
