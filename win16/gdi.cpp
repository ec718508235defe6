// GDI's palettes.
//
// Results for bad arguments: CreatePalette of a null palette, a version other than 0x300 or no
// entries 0; DeleteObject of a handle that is no object FALSE; GetPaletteEntries of a bad palette
// or a null buffer 0.
#include <vector>

#include "win16/gdi.h"
#include "win16/internal.h"

namespace win16 {
namespace {
struct Palette {
    std::vector<PALETTEENTRY> entries;
};
HandleTable<Palette> palettes(0x3006, 8, 4096);
} // namespace

void resetGdi() { palettes.clear(); }

} // namespace win16

using namespace win16;

extern "C" {

HPALETTE WINAPI CreatePalette(const LOGPALETTE* lplgpl) {
    if (!lplgpl || lplgpl->palVersion != 0x300 || lplgpl->palNumEntries == 0) return 0;
    auto p = std::make_unique<Palette>();
    p->entries.assign(lplgpl->palPalEntry, lplgpl->palPalEntry + lplgpl->palNumEntries);
    return palettes.add(std::move(p));
}

UINT WINAPI GetPaletteEntries(HPALETTE hpal, UINT iStart, UINT cEntries, PALETTEENTRY* lppe) {
    Palette* p = palettes.get(hpal);
    if (!p || !lppe || iStart >= p->entries.size()) return 0;
    UINT n = UINT(std::min<size_t>(cEntries, p->entries.size() - iStart));
    for (UINT i = 0; i < n; ++i) lppe[i] = p->entries[iStart + i];
    return n;
}

BOOL WINAPI DeleteObject(HGDIOBJ hgdiobj) {
    if (!palettes.get(hgdiobj)) return FALSE;
    palettes.remove(hgdiobj);
    return TRUE;
}

} // extern "C"
