//
// One whole run of the settings tool, callable in-process.
//
#pragma once

// Runs kvprintconf on the argument vector (argv[0] the program path): the
// model from the program name, the capability file, the rc file, then the
// usage text or the switch/value pairs and the rc rewrite. Returns the exit
// status: 0, or the code of the first failure after its message. Works on a
// settings record of its own, so it can run any number of times in one
// process.
int RunPrintConf(int argc, char **argv);
