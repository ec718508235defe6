// The picture as a monitor shows it. The monitor locked to the timing of the mode set last and
// keeps the picture's size; what it shows follows the registers: the displayed characters of
// a line against its total (a line of half the characters at half the clock fills the same
// width with pixels twice as wide), the scan lines each row is repeated (maximum scan line,
// double scan, interlace), the start address, the offset (line pitch) and the pixel panning,
// the attribute palette and the DAC, the hidden DAC's pixel format. The picture is black while
// the palette is disconnected (attribute index bit 5 clear), the screen is switched off, or
// the line rate is out of the monitor's range.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "pc/host/clones.h"
#if defined(__x86_64__) && defined(__GNUC__)
#include <emmintrin.h>
#define RENDER_SSE2 1
#endif
#include "pc/video/adapter.h"
#include "pc/video/font.h"

namespace pc {
namespace {

inline uint32_t expand6(uint8_t v) { return uint32_t(v << 2 | v >> 4); }

void prepare(Picture& out, int w, int h) {
    if (out.width != w || out.height != h || out.pixels.size() != size_t(w) * size_t(h)) out.resize(w, h);
}

// Maps output columns and rows to video memory columns and rows.
struct Mapping {
    std::vector<int32_t> column;   // memory pixel (or dot) of each output column, -1 for none
    bool columnsIdentity = true;   // column x shows memory pixel x
    int rowNum = 1, rowDen = 1;    // memory row = output row * rowNum / rowDen
};

// One pixel of each depth, 0x00RRGGBB. Each colour channel widens by copying its top bits into
// the low ones.
inline uint32_t load16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
// Each channel is first moved to the top of its byte; then one shift of the whole pixel brings
// every channel's top bits down into the low bits of its own byte, which a mask keeps (a vector
// of pixels takes a few operations in all, not a few per channel).
inline uint32_t rgb15(uint32_t v) {
    uint32_t t = (v & 0x7C00) << 9 | (v & 0x03E0) << 6 | (v & 0x001F) << 3;
    return t | (t >> 5 & 0x070707);
}
inline uint32_t rgb16(uint32_t v) {
    uint32_t t = (v & 0xF800) << 8 | (v & 0x07E0) << 5 | (v & 0x001F) << 3;
    return t | (t >> 5 & 0x070007) | (t >> 6 & 0x000300);
}
inline uint32_t rgb24(const uint8_t* p) { return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]; }

// Whole rows of memory pixels, straight to the picture, each giving the bits in which a pixel
// differs from the one it replaced (0: the row is as it was): plain loops that the compiler turns
// into vector code (this file is built with the full vectoriser, see pc/CMakeLists.txt), once
// for the baseline processor and once for AVX2, chosen when the program starts by what the
// processor it runs on has.

inline uint32_t store(uint32_t& dst, uint32_t v) {
    uint32_t diff = dst ^ v;
    dst = v;
    return diff;
}

PC_AVX2_CLONES uint32_t row8(const uint8_t* __restrict src, uint32_t* __restrict dst, int n,
                            const uint32_t* __restrict lut) {
    uint32_t diff = 0;
    for (int x = 0; x < n; ++x) diff |= store(dst[x], lut[src[x]]);
    return diff;
}

PC_AVX2_CLONES uint32_t row15(const uint8_t* __restrict src, uint32_t* __restrict dst, int n) {
    uint32_t diff = 0;
    for (int x = 0; x < n; ++x) diff |= store(dst[x], rgb15(load16(src + 2 * x)));
    return diff;
}

PC_AVX2_CLONES uint32_t row16(const uint8_t* __restrict src, uint32_t* __restrict dst, int n) {
    uint32_t diff = 0;
    for (int x = 0; x < n; ++x) diff |= store(dst[x], rgb16(load16(src + 2 * x)));
    return diff;
}

// A piece of a row at a time: converted first, then stored, each loop vectorised on its own.
PC_AVX2_CLONES uint32_t row24(const uint8_t* __restrict src, uint32_t* __restrict dst, int n) {
    constexpr int kPiece = 64;
    uint32_t piece[kPiece];
    uint32_t diff = 0;
    for (int at = 0; at < n; at += kPiece) {
        const int m = std::min(kPiece, n - at);
        const uint8_t* s = src + 3 * at;
        // Four bytes at a time where the fourth still lies in the row (the last pixel's does not).
        const int fourBytes = at + m < n ? m : m - 1;
        int x = 0;
        for (; x < fourBytes; ++x) {
            uint32_t v;
            std::memcpy(&v, s + 3 * x, 4);
            piece[x] = v & 0xFFFFFF;   // little-endian: blue, green, red
        }
        for (; x < m; ++x) piece[x] = rgb24(s + 3 * x);
        for (x = 0; x < m; ++x) diff |= store(dst[at + x], piece[x]);
    }
    return diff;
}

} // namespace

uint32_t VideoAdapter::dacColour(const DisplayState& s, uint8_t index) {
    const uint8_t* c = &s.dac[size_t(index & s.pixelMask) * 3];
    return expand6(c[0]) << 16 | expand6(c[1]) << 8 | expand6(c[2]);
}

bool VideoAdapter::inSync(const View& v) {
    // The monitor locked to the line rate of the mode set last; it follows a change of a few
    // percent and loses the picture beyond.
    const DisplayState& s = v.state;
    double ratio = lineNs(v.kind, s.misc, s.seq, s.crtc, s.modeClock) / s.nominalLineNs;
    return ratio > 0.85 && ratio < 1.15;
}

uint32_t VideoAdapter::startAddress(const DisplayState& s) {
    const auto& crtc = s.crtc;
    uint32_t start = uint32_t(crtc[0x0C]) << 8 | crtc[0x0D];
    start |= uint32_t(crtc[0x1B] & 0x01) << 16 | uint32_t(crtc[0x1B] & 0x04) << 15 |
             uint32_t(crtc[0x1B] & 0x08) << 15 | uint32_t(crtc[0x1D] & 0x80) << 12;
    uint32_t unit = (crtc[0x14] & 0x40) ? 4 : (crtc[0x17] & 0x40) ? 1 : 2;
    return start * unit;
}

uint32_t VideoAdapter::pitch(const DisplayState& s) {
    const auto& crtc = s.crtc;
    uint32_t offset = crtc[0x13] | uint32_t(crtc[0x1B] & 0x10) << 4;
    uint32_t unit = (crtc[0x14] & 0x40) ? 4 : (crtc[0x17] & 0x40) ? 1 : 2;
    return offset * 2 * unit;
}

// Where rendered rows go: into a picture, over the rows it holds. With compare, the rows whose
// pixels differ from those they replace are noted as changed. With 'since' (the picture shows the
// registers as they are now), rows whose video memory was not written since the picture was
// drawn are left as they are, not rendered.
class VideoAdapter::RowOut {
public:
    RowOut(uint32_t* pixels, size_t pitch, int w, int h, bool compare, const VideoAdapter* since = nullptr)
        : pixels_(pixels), pitch_(pitch), compare_(compare), since_(since) {
        width = w;
        height = h;
    }

    int width, height;

    // Only the rows of written memory are drawn: the registers are those of the picture.
    bool writtenOnly() const { return since_ != nullptr; }
    // Whether the row of the len bytes of video memory from offset stays as it is.
    bool unchanged(uint64_t offset, uint64_t len) const { return since_ && !since_->written(offset, len); }

    // Where row y is drawn.
    uint32_t* row(int y) { return at(y); }
    // Row y is row y - 1 once more (row(y) is not drawn).
    void repeat(int y) {
        if (compare_ && std::memcmp(at(y), at(y - 1), rowBytes()) == 0) return;
        std::memcpy(at(y), at(y - 1), rowBytes());
        done(y, 1);
    }
    // Row y is drawn; diff: the bits in which its pixels differ from those before.
    void done(int y, uint32_t diff) {
        if (!compare_ || diff == 0) return;
        if (changed.first == changed.end) changed.first = y;
        changed.end = y + 1;
    }

    Rows changed;

private:
    uint32_t* at(int y) { return pixels_ + size_t(y) * pitch_; }
    size_t rowBytes() const { return size_t(width) * sizeof(uint32_t); }

    uint32_t* pixels_;
    size_t pitch_;   // in pixels
    bool compare_;
    const VideoAdapter* since_;
};

// n bytes to 'to', which another thread reads next: where SSE2 is there, stored past the caches
// (another processor's copy of the lines need not be fetched first), then _mm_sfence().
static void copyAround(uint8_t* to, const uint8_t* from, size_t n) {
#ifdef RENDER_SSE2
    size_t head = std::min(n, size_t(-reinterpret_cast<uintptr_t>(to) & 15));
    std::memcpy(to, from, head);
    size_t i = head;
    for (; i + 64 <= n; i += 64)
        for (size_t k = 0; k < 64; k += 16)
            _mm_stream_si128(reinterpret_cast<__m128i*>(to + i + k),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i + k)));
    std::memcpy(to + i, from + i, n - i);
#else
    std::memcpy(to, from, n);
#endif
}

// A copy of what the picture is drawn from, to be drawn on another thread: the registers, and
// video memory at its own offsets, of which only the bytes the picture reads are copied (the
// rest is zeros or left from a copy before, and never read). Its memory is had from calloc, so
// that what no copy touched takes no room.
class VideoAdapter::Snapshot : public PictureSource {
public:
    void take(const View& v, Span span) {
        state_ = v.state;
        kind_ = v.kind;
        if (size_ != v.size) {
            mem_.reset(static_cast<uint8_t*>(std::calloc(v.size, 1)));
            if (!mem_) throw std::bad_alloc();
            size_ = v.size;
        }
        const uint64_t first = std::min<uint64_t>(span.len, size_ - span.offset);
        copyAround(mem_.get() + span.offset, v.mem + span.offset, first);
        copyAround(mem_.get(), v.mem, span.len - first);   // what wraps past the end
#ifdef RENDER_SSE2
        _mm_sfence();   // the streamed stores before the copy is handed on
#endif
    }
    void draw(Picture& out) const override {
        prepare(out, state_.nominalWidth, state_.nominalHeight);
        RowOut rows(out.pixels.data(), size_t(out.width), out.width, out.height, false);
        renderTo(View{state_, kind_, mem_.get(), size_}, rows);
    }

private:
    struct Free {
        void operator()(uint8_t* p) const { std::free(p); }
    };
    DisplayState state_{};
    AdapterKind kind_ = AdapterKind::Vga;
    std::unique_ptr<uint8_t[], Free> mem_;
    size_t size_ = 0;
};

void VideoAdapter::offerChanges() {
    DisplayState state = displayState();
    const View v = view(state);
    const Span span = pictureSpan(v);
    // Unchanged for certain when the registers are those of the copy before and none of the
    // memory it reads was written; otherwise the presenter tells by the pixels.
    if (!offered_ || !(state == shownState_) || written(span.offset, span.len)) {
        std::unique_ptr<PictureSource> source = std::move(spareSource_);
        auto* snapshot = dynamic_cast<Snapshot*>(source.get());
        if (!snapshot) {
            auto made = std::make_unique<Snapshot>();
            snapshot = made.get();
            source = std::move(made);
        }
        snapshot->take(v, span);
        presenters_.front()->offer(source);
        spareSource_ = std::move(source);
        offered_ = true;
    }
    shownState_ = state;
    drawnOn_ = {};   // shown_ is left behind
    std::fill(written_.begin(), written_.end(), 0);
}

void VideoAdapter::render(Picture& out) const {
    prepare(out, nominalWidth_, nominalHeight_);
    RowOut rows(out.pixels.data(), size_t(out.width), out.width, out.height, false);
    DisplayState state = displayState();
    renderTo(view(state), rows);
}

VideoAdapter::DisplayState VideoAdapter::displayState() const {
    return {misc,         uint8_t(attrIndex & 0x20), pixelMask,      hiddenDac,       seq,
            crtc,         attr,                      dac,            mode_,           vesa_,
            nominalWidth_, nominalHeight_,           nominalActive_, nominalTotal_,   nominalRowFactor_,
            nominalLineNs_, modeClock_};
}

Rows VideoAdapter::renderChanges(const Canvas* on) {
    DisplayState state = displayState();
    Rows changed;
    if (!on && (shown_.width != nominalWidth_ || shown_.height != nominalHeight_ ||
                shown_.pixels.size() != size_t(nominalWidth_) * size_t(nominalHeight_))) {
        render(shown_);
        changed = {0, shown_.height};
        drawnOn_ = shownCanvas();
    } else {
        // Only the rows written need drawing where the picture was drawn last, with the same
        // registers; elsewhere every row is drawn over what lies there.
        Canvas target = on ? *on : shownCanvas();
        bool same = state == shownState_ && target == drawnOn_;
        RowOut rows(target.pixels, target.pitch, nominalWidth_, nominalHeight_, true, same ? this : nullptr);
        renderTo(view(state), rows);
        changed = rows.changed;
        drawnOn_ = target;
    }
    shownState_ = state;
    std::fill(written_.begin(), written_.end(), 0);
    return changed;
}

void VideoAdapter::renderTo(const View& v, RowOut& out) {
    const DisplayState& s = v.state;
    bool blank = !s.paletteSource || (s.seq[1] & 0x20) || !inSync(v);
    if (blank) {
        if (out.writtenOnly()) return;   // black before, with the same registers
        for (int y = 0; y < out.height; ++y) {
            uint32_t* dst = out.row(y), diff = 0;
            for (int x = 0; x < out.width; ++x) diff |= store(dst[x], 0);
            out.done(y, diff);
        }
        return;
    }
    if (s.mode == Mode::Text)
        renderText(v, out);
    else
        renderGraphics(v, out);
}

namespace {

Mapping mapping(const std::array<uint8_t, 0x40>& crtc, int outWidth, int pixelsPerChar, int nominalActive, int nominalTotal,
                int nominalRowFactor, bool text, bool cirrus) {
    Mapping mp;
    int active = crtc[1] + 1, total = crtc[0] + 5;
    int shown = active * pixelsPerChar;
    uint64_t num = uint64_t(shown) * uint64_t(nominalActive) * uint64_t(total);
    uint64_t den = uint64_t(outWidth) * uint64_t(nominalTotal) * uint64_t(active);
    mp.column.resize(size_t(outWidth));
    // Column x shows memory pixel x * num / den, stepped along without a division per column.
    const uint64_t step = num / den, stepRest = num % den;
    uint64_t mx = 0, rest = 0;
    for (int x = 0; x < outWidth; ++x) {
        mp.column[size_t(x)] = mx < uint64_t(shown) ? int32_t(mx) : -1;
        if (mp.column[size_t(x)] != x) mp.columnsIdentity = false;
        mx += step;
        rest += stepRest;
        if (rest >= den) {
            ++mx;
            rest -= den;
        }
    }
    uint8_t ms = crtc[9];
    int repeat = (text ? 1 : (ms & 0x1F) + 1) * ((ms & 0x80) ? 2 : 1);
    bool interlaced = cirrus && (crtc[0x1A] & 1);
    mp.rowNum = nominalRowFactor;
    mp.rowDen = repeat * (interlaced ? 1 : 2);
    return mp;
}

} // namespace

// How the picture lies in video memory.
struct VideoAdapter::Layout {
    Mapping mp;
    bool text = false;
    int bits = 0;        // graphics: bits per pixel
    uint32_t bpp = 0;    // graphics: bytes per pixel
    int cellWidth = 0, charHeight = 1, pan = 0;   // text
    uint32_t start = 0, rowBytes = 0;
    uint64_t span = 0;   // the bytes a row (of pixels, of characters) reads
};

VideoAdapter::Layout VideoAdapter::layout(const View& v, int width) {
    const DisplayState& s = v.state;
    const bool cirrus = v.kind == AdapterKind::Cirrus;
    Layout l;
    l.text = s.mode == Mode::Text;
    l.rowBytes = pitch(s);
    if (l.text) {
        l.cellWidth = (s.seq[1] & 1) ? 8 : 9;
        l.mp = mapping(s.crtc, width, l.cellWidth, s.nominalActive, s.nominalTotal, s.nominalRowFactor, true, cirrus);
        l.charHeight = (s.crtc[9] & 0x1F) + 1;
        l.start = startAddress(s);
        uint8_t panValue = s.attr[0x13] & 0x0F;
        l.pan = l.cellWidth == 9 ? (panValue < 8 ? panValue + 1 : 0) : panValue & 7;
        int32_t lastColumn = -1;
        for (int32_t c : l.mp.column) lastColumn = std::max(lastColumn, c);
        l.span = lastColumn < 0 ? 0 : uint64_t((lastColumn + l.pan) / l.cellWidth + 1) * 2;
        return l;
    }
    l.bits = s.mode == Mode::Vga256 ? 8 : s.vesa->bits;
    if (cirrus && (l.bits == 15 || l.bits == 16)) l.bits = (s.hiddenDac & 0x0F) == 0 ? 15 : 16;
    l.bpp = uint32_t(l.bits + 7) / 8;
    int perChar = s.mode == Mode::Vga256 ? 4 : 8;
    l.mp = mapping(s.crtc, width, perChar, s.nominalActive, s.nominalTotal, s.nominalRowFactor, false, cirrus);
    uint32_t pan = s.mode == Mode::Vga256 ? (s.attr[0x13] & 7) >> 1 : s.attr[0x13] & 3;
    l.start = startAddress(s) + pan;
    // The memory pixels a row reads: all of them up to the last column shown.
    int32_t lastColumn = -1;
    for (int32_t c : l.mp.column) lastColumn = std::max(lastColumn, c);
    l.span = uint64_t(lastColumn + 1) * l.bpp;
    return l;
}

VideoAdapter::Span VideoAdapter::pictureSpan(const View& v) {
    const DisplayState& s = v.state;
    if (s.nominalHeight <= 0 || v.size == 0) return {0, 0};
    Layout l = layout(v, s.nominalWidth);
    // Rows (scan lines) are read in order: the last output row's is the last.
    uint64_t last = uint64_t(s.nominalHeight - 1) * uint64_t(l.mp.rowNum) / uint64_t(l.mp.rowDen);
    if (l.text) last /= uint64_t(l.charHeight);
    uint64_t len = last * l.rowBytes + l.span;
    return {l.start % v.size, std::min<uint64_t>(len, v.size)};
}

void VideoAdapter::renderGraphics(const View& v, RowOut& out) {
    const Layout l = layout(v, out.width);
    const Mapping& mp = l.mp;
    const int bits = l.bits;
    const uint32_t bpp = l.bpp;
    const uint32_t start = l.start, rowBytes = l.rowBytes;
    const size_t size = v.size;
    const uint8_t* mem = v.mem;
    uint32_t lut[256];
    if (bits == 8)
        for (int i = 0; i < 256; ++i) lut[i] = dacColour(v.state, uint8_t(i));

    // Memory pixel at 'at' (an offset that may wrap around the end of video memory).
    auto pixelAt = [&](uint64_t at) -> uint32_t {
        uint8_t p[3];
        for (uint32_t k = 0; k < bpp; ++k) p[k] = mem[(at + k) % size];
        switch (bits) {
        case 8: return lut[p[0]];
        case 15: return rgb15(load16(p));
        case 16: return rgb16(load16(p));
        default: return rgb24(p);
        }
    };

    const size_t width = size_t(out.width);
    const uint64_t span = l.span;
    uint64_t previousRow = UINT64_MAX;
    bool kept = false;   // the row above was left as it was
    for (int y = 0; y < out.height; ++y) {
        uint64_t row = uint64_t(y) * uint64_t(mp.rowNum) / uint64_t(mp.rowDen);
        if (row == previousRow) {   // double scan, zoom: the row above once more
            if (!kept) out.repeat(y);
            continue;
        }
        previousRow = row;
        uint64_t base = (start + row * rowBytes) % size;
        kept = out.unchanged(base, span);
        if (kept) continue;
        uint32_t* dst = out.row(y);
        if (base + span <= size) {
            const uint8_t* src = mem + base;
            if (mp.columnsIdentity) {   // the straight case, one loop per depth
                uint32_t diff;
                switch (bits) {
                case 8: diff = row8(src, dst, out.width, lut); break;
                case 15: diff = row15(src, dst, out.width); break;
                case 16: diff = row16(src, dst, out.width); break;
                default: diff = row24(src, dst, out.width); break;
                }
                out.done(y, diff);
                continue;
            }
            uint32_t diff = 0;
            for (size_t x = 0; x < width; ++x) {
                int32_t mx = mp.column[x];
                if (mx < 0) {
                    diff |= store(dst[x], 0);
                    continue;
                }
                const uint8_t* p = src + uint64_t(mx) * bpp;
                switch (bits) {
                case 8: diff |= store(dst[x], lut[p[0]]); break;
                case 15: diff |= store(dst[x], rgb15(load16(p))); break;
                case 16: diff |= store(dst[x], rgb16(load16(p))); break;
                default: diff |= store(dst[x], rgb24(p)); break;
                }
            }
            out.done(y, diff);
            continue;
        }
        uint32_t diff = 0;
        for (size_t x = 0; x < width; ++x) {   // the row wraps around the end of video memory
            int32_t mx = mp.column[x];
            diff |= store(dst[x], mx < 0 ? 0 : pixelAt(base + uint64_t(mx) * bpp));
        }
        out.done(y, diff);
    }
}

void VideoAdapter::renderText(const View& v, RowOut& out) {
    const DisplayState& s = v.state;
    const Layout l = layout(v, out.width);
    const Mapping& mp = l.mp;
    const int cellWidth = l.cellWidth, charHeight = l.charHeight, pan = l.pan;
    const uint32_t start = l.start, rowBytes = l.rowBytes;
    bool blinkBit = (s.attr[0x10] & 0x08) != 0;   // attribute bit 7 blinks instead of brightening
    bool lineGraphics = (s.attr[0x10] & 0x04) != 0;
    bool cursorOn = !(s.crtc[0x0A] & 0x20);
    uint32_t cursor = (uint32_t(s.crtc[0x0E]) << 8 | s.crtc[0x0F]) * 2;
    int cursorFrom = s.crtc[0x0A] & 0x1F, cursorTo = s.crtc[0x0B] & 0x1F;
    uint32_t colours[16];
    for (int i = 0; i < 16; ++i) colours[i] = dacColour(s, uint8_t((s.attr[i] & 0x3F) | (s.attr[0x14] & 0x0C) << 4));
    const size_t size = v.size;
    const uint8_t* vram = v.mem;
    const uint64_t span = l.span;

    for (int y = 0; y < out.height; ++y) {
        uint64_t scan = uint64_t(y) * uint64_t(mp.rowNum) / uint64_t(mp.rowDen);
        uint64_t textRow = scan / uint64_t(charHeight);
        int line = int(scan % uint64_t(charHeight));
        if (out.unchanged(start + textRow * rowBytes, span)) continue;
        uint32_t* dst = out.row(y);
        uint32_t diff = 0;
        for (int x = 0; x < out.width; ++x) {
            int32_t mx = mp.column[size_t(x)];
            if (mx < 0) {
                diff |= store(dst[x], 0);
                continue;
            }
            int dot = mx + pan, col = dot / cellWidth, dx = dot % cellWidth;
            uint64_t at = (start + textRow * rowBytes + uint64_t(col) * 2) % size;
            uint8_t ch = vram[at], a = vram[(at + 1) % size];
            uint8_t rowBits = glyph8x16(ch)[line & 15];
            bool on = dx < 8 ? (rowBits >> (7 - dx)) & 1
                             : lineGraphics && ch >= 0xC0 && ch <= 0xDF && (rowBits & 1);
            if (cursorOn && at == cursor % size && line >= cursorFrom && line <= cursorTo) on = true;
            int bg = blinkBit ? (a >> 4) & 7 : a >> 4;
            diff |= store(dst[x], colours[on ? a & 0x0F : bg]);
        }
        out.done(y, diff);
    }
}

} // namespace pc
