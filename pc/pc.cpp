/*
 * Carries the program's calls to the current machine. Port, memory and interrupt calls pass the
 * interrupt point, so due events and handlers run around them, in an order that matters for the
 * flag. Some DOS services are reached by loading registers and raising INT 21h, while the file
 * calls go straight to the DOS functions. Path splitting and joining is plain string work that
 * needs no machine.
 */
#include "pc/pc.h"

#include <cstring>
#include <string>

#include "pc/machine.h"

namespace pc {

uint8_t inp(uint16_t port) {
    Machine& m = machine();
    // Comes before the read, so the port shows the effect of events already due.
    m.point();
    return m.ports.in8(port);
}

uint16_t inpw(uint16_t port) {
    Machine& m = machine();
    m.point();
    return m.ports.in16(port);
}

void outp(uint16_t port, uint8_t value) {
    Machine& m = machine();
    m.point();
    m.ports.out8(port, value);
}

void outpw(uint16_t port, uint16_t value) {
    Machine& m = machine();
    m.point();
    m.ports.out16(port, value);
}

void disable() {
    Machine& m = machine();
    // Runs while the flag is still as it was, so an interrupt already pending gets in before
    // interrupts go off.
    m.point();
    m.iflag = false;
}

void enable() {
    Machine& m = machine();
    // Set before the point, unlike in disable(): a pending unmasked interrupt is then delivered
    // here and not at the next call.
    m.iflag = true;
    m.point();
}

bool interruptsEnabled() { return machine().iflag; }

void int86(uint8_t n, Regs& regs) {
    Machine& m = machine();
    m.point();
    m.interrupt(n, &regs);
}

FarPtr isrAddress(Isr handler) { return machine().isrAddress(handler); }

// Takes no interrupt point of its own and hands over no registers, so the caller gets no results
// back.
void chainInterrupt(FarPtr routine) {
    Machine& m = machine();
    m.invoke(routine, nullptr);
}

FarPtr getvect(uint8_t n) {
    Regs r;
    // AH=35h with the vector in AL: for 1Ch, AX is 351Ch. The address comes back in ES:BX. Going
    // through INT 21h lets a handler installed there see the call.
    r.ax = uint16_t(0x3500 | n);
    int86(0x21, r);
    return FarPtr(r.es, r.bx);
}

void setvect(uint8_t n, FarPtr routine) {
    Regs r;
    // AH=25h takes the new address in DS:DX.
    r.ax = uint16_t(0x2500 | n);
    r.ds = routine.seg;
    r.dx = routine.off;
    int86(0x21, r);
}

uint8_t peek8(FarPtr p) {
    Machine& m = machine();
    m.point();
    return m.mem.read8(p.linear());
}

uint16_t peek16(FarPtr p) {
    Machine& m = machine();
    m.point();
    return m.mem.read16(p.linear());
}

uint32_t peek32(FarPtr p) {
    Machine& m = machine();
    m.point();
    return m.mem.read32(p.linear());
}

void poke8(FarPtr p, uint8_t v) {
    Machine& m = machine();
    m.point();
    m.mem.write8(p.linear(), v);
}

void poke16(FarPtr p, uint16_t v) {
    Machine& m = machine();
    m.point();
    m.mem.write16(p.linear(), v);
}

void poke32(FarPtr p, uint32_t v) {
    Machine& m = machine();
    m.point();
    m.mem.write32(p.linear(), v);
}

void readFar(FarPtr p, void* dst, size_t len) {
    Machine& m = machine();
    // One point serves the whole block, where a loop of peek8() would take one per byte.
    m.point();
    m.mem.read(p.linear(), dst, len);
}

void writeFar(FarPtr p, const void* src, size_t len) {
    Machine& m = machine();
    m.point();
    m.mem.write(p.linear(), src, len);
}

// Takes no interrupt point, and neither do accesses through the pointer: a loop polling memory
// this way never advances the clock or lets a handler run. Null means readFar() or writeFar() must
// be used.
uint8_t* farToHost(FarPtr p, uint32_t len, bool write) { return machine().mem.direct(p.linear(), len, write); }

bool kbhit() {
    Regs r;
    r.ax = 0x0B00;
    int86(0x21, r);
    // AH=0Bh answers FFh in AL when a key is waiting.
    return r.al() == 0xFF;
}

int getch() {
    Regs r;
    // AH=07h waits for a key and does not echo it. By DOS convention an extended key arrives as 0,
    // with its code on the next call.
    r.ax = 0x0700;
    int86(0x21, r);
    return r.al();
}

uint16_t dosAllocMem(uint16_t paragraphs, uint16_t* segment, uint16_t* largest) {
    Regs r;
    r.ax = 0x4800;
    r.bx = paragraphs;
    int86(0x21, r);
    // On failure AX holds the error and BX the largest free block in paragraphs; *segment is left
    // untouched.
    if (r.carry) {
        if (largest) *largest = r.bx;
        return r.ax;
    }
    *segment = r.ax;
    return 0;
}

uint16_t dosFreeMem(uint16_t segment) {
    Regs r;
    r.ax = 0x4900;
    r.es = segment;
    int86(0x21, r);
    return r.carry ? r.ax : 0;
}

uint16_t dosGetFileAttr(const char* path, uint16_t* attr) {
    Machine& m = machine();
    m.point();
    uint16_t a = 0;
    uint16_t e = dosGetAttributes(m, path, a);
    // *attr is written only on success.
    if (!e) *attr = a;
    return e;
}

uint16_t dosSetFileAttr(const char* path, uint16_t attr) {
    Machine& m = machine();
    m.point();
    return dosSetAttributes(m, path, attr);
}

uint16_t dosFindFirst(const char* pattern, uint16_t attr, FindData* find) {
    Machine& m = machine();
    m.point();
    // The machine argument selects the other overload, so this is not a recursive call.
    return dosFindFirst(m, pattern, attr, *find);
}

uint16_t dosFindNext(FindData* find) {
    Machine& m = machine();
    m.point();
    return dosFindNext(m, *find);
}

uint16_t dosDelete(const char* path) {
    Machine& m = machine();
    m.point();
    return dosDeleteFile(m, path);
}

std::FILE* dosFopen(const char* path, const char* mode) {
    Machine& m = machine();
    m.point();
    return dosOpenFile(m, path, mode);
}

namespace {
void copyCut(char* out, const std::string& s, size_t size) {
    if (!out) return;
    // Leaves room for the terminator; size must be at least 1, or size - 1 wraps.
    size_t n = std::min(s.size(), size - 1);
    std::memcpy(out, s.data(), n);
    out[n] = '\0';
}
} // namespace

bool fullPath(char* out, const char* path, size_t outSize) {
    std::string full = fullDosPath(machine(), path);
    // A path that does not fit is refused whole, with out untouched, where copyCut() would shorten
    // it.
    if (full.size() + 1 > outSize) return false;
    std::memcpy(out, full.c_str(), full.size() + 1);
    return true;
}

// "C:\DIR\A.B.TXT" gives "C:", "\DIR\", "A.B" and ".TXT". The separators stay with the directory
// and the dot with the extension; a null output is skipped.
void splitPath(const char* path, char* drive, char* dir, char* name, char* ext) {
    std::string p(path);
    std::string d;
    if (p.size() >= 2 && p[1] == ':') {
        d = p.substr(0, 2);
        p = p.substr(2);
    }
    size_t sep = p.find_last_of("/\\");
    std::string directory = sep == std::string::npos ? "" : p.substr(0, sep + 1);
    std::string file = sep == std::string::npos ? p : p.substr(sep + 1);
    // Searched in the file part alone, so a dot in a directory name does not start an extension.
    size_t dot = file.rfind('.');
    std::string base = dot == std::string::npos ? file : file.substr(0, dot);
    std::string extension = dot == std::string::npos ? "" : file.substr(dot);
    copyCut(drive, d, kMaxDrive);
    copyCut(dir, directory, kMaxDir);
    copyCut(name, base, kMaxFname);
    copyCut(ext, extension, kMaxExt);
}

void makePath(char* out, const char* drive, const char* dir, const char* name, const char* ext) {
    std::string p;
    if (drive && *drive) {
        // Takes just the letter, so "C" and "C:" give the same result.
        p += drive[0];
        p += ':';
    }
    if (dir && *dir) {
        p += dir;
        if (p.back() != '/' && p.back() != '\\') p += '/';
    }
    if (name) p += name;
    if (ext && *ext) {
        // Accepts "TXT" and ".TXT" alike.
        if (*ext != '.') p += '.';
        p += ext;
    }
    // A result longer than kMaxPath - 1 characters is cut with no sign to the caller.
    copyCut(out, p, kMaxPath);
}

} // namespace pc
