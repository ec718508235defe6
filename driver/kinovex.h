// The driver's entry point and channels.
#pragma once
#include <cstdint>

#include "win16/kernel.h"
#include "win16/mmsystem.h"
#include "win16/resource.h"
#include "win16/user.h"
#include "win16/vfw.h"

// The library's start-up, run once when it is loaded.
extern "C" WIN16_EXPORT int LibMain(HINSTANCE hInstance, WORD wDataSeg, WORD cbHeapSize, LPSTR lpszCmdLine);

extern "C" WIN16_EXPORT LRESULT DRIVERPROC(DWORD_PTR dwDriverID, HDRVR hDriver, UINT msg, LPARAM lParam1, LPARAM lParam2);
extern "C" WIN16_EXPORT int WEP(int code);
