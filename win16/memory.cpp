// KERNEL memory: global blocks, the local heap, selectors over the emulated PC's memory, pointer
// checks and hmemcpy.
//
// Results for bad arguments, as Windows 3.1 gave them:
//   GlobalAlloc/LocalAlloc of 0 bytes or more than there is: 0.
//   GlobalLock/LocalLock of a bad or freed handle: null.
//   GlobalUnlock/LocalUnlock of a bad handle or an unlocked block: FALSE; the count stays at 0.
//   GlobalFree/LocalFree of a bad handle: the handle itself (0 means freed).
//   GlobalPageLock/GlobalPageUnlock of a bad handle: 0; an unlock at 0 stays at 0.
//   GlobalSize/GlobalFlags/LocalSize of a bad handle: 0.
//   AllocSelector of something that is not a selector: 0. SetSelectorBase of a bad selector: 0.
//   FreeSelector of a bad selector: the selector. GetSelectorBase/Limit of a bad one: 0.
//   IsBad...Ptr of null, of a freed selector or past a limit: TRUE.
//   hmemcpy through a bad range: a general protection fault; Windows ended the application, the
//   stand-in copies nothing and reports the fault.
#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>

#include "pc/machine.h"
#include "pc/memory.h"
#include "win16/host.h"
#include "win16/internal.h"

namespace win16 {
namespace {

constexpr DWORD kMaxGlobal = 16u << 20;   // 16 MiB, the most one block could be
constexpr uint32_t kLocalHeap = 0x10000;     // one data segment
constexpr UINT kLocalOverhead = 4;        // per block, as the local heap keeps its arena

struct Block {
    std::unique_ptr<uint8_t[]> data;
    DWORD size = 0;
    UINT flags = 0;
    UINT locks = 0;
    UINT pageLocks = 0;
};

HandleTable<Block> globals(0x2006, 8, 4096);   // odd-looking, like moveable handles
HandleTable<Block> locals(0x0106, 4, 8192);
uint32_t localUsed = 0;

// Address → handle, for GlobalHandle, LocalHandle and the pointer checks.
std::map<uintptr_t, UINT> globalByAddress, localByAddress;

std::unique_ptr<uint8_t[]> allocate(DWORD size, bool zero) {
    // Rounded up so that a block's last bytes can be read as whole words.
    auto p = std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[(size + 15) & ~15u]);
    if (p && zero) std::memset(p.get(), 0, (size + 15) & ~15u);
    return p;
}

// The block containing address p, in a table by address.
UINT blockAt(const std::map<uintptr_t, UINT>& byAddress, HandleTable<Block>& table, const void* p) {
    auto a = uintptr_t(p);
    auto it = byAddress.upper_bound(a);
    if (it == byAddress.begin()) return 0;
    --it;
    Block* b = table.get(it->second);
    return b && a - it->first < b->size ? it->second : 0;
}

// A lock of a block, counted up to 255 as Windows counts them: its data, or null for a bad handle.
void* lockBlock(Block* b) {
    if (!b) return nullptr;
    if (b->locks < 0xFF) ++b->locks;
    return b->data.get();
}

// An unlock: FALSE for a bad handle or an unlocked block, else whether locks remain.
BOOL unlockBlock(Block* b) {
    if (!b || b->locks == 0) return FALSE;
    --b->locks;
    return b->locks != 0;
}

// ---- selectors ----

constexpr UINT kSelectorSlots = 1024;        // selectors 0017h .. 1FFFh
constexpr UINT kFirstSlot = 2;
constexpr uintptr_t kSlotSize = 0x10000;

struct Selector {
    bool used = false;
    DWORD base = 0, limit = 0;
};
Selector selectors[kSelectorSlots];

// Host address space that no host object ever occupies: a MAKELP pointer lies in it.
uint8_t* selectorSpace() {
    static uint8_t* space = [] {
        void* p = mmap(nullptr, kSelectorSlots * kSlotSize, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p == MAP_FAILED) {
            std::fprintf(stderr, "win16: cannot reserve address space for selectors\n");
            std::abort();
        }
        return static_cast<uint8_t*>(p);
    }();
    return space;
}

bool isSelectorPointer(const void* p) {
    auto a = uintptr_t(p), s = uintptr_t(selectorSpace());
    return a >= s && a < s + kSelectorSlots * kSlotSize;
}

UINT slotOf(UINT sel) { return sel >> 3; }
UINT selectorOfSlot(UINT slot) { return UINT(slot << 3 | 7); }

Selector* findSelector(UINT sel) {
    if ((sel & 7) != 7) return nullptr;
    UINT slot = slotOf(sel);
    if (slot < kFirstSlot || slot >= kSelectorSlots || !selectors[slot].used) return nullptr;
    return &selectors[slot];
}

// The linear address of [p, p + len) through its selector, or false (with the reason).
bool linearRange(const void* p, DWORD len, uint32_t& linear, std::string& why) {
    auto rel = uintptr_t(p) - uintptr_t(selectorSpace());
    UINT sel = selectorOfSlot(UINT(rel / kSlotSize));
    DWORD off = DWORD(rel % kSlotSize);
    char text[160];
    Selector* s = findSelector(sel);
    if (!s) {
        std::snprintf(text, sizeof text, "selector %04Xh is not allocated", sel);
        why = text;
        return false;
    }
    uint64_t end = uint64_t(off) + len;   // one past the last byte
    if (len > 0 && (end - 1 > s->limit || end > kSlotSize || uint64_t(s->base) + end > pc::Memory::kSize)) {
        std::snprintf(text, sizeof text, "%04X:%04X, %u bytes, lies outside selector %04Xh (base %05Xh, limit %04Xh)",
                      sel, unsigned(off), unsigned(len), sel, unsigned(s->base), unsigned(s->limit));
        why = text;
        return false;
    }
    if (!pc::hasMachine()) {
        why = "no machine is running";
        return false;
    }
    linear = s->base + off;
    return true;
}

bool badRange(const void* p, DWORD cb) {
    if (cb == 0) return false;
    if (!p) return true;
    if (isSelectorPointer(p)) {
        uint32_t linear;
        std::string why;
        return !linearRange(p, cb, linear, why);
    }
    // Inside a block of ours: only as far as the block goes.
    for (auto* table : {&globalByAddress, &localByAddress}) {
        auto& t = table == &globalByAddress ? globals : locals;
        UINT h = blockAt(*table, t, p);
        if (h) {
            auto it = table->find(uintptr_t(t.get(h)->data.get()));
            return uintptr_t(p) - it->first + cb > t.get(h)->size;
        }
    }
    return false;
}

} // namespace

void resetMemory() {
    globals.clear();
    locals.clear();
    globalByAddress.clear();
    localByAddress.clear();
    localUsed = 0;
    for (auto& s : selectors) s = Selector{};
}

bool isModuleInstance(HINSTANCE h);

} // namespace win16

using namespace win16;

extern "C" {

// ---- selectors ----

LPVOID MAKELP(UINT sel, UINT off) {
    UINT slot = slotOf(sel);
    if ((sel & 7) != 7 || slot >= kSelectorSlots) slot = 0;   // never allocated: every access faults
    return selectorSpace() + slot * kSlotSize + off;
}

UINT SELECTOROF(LPCVOID p) {
    if (!isSelectorPointer(p)) return 0;
    return selectorOfSlot(UINT((uintptr_t(p) - uintptr_t(selectorSpace())) / kSlotSize));
}

UINT OFFSETOF(LPCVOID p) { return UINT(uintptr_t(p) & 0xFFFF); }

UINT WINAPI AllocSelector(UINT uSelector) {
    Selector model;
    if (uSelector != 0) {
        if (Selector* s = findSelector(uSelector)) model = *s;
        else if (!isModuleInstance(uSelector)) return 0;
    }
    for (UINT slot = kFirstSlot; slot < kSelectorSlots; ++slot) {
        if (!selectors[slot].used) {
            selectors[slot] = model;
            selectors[slot].used = true;
            return selectorOfSlot(slot);
        }
    }
    return 0;
}

UINT WINAPI SetSelectorBase(UINT uSelector, DWORD dwBase) {
    Selector* s = findSelector(uSelector);
    if (!s || dwBase >= pc::Memory::kSize) return 0;
    s->base = dwBase;
    return uSelector;
}

UINT WINAPI SetSelectorLimit(UINT uSelector, DWORD dwLimit) {
    Selector* s = findSelector(uSelector);
    if (!s) return uSelector;
    s->limit = dwLimit;
    return 0;
}

DWORD WINAPI GetSelectorBase(UINT uSelector) {
    Selector* s = findSelector(uSelector);
    return s ? s->base : 0;
}

DWORD WINAPI GetSelectorLimit(UINT uSelector) {
    Selector* s = findSelector(uSelector);
    return s ? s->limit : 0;
}

UINT WINAPI FreeSelector(UINT uSelector) {
    Selector* s = findSelector(uSelector);
    if (!s) return uSelector;
    *s = Selector{};
    return 0;
}

BOOL WINAPI IsBadReadPtr(LPCVOID lp, UINT cb) { return badRange(lp, cb); }
BOOL WINAPI IsBadWritePtr(LPVOID lp, UINT cb) { return badRange(lp, cb); }
BOOL WINAPI IsBadHugeReadPtr(LPCVOID lp, DWORD cb) { return badRange(lp, cb); }
BOOL WINAPI IsBadHugeWritePtr(LPVOID lp, DWORD cb) { return badRange(lp, cb); }

void WINAPI hmemcpy(LPVOID dst, LPCVOID src, LONG cb) {
    if (cb <= 0) return;
    auto n = DWORD(cb);
    bool fromMachine = isSelectorPointer(src), toMachine = isSelectorPointer(dst);
    uint32_t from = 0, to = 0;
    std::string why;
    if ((fromMachine && !linearRange(src, n, from, why)) || (toMachine && !linearRange(dst, n, to, why))) {
        fault("hmemcpy: " + why);
        return;
    }
    if ((!fromMachine && !src) || (!toMachine && !dst)) {
        fault("hmemcpy: null pointer");
        return;
    }
    if (!fromMachine && !toMachine) {
        std::memmove(dst, src, n);
        return;
    }
    pc::Machine& m = pc::machine();
    m.point();
    if (fromMachine && toMachine) {
        std::vector<uint8_t> tmp(n);
        m.mem.read(from, tmp.data(), n);
        m.mem.write(to, tmp.data(), n);
    } else if (fromMachine) {
        m.mem.read(from, dst, n);
    } else {
        m.mem.write(to, src, n);
    }
}

// ---- global memory ----

HGLOBAL WINAPI GlobalAlloc(UINT fuAlloc, DWORD dwBytes) {
    if (dwBytes == 0 || dwBytes > kMaxGlobal) return 0;
    auto b = std::make_unique<Block>();
    b->data = allocate(dwBytes, fuAlloc & GMEM_ZEROINIT);
    if (!b->data) return 0;
    b->size = dwBytes;
    b->flags = fuAlloc;
    auto address = uintptr_t(b->data.get());
    HGLOBAL h = globals.add(std::move(b));
    if (h) globalByAddress[address] = h;
    return h;
}

HGLOBAL WINAPI GlobalReAlloc(HGLOBAL hglb, DWORD dwBytes, UINT fuAlloc) {
    Block* b = globals.get(hglb);
    if (!b) return 0;
    if (fuAlloc & GMEM_MODIFY) {
        b->flags = UINT((b->flags & ~(GMEM_MOVEABLE | GMEM_DISCARDABLE)) | (fuAlloc & (GMEM_MOVEABLE | GMEM_DISCARDABLE)));
        return hglb;
    }
    if (dwBytes == 0 || dwBytes > kMaxGlobal) return 0;
    if (dwBytes <= ((b->size + 15) & ~15u)) {
        if (dwBytes > b->size && (fuAlloc & GMEM_ZEROINIT)) std::memset(b->data.get() + b->size, 0, dwBytes - b->size);
        b->size = dwBytes;
        return hglb;
    }
    // Growing moves the block: not while it is locked, unless the caller allows a move.
    if ((b->locks || b->pageLocks) && !(fuAlloc & GMEM_MOVEABLE)) return 0;
    auto data = allocate(dwBytes, fuAlloc & GMEM_ZEROINIT);
    if (!data) return 0;
    std::memcpy(data.get(), b->data.get(), b->size);
    globalByAddress.erase(uintptr_t(b->data.get()));
    b->data = std::move(data);
    b->size = dwBytes;
    globalByAddress[uintptr_t(b->data.get())] = hglb;
    return hglb;
}

LPVOID WINAPI GlobalLock(HGLOBAL hglb) { return lockBlock(globals.get(hglb)); }

BOOL WINAPI GlobalUnlock(HGLOBAL hglb) { return unlockBlock(globals.get(hglb)); }

HGLOBAL WINAPI GlobalFree(HGLOBAL hglb) {
    Block* b = globals.get(hglb);
    if (!b) return hglb;
    globalByAddress.erase(uintptr_t(b->data.get()));
    globals.remove(hglb);
    return 0;
}

DWORD WINAPI GlobalSize(HGLOBAL hglb) {
    Block* b = globals.get(hglb);
    return b ? b->size : 0;
}

UINT WINAPI GlobalFlags(HGLOBAL hglb) {
    Block* b = globals.get(hglb);
    return b ? UINT((b->flags & GMEM_DISCARDABLE) | (b->locks & GMEM_LOCKCOUNT)) : 0;
}

HGLOBAL WINAPI GlobalHandle(LPCVOID p) { return blockAt(globalByAddress, globals, p); }

UINT WINAPI GlobalPageLock(HGLOBAL hglb) {
    Block* b = globals.get(hglb);
    if (!b) return 0;
    if (b->pageLocks < 0xFFFF) ++b->pageLocks;
    return b->pageLocks;
}

UINT WINAPI GlobalPageUnlock(HGLOBAL hglb) {
    Block* b = globals.get(hglb);
    if (!b || b->pageLocks == 0) return 0;
    return --b->pageLocks;
}

UINT Win16GlobalPageLockCount(HGLOBAL hglb) {
    Block* b = globals.get(hglb);
    return b ? b->pageLocks : 0;
}

DWORD WINAPI GlobalCompact(DWORD) { return kMaxGlobal; }

// ---- local heap ----

BOOL WINAPI LocalInit(UINT, UINT, UINT) { return TRUE; }

static uint32_t localCost(UINT bytes) { return ((bytes + 3u) & ~3u) + kLocalOverhead; }

HLOCAL WINAPI LocalAlloc(UINT fuAllocFlags, UINT uBytes) {
    if (uBytes == 0 || localUsed + localCost(uBytes) > kLocalHeap) return 0;
    auto b = std::make_unique<Block>();
    b->data = allocate(uBytes, fuAllocFlags & LMEM_ZEROINIT);
    if (!b->data) return 0;
    b->size = uBytes;
    b->flags = fuAllocFlags;
    auto address = uintptr_t(b->data.get());
    HLOCAL h = locals.add(std::move(b));
    if (!h) return 0;
    localByAddress[address] = h;
    localUsed += localCost(uBytes);
    return h;
}

HLOCAL WINAPI LocalReAlloc(HLOCAL hloc, UINT uBytes, UINT fuFlags) {
    Block* b = locals.get(hloc);
    if (!b) return 0;
    if (fuFlags & LMEM_MODIFY) return hloc;
    if (uBytes == 0) return 0;
    uint32_t oldCost = localCost(UINT(b->size)), newCost = localCost(uBytes);
    if (localUsed - oldCost + newCost > kLocalHeap) return 0;
    if ((b->locks) && uBytes > b->size && !(fuFlags & LMEM_MOVEABLE)) return 0;
    auto data = allocate(uBytes, fuFlags & LMEM_ZEROINIT);
    if (!data) return 0;
    std::memcpy(data.get(), b->data.get(), std::min<DWORD>(b->size, uBytes));
    localByAddress.erase(uintptr_t(b->data.get()));
    b->data = std::move(data);
    b->size = uBytes;
    localByAddress[uintptr_t(b->data.get())] = hloc;
    localUsed = localUsed - oldCost + newCost;
    return hloc;
}

void* WINAPI LocalLock(HLOCAL hloc) { return lockBlock(locals.get(hloc)); }

BOOL WINAPI LocalUnlock(HLOCAL hloc) { return unlockBlock(locals.get(hloc)); }

HLOCAL WINAPI LocalFree(HLOCAL hloc) {
    Block* b = locals.get(hloc);
    if (!b) return hloc;
    localUsed -= localCost(UINT(b->size));
    localByAddress.erase(uintptr_t(b->data.get()));
    locals.remove(hloc);
    return 0;
}

UINT WINAPI LocalSize(HLOCAL hloc) {
    Block* b = locals.get(hloc);
    return b ? UINT(b->size) : 0;
}

UINT WINAPI LocalFlags(HLOCAL hloc) {
    Block* b = locals.get(hloc);
    return b ? UINT(b->locks & 0xFF) : 0;
}

HLOCAL WINAPI LocalHandle(const void* p) { return blockAt(localByAddress, locals, p); }

} // extern "C"
