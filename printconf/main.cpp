//
// kvprintconf (placeholder until the settings tool lands).
//
#include "kvfiletool.h"

int main()
{
  return 1;
}
