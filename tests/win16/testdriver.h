// What the test driver reports and the private messages it answers.
#pragma once
#include "win16/user.h"

constexpr UINT kStartupMsg = 0x7FFF;           // posted by its start-up, wParam the instance
constexpr UINT kWepMsg = 0x7FFE;               // posted by WEP
constexpr UINT kCallbackMsg = DRV_USER + 0x300;   // lParam1 → VIDEO_STREAM_INIT_PARMS
constexpr UINT kTypeMsg = DRV_USER + 0x301;       // the instance's channel type

// The capture side (testcapture.cpp), for the VIDEO_IN channel.
DWORD captureStart(HINSTANCE hinst);   // 0 or the error for the open
void captureStop();
LRESULT captureMessage(UINT msg, LPARAM lParam1, LPARAM lParam2);
