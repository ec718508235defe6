// KERNEL's modules: libraries are host shared objects, loaded once and counted by use; their
// start-up (LibMain) runs at the first load and WEP at the last free. Their resources are the
// data they export as Win16Resources.
//
// Results for bad arguments: LoadLibrary of a missing file 2, of a file that is no shared object
// 11, of one whose start-up fails 20; FreeLibrary of a bad handle does nothing; GetProcAddress,
// GetModuleFileName, GetModuleUsage of a bad handle 0.
#include <dlfcn.h>

#include <cstring>
#include <filesystem>

#include "win16/host.h"
#include "win16/internal.h"
#include "win16/resource.h"
#include "win16/user.h"

namespace fs = std::filesystem;

namespace win16 {

struct Module {
    std::string path;    // host path, made canonical
    std::string name;    // module name
    void* handle = nullptr;
    int usage = 0;
    const MODULERESOURCES* resources = nullptr;
    std::vector<uint8_t> version;
};

namespace {

HandleTable<Module> modules(0x6006, 8, 256);
std::string loadError;

typedef int (*LIBMAIN)(HINSTANCE, WORD, WORD, LPSTR);
typedef int (*WEPPROC)(int);

// The version block of a module, laid out as 16-bit Windows lays out VERSIONINFO: blocks of
// (length, value length, key, padding to 4, value, padding to 4, children).
class BlockWriter {
public:
    std::vector<uint8_t> out;
    size_t begin(const char* key, const void* value, size_t valueLength, size_t valueBytes) {
        align();
        size_t at = out.size();
        put16(0);
        put16(uint16_t(valueLength));
        out.insert(out.end(), key, key + std::strlen(key) + 1);
        align();
        auto v = static_cast<const uint8_t*>(value);
        if (valueBytes) out.insert(out.end(), v, v + valueBytes);
        return at;
    }
    void end(size_t at) {
        size_t length = out.size() - at;
        out[at] = uint8_t(length);
        out[at + 1] = uint8_t(length >> 8);
    }
    void align() {
        while (out.size() % 4) out.push_back(0);
    }

private:
    void put16(uint16_t v) {
        out.push_back(uint8_t(v));
        out.push_back(uint8_t(v >> 8));
    }
};

std::vector<uint8_t> layOut(const VERSIONRESOURCE& v) {
    BlockWriter w;
    size_t root = w.begin("VS_VERSION_INFO", &v.fixed, sizeof v.fixed, sizeof v.fixed);
    if (v.stringBlock) {
        size_t sfi = w.begin("StringFileInfo", nullptr, 0, 0);
        size_t table = w.begin(v.stringBlock, nullptr, 0, 0);
        for (UINT i = 0; i < v.stringCount; ++i) {
            const char* value = v.strings[i].value ? v.strings[i].value : "";
            size_t s = w.begin(v.strings[i].key, value, std::strlen(value) + 1, std::strlen(value) + 1);
            w.end(s);
        }
        w.end(table);
        w.end(sfi);
    }
    size_t vfi = w.begin("VarFileInfo", nullptr, 0, 0);
    uint8_t translation[4] = {uint8_t(v.language), uint8_t(v.language >> 8), uint8_t(v.codePage),
                              uint8_t(v.codePage >> 8)};
    size_t t = w.begin("Translation", translation, 4, 4);
    w.end(t);
    w.end(vfi);
    w.end(root);
    return w.out;
}

std::string canonical(const std::string& p) {
    std::error_code ec;
    auto c = fs::canonical(p, ec);
    return ec ? p : c.string();
}

// The host file a library name names: as given, else in the Windows directory or its SYSTEM.
std::string findLibrary(const char* name) {
    std::error_code ec;
    std::string p = hostFile(name);
    if (!p.empty() && fs::is_regular_file(p, ec)) return canonical(p);
    std::string dir = windowsDirectory();
    for (const std::string& d : {dir, dir + "/SYSTEM", dir + "/system"}) {
        p = hostFile(fs::path(name).filename().string().c_str(), d);
        if (fs::is_regular_file(p, ec)) return canonical(p);
    }
    return "";
}

} // namespace

bool isModuleInstance(HINSTANCE h) { return modules.get(h) != nullptr; }

void* moduleProc(HINSTANCE hinst, const char* name) {
    Module* m = modules.get(hinst);
    return m && name ? dlsym(m->handle, name) : nullptr;
}

std::vector<uint8_t> versionBlockOf(const std::string& hostPath) {
    std::string path = canonical(hostPath);
    std::vector<uint8_t> block;
    bool found = false;
    modules.forEach([&](UINT, Module& m) {
        if (!found && m.path == path) {
            block = m.version;
            found = true;
        }
    });
    if (found) return block;
    // A file not loaded: look at its resources without starting it.
    std::error_code ec;
    if (path.empty() || !fs::is_regular_file(path, ec)) return block;
    void* h = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (!h) return block;
    auto* r = static_cast<const MODULERESOURCES*>(dlsym(h, WIN16_RESOURCES_SYMBOL));
    if (r && r->version) block = layOut(*r->version);
    dlclose(h);
    return block;
}

void resetModules() {
    modules.forEach([](UINT, Module& m) { dlclose(m.handle); });
    modules.clear();
}

std::string moduleHostPath(HINSTANCE hinst) {
    Module* m = modules.get(hinst);
    return m ? m->path : "";
}

int moduleCount() {
    int n = 0;
    modules.forEach([&](UINT, Module&) { ++n; });
    return n;
}

const std::string& lastLoadError() { return loadError; }
void setLoadError(std::string text) { loadError = std::move(text); }

} // namespace win16

using namespace win16;

extern "C" {

HINSTANCE WINAPI LoadLibrary(LPCSTR lpszLibFileName) {
    std::string path = lpszLibFileName ? findLibrary(lpszLibFileName) : "";
    if (path.empty()) {
        loadError = std::string("cannot find '") + (lpszLibFileName ? lpszLibFileName : "") + "'";
        return 2;
    }
    HINSTANCE found = 0;
    modules.forEach([&](UINT h, Module& m) {
        if (!found && m.path == path) found = h;
    });
    if (found) {
        ++modules.get(found)->usage;
        return found;
    }
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* e = dlerror();
        loadError = e ? e : "cannot load '" + path + "'";
        return 11;
    }
    auto m = std::make_unique<Module>();
    m->path = path;
    m->handle = handle;
    m->usage = 1;
    m->resources = static_cast<const MODULERESOURCES*>(dlsym(handle, WIN16_RESOURCES_SYMBOL));
    if (m->resources && m->resources->moduleName) m->name = m->resources->moduleName;
    else m->name = fs::path(path).stem().string();
    if (m->resources && m->resources->version) m->version = layOut(*m->resources->version);
    HINSTANCE hinst = modules.add(std::move(m));
    if (!hinst) {
        dlclose(handle);
        loadError = "too many modules";
        return 8;
    }
    LocalInit(hinst, 0, 0);
    if (auto libMain = reinterpret_cast<LIBMAIN>(dlsym(handle, "LibMain"))) {
        char cmdLine[1] = {0};
        if (libMain(hinst, hinst, 0x1000, cmdLine) == 0) {
            modules.remove(hinst);
            dlclose(handle);
            loadError = "the start-up of '" + path + "' failed";
            return 20;
        }
    }
    loadError.clear();
    return hinst;
}

void WINAPI FreeLibrary(HINSTANCE hinst) {
    Module* m = modules.get(hinst);
    if (!m || --m->usage > 0) return;
    if (auto wep = reinterpret_cast<WEPPROC>(dlsym(m->handle, "WEP"))) wep(WEP_FREE_DLL);
    void* handle = m->handle;
    modules.remove(hinst);
    dlclose(handle);
}

FARPROC WINAPI GetProcAddress(HINSTANCE hinst, LPCSTR lpszProcName) {
    return reinterpret_cast<FARPROC>(moduleProc(hinst, lpszProcName));
}

HMODULE WINAPI GetModuleHandle(LPCSTR lpszModuleName) {
    if (!lpszModuleName) return 0;
    std::string want = fs::path(lpszModuleName).stem().string();
    HMODULE found = 0;
    modules.forEach([&](UINT h, Module& m) {
        if (!found && (sameText(m.name, lpszModuleName) || sameText(fs::path(m.path).stem().string(), want))) found = h;
    });
    return found;
}

int WINAPI GetModuleUsage(HINSTANCE hinst) {
    Module* m = modules.get(hinst);
    return m ? m->usage : 0;
}

int WINAPI GetModuleFileName(HINSTANCE hinst, LPSTR lpszFilename, int cbFileName) {
    Module* m = modules.get(hinst);
    if (!m || !lpszFilename || cbFileName <= 0) return 0;
    std::string dos = dosPath(m->path);
    size_t n = std::min(dos.size(), size_t(cbFileName - 1));
    std::memcpy(lpszFilename, dos.data(), n);
    lpszFilename[n] = '\0';
    return int(n);
}

const MODULERESOURCES* Win16ModuleResources(HINSTANCE hinst) {
    Module* m = modules.get(hinst);
    return m ? m->resources : nullptr;
}

const DIALOGRESOURCE* Win16FindDialog(HINSTANCE hinst, LPCSTR lpszTemplate) {
    const MODULERESOURCES* r = Win16ModuleResources(hinst);
    if (!r || !lpszTemplate || !IS_INTRESOURCE(lpszTemplate)) return nullptr;
    UINT id = LOWORD(lpszTemplate);
    for (UINT i = 0; i < r->dialogCount; ++i)
        if (r->dialogs[i].id == id) return &r->dialogs[i];
    return nullptr;
}

} // extern "C"
