// A small capture driver for the stand-in's tests. It reports every call the system makes into
// it as a message posted to the application's task (which outlives the driver): the message
// number, wParam the driver handle, lParam the driver identifier. Start-up is reported as
// kStartupMsg with the instance handle, WEP as kWepMsg. SYSTEM.INI's [testdrv.drv] can make it
// fail its start-up (FailStartup=1), DRV_LOAD (RefuseLoad=1) or DRV_OPEN (RefuseOpen=1, error 19;
// RefuseExternal=1, error 1 for VIDEO_EXTERNALIN), and make VIDEO_IN capture (Capture=1).
#include "tests/win16/testdriver.h"

#include "win16/kernel.h"
#include "win16/mmsystem.h"
#include "win16/resource.h"
#include "win16/user.h"
#include "win16/vfw.h"

namespace {

HINSTANCE hInstance;

struct Instance {
    DWORD type;
    DWORD flags;
};

int setting(const char* key) { return int(GetPrivateProfileInt("testdrv.drv", key, 0, "system.ini")); }

constexpr STRINGRESOURCE kStrings[] = {
    {1, "A configuration or hardware problem has occurred."},
    {16, "Test Driver"},
    {32, "Switch %d is %s"},
};

constexpr VERSIONSTRING kVersionStrings[] = {
    {"FileDescription", "Test Capture Driver"},
    {"InternalName", "testdrv.drv"},
};

constexpr VERSIONRESOURCE kVersion = {
    {VS_FFI_SIGNATURE, VS_FFI_STRUCVERSION, 0x00010002, 0x00030004, 0x00010000, 0x00000000, VS_FFI_FILEFLAGSMASK, 0,
     VOS_DOS_WINDOWS16, VFT_DRV, VFT2_DRV_INSTALLABLE, 0, 0},
    "04090000",
    kVersionStrings,
    2,
    0x0409,
    0x04E4,
};

constexpr CONTROLRESOURCE kControls[] = {
    {WC_BUTTON, "OK", IDOK, BS_DEFPUSHBUTTON | WS_TABSTOP, 10, 10, 40, 14},
};
constexpr DIALOGRESOURCE kDialogs[] = {
    {100, DS_MODALFRAME | WS_POPUP | WS_CAPTION, 10, 10, 100, 50, "Test", "MS Sans Serif", 8, kControls, 1},
};

} // namespace

WIN16_RESOURCES = {
    "TESTDRV", "MSVIDEO: Test Capture Driver", kStrings, 3, kDialogs, 1, &kVersion,
};

extern "C" {

WIN16_EXPORT int LibMain(HINSTANCE hinst, WORD, WORD, LPSTR) {
    hInstance = hinst;
    PostAppMessage(GetCurrentTask(), kStartupMsg, hinst, 0);
    return setting("FailStartup") ? 0 : 1;
}

WIN16_EXPORT int WEP(int) {
    PostAppMessage(GetCurrentTask(), kWepMsg, hInstance, 0);
    return 1;
}

WIN16_EXPORT LRESULT DRIVERPROC(DWORD_PTR dwDriverID, HDRVR hDriver, UINT uMsg, LPARAM lParam1, LPARAM lParam2) {
    PostAppMessage(GetCurrentTask(), uMsg, hDriver, LPARAM(dwDriverID));
    switch (uMsg) {
    case DRV_LOAD: return setting("RefuseLoad") ? 0 : 1;
    case DRV_ENABLE:
    case DRV_DISABLE:
    case DRV_FREE: return 1;
    case DRV_OPEN: {
        auto* p = reinterpret_cast<VIDEO_OPEN_PARMS*>(lParam2);
        if (!p) return 1;
        if (p->fccType != OPEN_TYPE_VCAP) return 0;
        p->dwError = DV_ERR_OK;
        if (setting("RefuseOpen") || ((p->dwFlags & 0x0F) == VIDEO_EXTERNALIN && setting("RefuseExternal"))) {
            p->dwError = setting("RefuseOpen") ? DV_ERR_ALLOCATED : DV_ERR_NONSPECIFIC;
            return 0;
        }
        if ((p->dwFlags & 0x0F) == VIDEO_IN && setting("Capture")) {
            p->dwError = captureStart(hInstance);
            if (p->dwError) {
                captureStop();
                return 0;
            }
        }
        HLOCAL h = LocalAlloc(LPTR, sizeof(Instance));
        auto* inst = static_cast<Instance*>(LocalLock(h));
        if (!inst) return 0;
        inst->type = p->dwFlags & 0x0F;
        inst->flags = p->dwFlags;
        return LRESULT(inst);
    }
    case DRV_CLOSE:
        if (dwDriverID > 1) {
            if (reinterpret_cast<Instance*>(dwDriverID)->type == VIDEO_IN) captureStop();
            LocalFree(LocalHandle(reinterpret_cast<void*>(dwDriverID)));
        }
        return 1;
    case DVM_GETERRORTEXT: {
        auto* p = reinterpret_cast<VIDEO_GETERRORTEXT_PARMS*>(lParam1);
        return p && LoadString(hInstance, UINT(p->dwError), p->lpText, int(p->dwLength)) ? DV_ERR_OK : DV_ERR_PARAM1;
    }
    case kCallbackMsg: {
        // Calls the application back as a stream does, with lParam2 as the first value.
        auto* p = reinterpret_cast<VIDEO_STREAM_INIT_PARMS*>(lParam1);
        return DriverCallback(p->dwCallback, HIWORD(p->dwFlags), LOWORD(p->hVideo), MM_DRVM_DATA, p->dwCallbackInst,
                              DWORD_PTR(lParam2), 0x1234);
    }
    case DVM_FORMAT:
    case DVM_PALETTE:
    case DVM_FRAME:
        return dwDriverID > 1 && reinterpret_cast<Instance*>(dwDriverID)->type == VIDEO_IN && setting("Capture")
                   ? captureMessage(uMsg, lParam1, lParam2)
                   : DV_ERR_NOTSUPPORTED;
    case kTypeMsg: return dwDriverID > 1 ? LRESULT(reinterpret_cast<Instance*>(dwDriverID)->type) : -1;
    default:
        if (uMsg >= DVM_STREAM_MSG_START && uMsg <= DVM_STREAM_MSG_END)
            return dwDriverID > 1 && reinterpret_cast<Instance*>(dwDriverID)->type == VIDEO_IN && setting("Capture")
                       ? captureMessage(uMsg, lParam1, lParam2)
                       : DV_ERR_NOTSUPPORTED;
        return DefDriverProc(dwDriverID, hDriver, uMsg, lParam1, lParam2);
    }
}

} // extern "C"
