// A library that is no driver: it exports no DRIVERPROC.
#include "win16/kernel.h"

extern "C" int LibMain(HINSTANCE, WORD, WORD, LPSTR) { return 1; }
