// The capture driver's entry point as an application drives it: channel opens, then a series of
// messages whose flags and records come from the input (formats, palettes and tables,
// rectangles, capabilities, error texts, stream set-up, buffer headers, single frames), with the
// machine's time running between them. Every record is allocated at exactly the size it claims,
// so that any access outside it is caught; at the end everything is reset and closed.
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "driver/kinovex.h"
#include "fuzz/support.h"
#include "pc/machine.h"
#include "pc/pc.h"
#include "win16/host.h"

namespace {

// The record the driver gets and the memory its lpData points to, kept together so that both live
// equally long. The queue holds it by pointer, so a header's address stays the same as more are
// added.
struct Header {
    VIDEOHDR hdr{};
    std::vector<uint8_t> data;
};
// Grows during one input and is emptied at its end; a header outlives the message that passed it,
// since the driver may return it much later.
std::deque<std::unique_ptr<Header>> headers;

// Compares addresses only and never follows p, so a wrong pointer from the driver is reported by
// the trap in callback instead of being read.
bool ours(DWORD_PTR p) {
    for (auto& h : headers)
        if (DWORD_PTR(&h->hdr) == p) return true;
    return false;
}

// The user value must be the 0x1234 that DVM_STREAM_INIT passes below.
void callback(HDRVR, UINT msg, DWORD_PTR user, DWORD_PTR p1, DWORD_PTR) {
    if (user != 0x1234) __builtin_trap();
    if (msg == MM_DRVM_DATA && !ours(p1)) __builtin_trap();   // only headers the application gave
}

// A buffer of the given size filled from the input.
std::vector<uint8_t> bytes(fuzz::Input& in, size_t n) {
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = in.u8();
    return v;
}

LRESULT send(DWORD_PTR id, UINT msg, LPARAM p1, LPARAM p2) { return DRIVERPROC(id, 0, msg, p1, p2); }

// Runs the emulated clock forward by us microseconds; the scheduler counts in nanoseconds, hence
// the factor 1000. Each kbhit lets virtual time move, so the loop would not end without it.
void runFor(uint32_t us) {
    uint64_t end = pc::machine().sched.now() + uint64_t(us) * 1000;
    while (pc::machine().sched.now() < end) pc::kbhit();
}

// Chosen by an input byte modulo the table's length, so reordering or inserting entries changes
// what a saved input does.
constexpr UINT kMessages[] = {DVM_FORMAT,           DVM_PALETTE,           DVM_PALETTERGB555,   DVM_SRC_RECT,
                              DVM_DST_RECT,         DVM_GET_CHANNEL_CAPS,  DVM_GETERRORTEXT,    DVM_CONFIGURESTORAGE,
                              DVM_STREAM_INIT,      DVM_STREAM_ADDBUFFER,  DVM_STREAM_START,    DVM_STREAM_STOP,
                              DVM_STREAM_RESET,     DVM_STREAM_FINI,       DVM_STREAM_GETERROR, DVM_STREAM_GETPOSITION,
                              DVM_FRAME,            DVM_UPDATE,            DVM_DIALOG,          DVM_GETVIDEOAPIVER};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string options = "clock=fast display=none audio=none sound=none capture.source=pattern windir=" +
                                       fuzz::scratchDir() + "/windows";
    fuzz::bootOnce(options.c_str());
    // Done once per process: the driver's globals carry over from one input to the next, which is
    // why each input must end with its channels closed.
    static bool loaded = [] {
        win16::setMessageBoxEcho(false);
        LibMain(0, 0, 0, nullptr);
        return true;
    }();
    (void)loaded;
    fuzz::Input in(data, size);

    DWORD_PTR ids[4] = {};
    const DWORD types[4] = {VIDEO_EXTERNALIN, VIDEO_EXTERNALOUT, VIDEO_IN, VIDEO_OUT};
    uint8_t which = in.u8();
    for (int i = 0; i < 4; ++i) {
        // VIDEO_IN is opened whatever the input says, as the stream messages need it; bits 0, 1
        // and 3 choose the others. With 0x09, all but VIDEO_EXTERNALOUT are opened.
        if (!(which & (1 << i)) && i != 2) continue;
        VIDEO_OPEN_PARMS parms{sizeof parms, OPEN_TYPE_VCAP, 0, 0, types[i] | (in.u8() & 0xF0u), 0};
        ids[i] = DWORD_PTR(send(0, DRV_OPEN, 0, LPARAM(&parms)));
    }

    for (int op = 0; op < 24 && in.left() > 0; ++op) {
        UINT msg = kMessages[in.u8() % (sizeof kMessages / sizeof kMessages[0])];
        DWORD_PTR id = ids[in.u8() % 4];
        // A slot without a channel still sends its message, under id 1 instead of 0.
        if (!id) id = 1;
        DWORD flags = in.u32();
        switch (msg) {
        case DVM_FORMAT:
        case DVM_PALETTE:
        case DVM_PALETTERGB555: {
            DWORD ret = 0;
            size_t size1 = in.u16() % 1100, size2 = in.u8() & 1 ? 0x8000 : in.u16() % 0x9000;
            // At most 64 bytes of the second block come from the input and the resize below fills
            // the rest with zeros, so a 0x8000-byte table doesn't use up the bytes meant for later
            // messages.
            std::vector<uint8_t> d1 = bytes(in, size1), d2 = bytes(in, size2 > 64 ? 64 : size2);
            d2.resize(size2);
            // Bits 0 to 2 null one pointer each while the sizes stay as they were; bit 3 nulls the
            // whole record.
            uint8_t nulls = in.u8();
            VIDEO_CONFIGURE_PARMS parms{nulls & 1 ? nullptr : &ret, nulls & 2 ? nullptr : d1.data(), DWORD(size1),
                                        nulls & 4 ? nullptr : d2.data(), DWORD(size2)};
            send(id, msg, LPARAM(flags & (in.u8() & 1 ? 0xFFFFFFFFu : 0xFFFFu)), nulls & 8 ? 0 : LPARAM(&parms));
            break;
        }
        case DVM_SRC_RECT:
        case DVM_DST_RECT: {
            // Braces fix the order of the four reads, and the signed casts allow negative and
            // inverted rectangles.
            RECT r{int16_t(in.u16()), int16_t(in.u16()), int16_t(in.u16()), int16_t(in.u16())};
            send(id, msg, in.u8() & 1 ? 0 : LPARAM(&r), LPARAM(flags & 0xFFFF));
            break;
        }
        case DVM_GET_CHANNEL_CAPS: {
            CHANNEL_CAPS caps{};
            send(id, msg, in.u8() & 1 ? 0 : LPARAM(&caps), 0);
            break;
        }
        case DVM_GETERRORTEXT: {
            size_t n = in.u8();
            std::vector<char> text(n ? n : 1);
            VIDEO_GETERRORTEXT_PARMS parms{flags, n ? text.data() : nullptr, DWORD(n)};
            send(id, msg, LPARAM(&parms), 0);
            break;
        }
        case DVM_STREAM_INIT: {
            // The callback address and its type are drawn separately, so either may come without
            // the other. The last | belongs to the CALLBACK_WINDOW branch alone, so its extra byte
            // is read only there.
            VIDEO_STREAM_INIT_PARMS parms{in.u32() % 2000000, in.u8() & 1 ? DWORD_PTR(&callback) : 0, 0x1234,
                                          DWORD(in.u8() & 1 ? CALLBACK_FUNCTION : CALLBACK_WINDOW | in.u8()), in.u32()};
            send(id, msg, in.u8() & 1 ? 0 : LPARAM(&parms), sizeof parms);
            break;
        }
        case DVM_STREAM_ADDBUFFER:
        case DVM_FRAME: {
            // A new header, or one given before (perhaps still queued).
            Header* h;
            // With no header yet, the test stops early and no choice byte is read.
            if (!headers.empty() && (in.u8() & 1)) {
                h = headers[in.u8() % headers.size()].get();
            } else {
                headers.push_back(std::make_unique<Header>());
                h = headers.back().get();
                // From 0 to 921601 bytes, one more than a 640 x 480 picture at 24 bits.
                h->data.resize(in.u32() % (640 * 480 * 3 + 2));
                h->hdr.lpData = h->data.empty() ? nullptr : h->data.data();
                h->hdr.dwBufferLength = DWORD(h->data.size());
                h->hdr.dwFlags = in.u8() & VHDR_VALID;
            }
            send(id, msg, LPARAM(&h->hdr), sizeof(VIDEOHDR));
            break;
        }
        case DVM_STREAM_GETERROR: {
            DWORD e = 0, n = 0;
            send(id, msg, flags & 1 ? 0 : LPARAM(&e), flags & 2 ? 0 : LPARAM(&n));
            break;
        }
        case DVM_STREAM_GETPOSITION: {
            MMTIME t{};
            // The second parameter is the record size claimed: 8, or bits 8 to 15 of flags, so
            // 0x1400 claims 20.
            send(id, msg, flags & 1 ? 0 : LPARAM(&t), flags & 2 ? 8 : LPARAM(flags >> 8 & 0xFF));
            break;
        }
        case DVM_GETVIDEOAPIVER: {
            DWORD v = 0;
            send(id, msg, flags & 1 ? 0 : LPARAM(&v), 0);
            break;
        }
        // Only the query, so no dialog opens to wait for a user.
        case DVM_DIALOG: send(id, msg, 0, LPARAM(VIDEO_DLG_QUERY)); break;
        // Messages without a record built here, such as DVM_STREAM_START, get the raw flags twice.
        default: send(id, msg, LPARAM(flags), LPARAM(flags)); break;
        }
        // Up to 39,999 microseconds, in which the capture interrupt can fill buffers and call back
        // between messages.
        runFor(in.u16() % 40000);
    }

    // Everything back: queued headers returned, the stream ended, the channels closed.
    if (ids[2]) {
        // Reset comes first so that queued buffers are handed back before the stream is ended.
        send(ids[2], DVM_STREAM_RESET, 0, 0);
        send(ids[2], DVM_STREAM_FINI, 0, 0);
    }
    for (DWORD_PTR id : ids)
        if (id) send(id, DRV_CLOSE, 0, 0);
    // Last, because until the channels are closed the driver may still hold pointers to these
    // headers, and callback looks them up here.
    headers.clear();
    return 0;
}
