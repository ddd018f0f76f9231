//
// One whole run of the settings tool, callable in-process.
//
#pragma once

// Runs kvprintconf on the argument vector (argv[0] the program path): the
// model from the program name, the capability file, the rc file, then the
// usage text or the switch/value pairs and the rc rewrite. Returns the exit
// status: 0, or the code of the first failure after its message. Works on the
// process-wide g_rcInfo, which a caller running it more than once resets with
// RestoreCompiledInSettings() in between.
int RunPrintConf(int argc, char **argv);
