//
// libpappl's own definition of a function this program takes the place of
// (pappl_hooks.cpp, job_threads.cpp): the next definition of the name after
// the program's, libpappl's; null if this libpappl has none.
//
#pragma once

#include <dlfcn.h>

template <typename Function>
Function PapplsOwn(const char *name)
{
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}
