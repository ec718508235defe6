// KERNEL's modules: libraries are host shared objects, loaded once and counted by use; their
// start-up (LibMain) runs at the first load and WEP at the last free. Their resources are the
// data they export as Win16Resources.
//
// Results for bad arguments: LoadLibrary of a missing file 2, of a file that is no shared object
// or a damaged one 11, of one whose start-up fails 20; FreeLibrary of a bad handle does nothing; GetProcAddress,
// GetModuleFileName, GetModuleUsage of a bad handle 0.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <elf.h>
#include <link.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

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


// Whether a file is a shared object this process can load, judged from its headers before the
// host's loader maps it: the loader trusts them, so a cut or damaged file would crash it. The
// ELF header, every program header and loadable segment, and the dynamic table's addresses and
// sizes must lie inside the file and its segments. False with the reason.
bool loadableObject(const std::string& path, std::string& why) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), {});
    if (!in.eof() && in.fail()) {
        why = "cannot read it";
        return false;
    }
    const uint64_t size = file.size();
    ElfW(Ehdr) eh;
    if (size < sizeof eh || std::memcmp(file.data(), ELFMAG, SELFMAG) != 0) {
        why = "it is not a shared object";
        return false;
    }
    std::memcpy(&eh, file.data(), sizeof eh);
    static const uint16_t kMachine = [] {
        ElfW(Ehdr) self{};
        std::ifstream me("/proc/self/exe", std::ios::binary);
        me.read(reinterpret_cast<char*>(&self), sizeof self);
        return me ? self.e_machine : uint16_t(EM_NONE);
    }();
    if (eh.e_ident[EI_CLASS] != (sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32) || eh.e_type != ET_DYN ||
        (kMachine != EM_NONE && eh.e_machine != kMachine)) {
        why = "it is not a shared object for this machine";
        return false;
    }
    if (eh.e_phentsize != sizeof(ElfW(Phdr)) || eh.e_phnum == 0 || eh.e_phoff > size ||
        uint64_t(eh.e_phnum) * sizeof(ElfW(Phdr)) > size - eh.e_phoff) {
        why = "its program headers lie outside the file";
        return false;
    }
    std::vector<ElfW(Phdr)> ph(eh.e_phnum);
    std::memcpy(ph.data(), file.data() + eh.e_phoff, ph.size() * sizeof(ElfW(Phdr)));
    const ElfW(Phdr)* dynamic = nullptr;
    int loads = 0;
    for (const ElfW(Phdr)& p : ph) {
        if (p.p_type != PT_LOAD && p.p_type != PT_DYNAMIC) continue;
        if (p.p_offset > size || p.p_filesz > size - p.p_offset || p.p_filesz > p.p_memsz ||
            p.p_memsz > (uint64_t(1) << 32)) {
            why = "a segment lies outside the file";
            return false;
        }
        if (p.p_type == PT_LOAD) ++loads;
        else dynamic = &p;
    }
    if (!loads || !dynamic) {
        why = "it has no loadable segments or no dynamic table";
        return false;
    }
    // An address of the image: inside a loaded segment's part that comes from the file.
    auto mapped = [&](uint64_t addr, uint64_t length) {
        for (const ElfW(Phdr)& p : ph)
            if (p.p_type == PT_LOAD && addr >= p.p_vaddr && addr - p.p_vaddr <= p.p_memsz &&
                length <= p.p_memsz - (addr - p.p_vaddr))
                return true;
        return false;
    };
    if (!mapped(dynamic->p_vaddr, dynamic->p_filesz)) {
        why = "its dynamic table lies outside its segments";
        return false;
    }
    uint64_t strtab = 0, strsz = 0, rela = 0, relasz = 0, jmprel = 0, pltrelsz = 0, initArray = 0, initArraySz = 0,
             finiArray = 0, finiArraySz = 0;
    bool ended = false;
    std::vector<uint64_t> addresses, names;
    size_t count = dynamic->p_filesz / sizeof(ElfW(Dyn));
    for (size_t i = 0; i < count && !ended; ++i) {
        ElfW(Dyn) d;
        std::memcpy(&d, file.data() + dynamic->p_offset + i * sizeof d, sizeof d);
        uint64_t v = uint64_t(d.d_un.d_val);
        switch (d.d_tag) {
        case DT_NULL: ended = true; break;
        case DT_NEEDED:
        case DT_SONAME:
        case DT_RPATH:
        case DT_RUNPATH: names.push_back(v); break;
        case DT_STRTAB: strtab = v; break;
        case DT_STRSZ: strsz = v; break;
        case DT_RELA: rela = v; break;
        case DT_RELASZ: relasz = v; break;
        case DT_JMPREL: jmprel = v; break;
        case DT_PLTRELSZ: pltrelsz = v; break;
        case DT_INIT_ARRAY: initArray = v; break;
        case DT_INIT_ARRAYSZ: initArraySz = v; break;
        case DT_FINI_ARRAY: finiArray = v; break;
        case DT_FINI_ARRAYSZ: finiArraySz = v; break;
        case DT_SYMTAB:
        case DT_HASH:
        case DT_GNU_HASH:
        case DT_VERSYM:
        case DT_VERNEED:
        case DT_VERDEF:
        case DT_INIT:
        case DT_FINI:
        case DT_PLTGOT: addresses.push_back(v); break;
        default: break;
        }
    }
    bool ok = ended && strtab && mapped(strtab, strsz) && mapped(rela, relasz) && mapped(jmprel, pltrelsz) &&
              mapped(initArray, initArraySz) && mapped(finiArray, finiArraySz) && relasz % sizeof(ElfW(Rela)) == 0 &&
              pltrelsz % sizeof(ElfW(Rela)) == 0;
    for (uint64_t a : addresses) ok = ok && mapped(a, 1);
    for (uint64_t n : names) ok = ok && n < strsz;
    // Every relocation writes inside the image.
    auto relocations = [&](uint64_t at, uint64_t bytes) {
        for (const ElfW(Phdr)& p : ph) {
            if (p.p_type != PT_LOAD || at < p.p_vaddr || at - p.p_vaddr > p.p_filesz ||
                bytes > p.p_filesz - (at - p.p_vaddr))
                continue;
            for (uint64_t o = 0; o + sizeof(ElfW(Rela)) <= bytes; o += sizeof(ElfW(Rela))) {
                ElfW(Rela) r;
                std::memcpy(&r, file.data() + p.p_offset + (at - p.p_vaddr) + o, sizeof r);
                if (!mapped(r.r_offset, sizeof(void*))) return false;
            }
            return true;
        }
        return bytes == 0;
    };
    ok = ok && relocations(rela, relasz) && relocations(jmprel, pltrelsz);
    if (!ok) why = "its dynamic table is damaged";
    return ok;
}

// Whether the host's loader survives the file: it is tried in a child process first, since a
// damaged object can make the loader itself fault. A child that cannot be made leaves it to the
// load itself.
bool loaderSurvives(const std::string& path, std::string& why) {
    constexpr int kLoaded = 0, kRefused = 3;   // the child's exit statuses
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) return true;
    if (pid == 0) {
        alarm(20);
        int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) dup2(null, 2);
        void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (h) dlclose(h);   // its finalisers run too
        _exit(h ? kLoaded : kRefused);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return true;
    // Loaded, or refused with a reason the load itself will give. Anything else (a signal, or an
    // exit status of a fault handler) is a loader that fell over.
    if (WIFEXITED(status) && (WEXITSTATUS(status) == kLoaded || WEXITSTATUS(status) == kRefused)) return true;
    why = WIFSIGNALED(status) ? "it is damaged: the loader faults on it (signal " + std::to_string(WTERMSIG(status)) + ")"
                              : "it is damaged: the loader gives up on it";
    return false;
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
    std::string why;
    if (path.empty() || !fs::is_regular_file(path, ec) || !loadableObject(path, why) || !loaderSurvives(path, why))
        return block;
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
    std::string why;
    if (!loadableObject(path, why) || !loaderSurvives(path, why)) {
        loadError = "cannot load '" + path + "': " + why;
        return 11;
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
    for (char& c : dos)
        if (c == '/') c = '\\';   // as Windows names files: C:\DIR\FILE.DRV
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
