// The test driver's capture side: a 160 x 120 16-bit picture from the Kinovex card at its
// defaults (port 250h, interrupt 10, window at C800h), taken by the driver's own interrupt
// handler through a selector over the card's window, for single frames and streams. It uses
// the stand-in as a Windows driver does: ports, DOS vector calls, a page-locked global block,
// a selector, DriverCallback.
#include "tests/win16/testdriver.h"
#include "win16/kernel.h"
#include "win16/mmsystem.h"
#include "win16/vfw.h"

namespace {

// Sets up the card, hooks its interrupt and copies pictures line by line into one staging buffer,
// from which they go to a frame caller or to the next queued stream buffer. Messages and the
// interrupt handler meet in the variables below: messages set requests, flags and the buffer
// queue, and the handler acts on them. captureStart has to succeed before pictures can arrive, and
// captureStop undoes it. A single frame is served only while no stream runs.
constexpr WORD kPort = 0x250;
constexpr BYTE kIrq = 10;
constexpr BYTE kVector = 0x68 + kIrq;
constexpr DWORD kWindow = 0xC800 * 16;
constexpr int kWidth = 160, kHeight = 120;
constexpr DWORD kImage = kWidth * kHeight * 2;

UINT selWindow;
HGLOBAL hStaging;
WORD* pStaging;
DWORD savedVector;
bool installed;

DWORD interrupts;
int inHandler;
int frameRequest, frameComplete;
int streaming, initialised;
VIDEO_STREAM_INIT_PARMS init;
// Oldest buffer first, linked through dwReserved[0], where 0 ends the list.
VIDEOHDR* queueHead;
// delivered also counts frames that found no buffer, so the schedule moves on past them.
DWORD skipped, startTime, delivered;
WORD lastWord;

// Polls while the masked bit equals set: true as soon as it differs, false after bound tries.
bool pollWhile(BYTE mask, bool set, long bound) {
    for (long i = 0; i < bound; ++i)
        if (bool(inp(kPort) & mask) != set) return true;
    return false;
}

void writeReg(BYTE reg, BYTE value) {
    pollWhile(0x02, false, 4096);
    // The register number goes in the low byte and the value in the high one: register 0x14 with
    // value 0x01 is sent as 0x0114.
    outpw(kPort, WORD(value << 8 | reg));
}

void callback(UINT msg, DWORD_PTR param) {
    if (init.dwCallback)
        DriverCallback(init.dwCallback, HIWORD(init.dwFlags), LOWORD(init.hVideo), msg, init.dwCallbackInst, param, 0);
}

// One picture into the staging buffer, rows bottom-up.
void captureFrame() {
    for (int i = 0; i < kHeight; ++i) {
        if (!pollWhile(0x40, true, 65536)) return;
        WORD start = WORD((lastWord & 0xFF00) | inp(kPort)), head[2];
        // This write starts the line, so it must come before the header and pixels are read.
        // Pixels follow the four header bytes.
        hmemcpy(MAKELP(selWindow, 0), &start, 2);
        hmemcpy(head, MAKELP(selWindow, 0), 4);
        lastWord = head[1];
        hmemcpy(pStaging + (kHeight - 1 - i) * kWidth, MAKELP(selWindow, 4), kWidth * 2);
    }
}

void streamStep() {
    // Frames are due at multiples of the asked interval on a clock of 16.683 ms a field.
    if (!streaming) return;
    // At 33366 microseconds a frame, frame 1 waits while 33366 > 16683 and is taken at the second
    // interrupt. The products are 64-bit because 32 bits would overflow after some 257,000 fields,
    // about 71 minutes.
    if (uint64_t(delivered) * init.dwMicroSecPerFrame > uint64_t(interrupts) * 16683) return;
    captureFrame();
    ++delivered;
    VIDEOHDR* h = queueHead;
    if (!h) {
        ++skipped;
        callback(MM_DRVM_ERROR, skipped);
        return;
    }
    // Unlinked before the callback, so the callback may queue the same buffer again.
    queueHead = reinterpret_cast<VIDEOHDR*>(h->dwReserved[0]);
    hmemcpy(h->lpData, pStaging, kImage);
    h->dwFlags |= VHDR_DONE | VHDR_KEYFRAME;
    h->dwBytesUsed = kImage;
    h->dwTimeCaptured = timeGetTime() - startTime;
    callback(MM_DRVM_DATA, DWORD_PTR(h));
}

void captureIsr() {
    // Counted before the nesting test, so the stream's clock also advances for interrupts that
    // arrive during a copy.
    ++interrupts;
    outp(0xA0, 0x20);
    outp(0x20, 0x20);
    writeReg(0x00, 0x01);
    if (inHandler) return;
    inHandler = 1;
    streamStep();
    if (!streaming && frameRequest) {
        captureFrame();
        frameComplete = 1;
        frameRequest = 0;
    }
    inHandler = 0;
}

void setMask(bool masked) {
    BOOL was = InterruptsEnabled();
    DisableInterrupts();
    BYTE m = inp(0xA1);
    outp(0xA1, masked ? BYTE(m | 1 << (kIrq & 7)) : BYTE(m & ~(1 << (kIrq & 7))));
    if (was) EnableInterrupts();
}

void fillHeader(BITMAPINFOHEADER& h) {
    h = BITMAPINFOHEADER{};
    h.biSize = sizeof h;
    // The positive height means bottom-up rows, as captureFrame stores them.
    h.biWidth = kWidth;
    h.biHeight = kHeight;
    h.biPlanes = 1;
    h.biBitCount = 16;
    h.biSizeImage = kImage;
}

void append(VIDEOHDR* h) {
    h->dwReserved[0] = 0;
    // The handler takes buffers off the head, so it must not run while the list is walked and
    // linked.
    DisableInterrupts();
    if (!queueHead) {
        queueHead = h;
    } else {
        VIDEOHDR* t = queueHead;
        while (t->dwReserved[0]) t = reinterpret_cast<VIDEOHDR*>(t->dwReserved[0]);
        t->dwReserved[0] = DWORD_PTR(h);
    }
    EnableInterrupts();
}

} // namespace

DWORD captureStart(HINSTANCE hinst) {
    // Reset and identification.
    outp(kPort + 2, 1);
    for (int i = 0; i < 5; ++i) inp(kPort);
    outp(kPort + 2, 0);
    pollWhile(0x04, true, 4096);
    outp(kPort, 0x83);
    pollWhile(0x04, true, 4096);
    if ((inp(kPort + 1) & 0xF0) != 0x10) return DV_ERR_IO_CONFLICT;
    selWindow = AllocSelector(hinst);
    SetSelectorBase(selWindow, kWindow);
    // A limit is the last valid offset, so 0x0FFF gives 4096 bytes.
    SetSelectorLimit(selWindow, 0x0FFF);
    if (IsBadHugeReadPtr(MAKELP(selWindow, 0), 4096)) return DV_ERR_MEM_CONFLICT;
    hStaging = GlobalAlloc(GMEM_MOVEABLE | GMEM_SHARE | GMEM_ZEROINIT, kImage);
    pStaging = static_cast<WORD*>(GlobalLock(hStaging));
    if (!pStaging) return DV_ERR_NOMEM;
    // The handler writes here at interrupt time, when the memory must not be paged out.
    GlobalPageLock(hStaging);
    writeReg(0x14, 0x01);   // every field
    writeReg(0x10, 0x02);   // capture
    DOSREGS r{};
    // 0x3572 asks DOS for the old vector, returned in ES:BX and kept for captureStop.
    r.ax = 0x3500 | kVector;
    DOS3Call(&r);
    savedVector = DWORD(r.es) << 16 | r.bx;
    DWORD isr = GetInterruptAddress(captureIsr);
    r = DOSREGS{};
    r.ax = 0x2500 | kVector;
    r.ds = HIWORD(isr);
    r.dx = LOWORD(isr);
    DOS3Call(&r);
    installed = true;
    interrupts = 0;
    writeReg(0x01, 0x01);
    // The line is opened once the handler, selector and staging buffer are all in place.
    setMask(false);
    writeReg(0x00, 0x01);
    return DV_ERR_OK;
}

void captureStop() {
    if (installed) {
        // The interrupt is shut off and the old vector put back before the staging memory goes,
        // since the handler writes into it.
        writeReg(0x01, 0x00);
        setMask(true);
        DOSREGS r{};
        r.ax = 0x2500 | kVector;
        r.ds = HIWORD(savedVector);
        r.dx = LOWORD(savedVector);
        DOS3Call(&r);
        installed = false;
    }
    if (hStaging) {
        GlobalPageUnlock(hStaging);
        GlobalUnlock(hStaging);
        GlobalFree(hStaging);
        hStaging = 0;
        pStaging = nullptr;
    }
    if (selWindow) FreeSelector(selWindow);
    selWindow = 0;
    streaming = initialised = 0;
    queueHead = nullptr;
}

LRESULT captureMessage(UINT msg, LPARAM lParam1, LPARAM lParam2) {
    switch (msg) {
    case DVM_FORMAT: {
        auto* p = reinterpret_cast<VIDEO_CONFIGURE_PARMS*>(lParam2);
        if (!p) return DV_ERR_PARAM2;
        if (lParam1 & VIDEO_CONFIGURE_QUERYSIZE) {
            if (p->lpdwReturn) *p->lpdwReturn = sizeof(BITMAPINFOHEADER);
            return DV_ERR_OK;
        }
        if (lParam1 & VIDEO_CONFIGURE_GET) {
            if (!p->lpData1) return DV_ERR_PARAM1;
            if (p->dwSize1 < sizeof(BITMAPINFOHEADER)) return DV_ERR_SIZEFIELD;
            fillHeader(*static_cast<BITMAPINFOHEADER*>(p->lpData1));
            return DV_ERR_OK;
        }
        if (lParam1 & VIDEO_CONFIGURE_SET) {
            auto* h = static_cast<BITMAPINFOHEADER*>(p->lpData1);
            if (!h) return DV_ERR_PARAM1;
            return h->biWidth == kWidth && h->biHeight == kHeight && h->biBitCount == 16 ? DV_ERR_OK : DV_ERR_BADFORMAT;
        }
        return DV_ERR_NOTSUPPORTED;
    }
    case DVM_FRAME: {
        auto* h = reinterpret_cast<VIDEOHDR*>(lParam1);
        if (!h || h->dwBufferLength < kImage) return DV_ERR_SIZEFIELD;
        frameComplete = 0;
        frameRequest = 1;
        // The handler runs during Yield and sets frameComplete; the bound keeps a silent interrupt
        // from hanging the caller.
        for (long i = 0; i < 65535 && !frameComplete; ++i) Yield();
        frameRequest = 0;
        if (!frameComplete) return DV_ERR_INT_CONFLICT;
        hmemcpy(h->lpData, pStaging, kImage);
        return DV_ERR_OK;
    }
    case DVM_STREAM_INIT:
        if (initialised) return DV_ERR_NONSPECIFIC;
        init = *reinterpret_cast<VIDEO_STREAM_INIT_PARMS*>(lParam1);
        initialised = 1;
        skipped = 0;
        queueHead = nullptr;
        callback(MM_DRVM_OPEN, 0);
        return DV_ERR_OK;
    case DVM_STREAM_ADDBUFFER: {
        auto* h = reinterpret_cast<VIDEOHDR*>(lParam1);
        if (!h) return DV_ERR_NONSPECIFIC;
        if (!(h->dwFlags & VHDR_PREPARED)) return DV_ERR_UNPREPARED;
        if (h->dwBufferLength < kImage) return DV_ERR_NONSPECIFIC;
        h->dwFlags &= ~DWORD(VHDR_DONE);
        h->dwBytesUsed = 0;
        append(h);
        return DV_ERR_OK;
    }
    case DVM_STREAM_START:
        startTime = timeGetTime();
        interrupts = 0;
        delivered = 0;
        // Set last, so the handler's first stream step sees the counters already at zero.
        streaming = 1;
        return DV_ERR_OK;
    case DVM_STREAM_STOP: streaming = 0; return DV_ERR_OK;
    case DVM_STREAM_RESET:
        // Cleared first, so the handler leaves the queue alone while the buffers go back, marked
        // done with 0 bytes used.
        streaming = 0;
        while (VIDEOHDR* h = queueHead) {
            queueHead = reinterpret_cast<VIDEOHDR*>(h->dwReserved[0]);
            h->dwFlags |= VHDR_DONE;
            callback(MM_DRVM_DATA, DWORD_PTR(h));
        }
        return DV_ERR_OK;
    case DVM_STREAM_GETERROR:
        if (lParam1) *reinterpret_cast<DWORD*>(lParam1) = skipped ? DV_ERR_NO_BUFFERS : DV_ERR_OK;
        if (lParam2) *reinterpret_cast<DWORD*>(lParam2) = skipped;
        // Reading the count clears it, so each query reports the frames skipped since the one
        // before.
        skipped = 0;
        return DV_ERR_OK;
    case DVM_STREAM_FINI:
        if (!initialised) return DV_ERR_NONSPECIFIC;
        streaming = initialised = 0;
        queueHead = nullptr;
        callback(MM_DRVM_CLOSE, 0);
        return DV_ERR_OK;
    default: return DV_ERR_NOTSUPPORTED;
    }
}
