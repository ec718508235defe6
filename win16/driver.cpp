// The installable-driver functions of USER: a driver is loaded and sent the messages the
// multimedia system sends, in the same order; DefDriverProc answers what a driver leaves to it.
//
// Results for bad arguments: OpenDriver of a missing file, of a library without DRIVERPROC, or
// one that refuses DRV_LOAD or DRV_OPEN: 0. CloseDriver, SendDriverMessage and
// GetDriverModuleHandle of a bad handle: 0.
#include <cstring>
#include <string>

#include "win16/host.h"
#include "win16/internal.h"
#include "win16/user.h"

namespace win16 {
namespace {

struct Driver {
    HINSTANCE module = 0;
    DRIVERPROC_T proc = nullptr;
    DWORD_PTR id = 0;
    std::string openString;
};

HandleTable<Driver> drivers(0x5006, 8, 256);

int opensOf(HINSTANCE module) {
    int n = 0;
    drivers.forEach([&](UINT, Driver& d) { n += d.module == module; });
    return n;
}

std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t"), e = s.find_last_not_of(" \t");
    return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

} // namespace

void resetDrivers() { drivers.clear(); }

} // namespace win16

using namespace win16;

extern "C" {

HDRVR WINAPI OpenDriver(LPCSTR szDriverName, LPCSTR szSectionName, LPARAM lParam2) {
    if (!szDriverName || !*szDriverName) return 0;
    // The driver's line in SYSTEM.INI: "name=file.drv rest", else the name is the file.
    char line[260];
    std::string file = szDriverName, rest;
    if (GetPrivateProfileString(szSectionName ? szSectionName : "drivers", szDriverName, "", line, sizeof line,
                                "system.ini") > 0) {
        std::string l = trim(line);
        size_t space = l.find_first_of(" \t");
        file = l.substr(0, space);
        rest = space == std::string::npos ? "" : trim(l.substr(space));
    }
    HINSTANCE hinst = LoadLibrary(file.c_str());
    if (hinst < 32) return 0;
    auto proc = reinterpret_cast<DRIVERPROC_T>(moduleProc(hinst, "DRIVERPROC"));
    if (!proc) {
        FreeLibrary(hinst);
        setLoadError("'" + file + "' exports no DRIVERPROC");
        return 0;
    }
    bool first = opensOf(hinst) == 0;
    auto d = std::make_unique<Driver>();
    d->module = hinst;
    d->proc = proc;
    d->openString = rest;
    Driver* driver = d.get();
    HDRVR h = drivers.add(std::move(d));
    if (!h) {
        FreeLibrary(hinst);
        return 0;
    }
    if (first) {
        if (proc(0, h, DRV_LOAD, 0, 0) == 0) {
            drivers.remove(h);
            FreeLibrary(hinst);
            setLoadError("'" + file + "' refused to load");
            return 0;
        }
        proc(0, h, DRV_ENABLE, 0, 0);
    }
    LRESULT id = proc(0, h, DRV_OPEN, reinterpret_cast<LPARAM>(driver->openString.c_str()), lParam2);
    if (id == 0) {
        drivers.remove(h);
        if (first) {
            proc(0, h, DRV_DISABLE, 0, 0);
            proc(0, h, DRV_FREE, 0, 0);
        }
        FreeLibrary(hinst);
        setLoadError("'" + file + "' refused to open");
        return 0;
    }
    driver->id = DWORD_PTR(id);
    return h;
}

LRESULT WINAPI CloseDriver(HDRVR hdrvr, LPARAM lParam1, LPARAM lParam2) {
    Driver* d = drivers.get(hdrvr);
    if (!d) return 0;
    Driver copy = *d;
    LRESULT r = copy.proc(copy.id, hdrvr, DRV_CLOSE, lParam1, lParam2);
    drivers.remove(hdrvr);
    if (opensOf(copy.module) == 0) {
        copy.proc(0, hdrvr, DRV_DISABLE, 0, 0);
        copy.proc(0, hdrvr, DRV_FREE, 0, 0);
    }
    FreeLibrary(copy.module);
    return r;
}

LRESULT WINAPI SendDriverMessage(HDRVR hdrvr, UINT msg, LPARAM lParam1, LPARAM lParam2) {
    Driver* d = drivers.get(hdrvr);
    return d ? d->proc(d->id, hdrvr, msg, lParam1, lParam2) : 0;
}

HINSTANCE WINAPI GetDriverModuleHandle(HDRVR hdrvr) {
    Driver* d = drivers.get(hdrvr);
    return d ? d->module : 0;
}

LRESULT WINAPI DefDriverProc(DWORD_PTR, HDRVR, UINT msg, LPARAM, LPARAM) {
    switch (msg) {
    case DRV_LOAD:
    case DRV_FREE:
    case DRV_ENABLE:
    case DRV_DISABLE:
    case DRV_OPEN:
    case DRV_CLOSE: return 1;
    case DRV_INSTALL:
    case DRV_REMOVE: return DRVCNF_OK;
    default: return 0;
    }
}

} // extern "C"
