/*
 * Answers the messages Windows sends to an installable video capture driver and keeps account of
 * the open channels. DRIVERPROC handles the driver messages itself and passes others that carry a
 * known identifier to ChannelMessage, which sorts them by message and then by channel type. The
 * first channel to open brings the card up and the last to close takes it down, with wChannelsOpen
 * as the count between them. An open channel is recorded in three tables under the slot of its
 * type, so those entries must change together.
 */
#include "driver/kinovex.h"

#include <cstring>

#include "driver/config.h"
#include "driver/format.h"
#include "driver/hardware.h"
#include "driver/interrupt.h"
#include "driver/resource.h"
#include "driver/settings.h"
#include "driver/state.h"

HINSTANCE hModuleInstance;
// Zero means that the next open must bring the card up; the fall back to zero in CloseChannel
// takes it down. ConfirmHardwareSettings also reads it to decide whether changed settings can wait
// for the next bring-up.
uint16_t wChannelsOpen;
// The source rectangle belongs to VIDEO_IN and the destination rectangle to VIDEO_EXTERNALIN.
// ApplyDriverSettings empties the source rectangle at each bring-up before it sets the format.
RECT rcSourceRect, rcDestRect;

// One open counter per channel type, by the type's bit.
static uint16_t wTypeOpen[4];
// Receives each reading of the settings file. The card is run from the separate variables that
// ReadHardwareSettings copies out of it.
static HARDWARESETTINGS HardwareSettings;

// A channel instance, one per open channel; its address is the driver instance identifier.
struct CHANNELINSTANCE {
    uint32_t dwChannelType;
    uint32_t dwOpenFlags;
};

// The instances handed out and not yet closed, at most one per type, with their local blocks.
static CHANNELINSTANCE* OpenInstances[4];
// Uses the same index as OpenInstances. The handle is kept because unlocking and freeing need it,
// while a close request brings back just the address.
static HLOCAL hOpenInstances[4];
// The channel whose DVM_STREAM_INIT set the stream up; its close ends the stream.
static CHANNELINSTANCE* pStreamChannel;

// Gives the table index of a type, or -1 unless the value is exactly one known type. Two types
// combined, such as VIDEO_IN | VIDEO_OUT, also give -1.
static int TypeSlot(uint32_t type) {
    switch (type) {
    case VIDEO_EXTERNALIN: return 0;
    case VIDEO_EXTERNALOUT: return 1;
    case VIDEO_IN: return 2;
    case VIDEO_OUT: return 3;
    default: return -1;
    }
}

extern "C" int LibMain(HINSTANCE hInstance, WORD, WORD, LPSTR) {
    hModuleInstance = hInstance;
    for (uint16_t& n : wTypeOpen) n = 0;
    ReadHardwareSettings(&HardwareSettings);
    ValidateHardwareSettings(&HardwareSettings);   // an invalid value is used as it is until the setup corrects it
    return 1;
}

// The interrupt handler must not outlive the module's code: one left installed goes.
extern "C" int WEP(int) {
    RemoveCaptureISR();
    return 1;
}

// ---- channels ----------------------------------------------------------------------------

// Brings the card up for the first channel: 0, or the error for the open parameters.
static DWORD BringUpHardware() {
    // Settings saved since the last bring-up take effect here. This must come before
    // InitKinovexHardware, whose handler is installed on the line in bInterrupt.
    ReadHardwareSettings(&HardwareSettings);
    // Taken before the handler is installed, so that an interrupt arriving during the bring-up
    // itself counts as proof that the line works.
    uint32_t interruptsBefore = dInterruptCount;
    // A failed probe returns before the handler is installed, so this path has nothing to take
    // down.
    if (int result = InitKinovexHardware(); result != 0) return DWORD(result);
    // Must precede ApplyDriverSettings, which writes these values to the card and takes the
    // capture width from wSizeGran: 2 gives 2 * 80 = 160 pixels.
    ReadPictureSettings();
    MapCardWindow(wMemoryBase);
    DWORD error = DV_ERR_OK;
    // The first check that fails names the error, and the later ones are not tried.
    if (!CardWindowReadable() || !CardAnswersInWindow())
        error = DV_ERR_MEM_CONFLICT;
    else if (!CardInterruptArrived(interruptsBefore))
        error = DV_ERR_INT_CONFLICT;
    else if (!ApplyDriverSettings())
        error = DV_ERR_NOMEM;
    else if (AllocCaptureBuffers() != 0)
        error = DV_ERR_NOMEM;
    if (error != DV_ERR_OK) {
        // The handler goes before the buffers, so that no interrupt can run a capture step on
        // memory already freed.
        RemoveCaptureISR();
        FreeCaptureBuffers();
    }
    return error;
}

// A card brought up for a channel that then did not open is taken down again.
static LRESULT FailOpen() {
    // With another channel open the card is in use and must stay up; only the bring-up made for a
    // would-be first channel is undone.
    if (wChannelsOpen == 0) {
        RemoveCaptureISR();
        FreeCaptureBuffers();
    }
    return 0;
}

// Returns the new channel's identifier, or 0 when the open fails. Tables and count change only
// after the last check, so FailOpen still sees the count from before this open.
static LRESULT OpenChannel(VIDEO_OPEN_PARMS* params) {
    params->dwError = DV_ERR_OK;
    if (wChannelsOpen == 0) {
        if (DWORD error = BringUpHardware(); error != DV_ERR_OK) {
            params->dwError = error;
            return 0;
        }
    }
    HLOCAL hChannel = LocalAlloc(LPTR, sizeof(CHANNELINSTANCE));
    auto* channel = static_cast<CHANNELINSTANCE*>(hChannel ? LocalLock(hChannel) : nullptr);
    if (!channel) {
        if (hChannel) LocalFree(hChannel);
        return FailOpen();
    }
    uint32_t type = params->dwFlags & 0x0F;
    int slot = TypeSlot(type);
    if (slot < 0 || wTypeOpen[slot] == 1) {
        LocalUnlock(hChannel);
        LocalFree(hChannel);
        params->dwError = DV_ERR_ALLOCATED;
        return FailOpen();
    }
    wTypeOpen[slot] = 1;
    OpenInstances[slot] = channel;
    hOpenInstances[slot] = hChannel;
    channel->dwChannelType = type;
    channel->dwOpenFlags = params->dwFlags;
    ++wChannelsOpen;
    // The address comes back as dwDriverID with the channel's later messages. DRIVERPROC keeps 0
    // and 1 for messages that belong to no channel.
    return LRESULT(reinterpret_cast<DWORD_PTR>(channel));
}

// The open instance an identifier names, or null.
static CHANNELINSTANCE* FindChannel(DWORD_PTR id) {
    // The identifier is compared and not dereferenced, so one that is stale or was never handed
    // out gives null and does no harm to the heap.
    for (CHANNELINSTANCE* c : OpenInstances)
        if (c && reinterpret_cast<DWORD_PTR>(c) == id) return c;
    return nullptr;
}

static void CloseChannel(CHANNELINSTANCE* channel) {
    // The slot cannot be -1 here: FindChannel gives back only instances that OpenChannel stored
    // under a valid slot.
    int slot = TypeSlot(channel->dwChannelType);
    HLOCAL hChannel = hOpenInstances[slot];
    wTypeOpen[slot] = 0;
    OpenInstances[slot] = nullptr;
    hOpenInstances[slot] = 0;
    // A stream does not outlive its channel: nothing is written into its buffers afterwards.
    if (channel == pStreamChannel) {
        CloseStream();
        pStreamChannel = nullptr;
    }
    // The last close stops the streaming, then the handler, and frees the buffers after that,
    // because the handler may still use them until it is removed.
    if (--wChannelsOpen == 0) {
        EndStreaming();
        RemoveCaptureISR();
        FreeCaptureBuffers();
    }
    LocalUnlock(hChannel);
    LocalFree(hChannel);
}

// ---- channel messages --------------------------------------------------------------------

// The text of an error number: the error texts have their own strings, apart from the messages
// the driver shows, so that no error number reads as another message.
static LRESULT GetErrorText(VIDEO_GETERRORTEXT_PARMS* parms) {
    if (!parms || !parms->lpText || parms->dwLength == 0) return DV_ERR_PARAM1;
    if (parms->dwError < DV_ERR_BASE || parms->dwError > DV_ERR_LASTERROR) return DV_ERR_PARAM1;
    // The count is held within a signed 16-bit integer: a dwLength of 40000 is passed on as 32767.
    int length = parms->dwLength > 0x7FFF ? 0x7FFF : int(parms->dwLength);
    if (LoadString(hModuleInstance, UINT(IDS_ERRORTEXT + parms->dwError), parms->lpText, length) == 0)
        return DV_ERR_PARAM1;
    return DV_ERR_OK;
}

// A query is answered with 0 where the channel has a dialog, without showing it. Otherwise the
// result is sign-extended from 16 bits, so 0xFFFF comes back as -1.
static LRESULT Dialog(const CHANNELINSTANCE* channel, LPARAM lParam1, LPARAM lParam2) {
    bool query = DWORD(lParam2) & VIDEO_DLG_QUERY;
    auto owner = HWND(LOWORD(lParam1));
    switch (channel->dwChannelType) {
    case VIDEO_EXTERNALIN: return query ? 0 : LRESULT(int16_t(DoSourceDialog(owner)));
    case VIDEO_IN: return query ? 0 : LRESULT(int16_t(DoFormatDialog(owner)));
    default: return DV_ERR_NOTSUPPORTED;
    }
}

static LRESULT GetChannelCaps(const CHANNELINSTANCE* channel, CHANNEL_CAPS* caps) {
    if (!caps) return DV_ERR_PARAM1;
    caps->dwFlags = 0;
    if (channel->dwChannelType == VIDEO_EXTERNALIN)
        caps->dwFlags = VCAPS_CAN_SCALE;
    else if (channel->dwChannelType != VIDEO_IN)
        return DV_ERR_NOTSUPPORTED;
    caps->dwSrcRectXMod = 4;
    caps->dwSrcRectYMod = 2;
    caps->dwSrcRectWidthMod = 16;
    caps->dwSrcRectHeightMod = 16;
    caps->dwDstRectXMod = 4;
    caps->dwDstRectYMod = 2;
    caps->dwDstRectWidthMod = 16;
    caps->dwDstRectHeightMod = 16;
    return DV_ERR_OK;
}

// Each channel type owns one rectangle, and the other message is refused for it. Flags in the high
// word are refused before the pointer is looked at.
static LRESULT Rectangle(const CHANNELINSTANCE* channel, UINT msg, RECT* rect, DWORD flags) {
    if (flags & 0xFFFF0000) return DV_ERR_NOTSUPPORTED;
    if (!rect) return DV_ERR_PARAM1;
    RECT* stored;
    if (channel->dwChannelType == VIDEO_EXTERNALIN && msg == DVM_DST_RECT)
        stored = &rcDestRect;
    else if (channel->dwChannelType == VIDEO_IN && msg == DVM_SRC_RECT)
        stored = &rcSourceRect;
    else
        return DV_ERR_NOTSUPPORTED;
    switch (flags) {
    case VIDEO_CONFIGURE_SET:
    case VIDEO_CONFIGURE_SET | VIDEO_CONFIGURE_CURRENT:
        // A destination must start at 0,0. A source may start elsewhere but must have exactly the
        // capture size: at 160 x 120, {8, 4, 168, 124} is accepted because 168 - 8 = 160 and 124 -
        // 4 = 120.
        if (stored == &rcDestRect ? rect->left != 0 || rect->top != 0
                                  : int32_t(rect->right) - rect->left != wCaptureWidth ||
                                        int32_t(rect->bottom) - rect->top != wCaptureHeight)
            return DV_ERR_NOTSUPPORTED;
        *stored = *rect;
        return DV_ERR_OK;
    case VIDEO_CONFIGURE_GET | VIDEO_CONFIGURE_CURRENT: *rect = *stored; return DV_ERR_OK;
    case VIDEO_CONFIGURE_GET | VIDEO_CONFIGURE_MAX: *rect = {0, 0, 640, 480}; return DV_ERR_OK;
    default: return DV_ERR_NOTSUPPORTED;
    }
}

static LRESULT StreamRouting(const CHANNELINSTANCE* channel, UINT msg, LPARAM lParam1, LPARAM lParam2) {
    switch (channel->dwChannelType) {
    // The external input takes no part in the stream, so INIT and FINI succeed here without
    // reaching StreamMessage.
    case VIDEO_EXTERNALIN: return msg == DVM_STREAM_FINI || msg == DVM_STREAM_INIT ? DV_ERR_OK : DV_ERR_NOTSUPPORTED;
    case VIDEO_IN:
    case VIDEO_OUT:
        switch (msg) {
        case DVM_STREAM_ADDBUFFER:
        case DVM_STREAM_FINI:
        case DVM_STREAM_GETERROR:
        case DVM_STREAM_GETPOSITION:
        case DVM_STREAM_INIT:
        case DVM_STREAM_RESET:
        case DVM_STREAM_START:
        case DVM_STREAM_STOP: {
            // The state before and after the message shows who owns the stream. Only the change to
            // initialised names an owner, so a second INIT from the other channel does not take
            // the stream over.
            bool wasInitialised = StreamInitialised();
            LRESULT result = StreamMessage(msg, lParam1, lParam2);
            if (!wasInitialised && StreamInitialised()) pStreamChannel = const_cast<CHANNELINSTANCE*>(channel);
            if (!StreamInitialised()) pStreamChannel = nullptr;
            return result;
        }
        default: return DV_ERR_NOTSUPPORTED;
        }
    default: return DV_ERR_NOTSUPPORTED;
    }
}

static LRESULT ChannelMessage(CHANNELINSTANCE* channel, UINT msg, LPARAM lParam1, LPARAM lParam2) {
    switch (msg) {
    case DVM_GETERRORTEXT: return GetErrorText(reinterpret_cast<VIDEO_GETERRORTEXT_PARMS*>(lParam1));
    case DVM_DIALOG: return Dialog(channel, lParam1, lParam2);
    case DVM_CONFIGURESTORAGE:
        return DWORD(lParam2) & (VIDEO_CONFIGURE_SET | VIDEO_CONFIGURE_GET) ? DV_ERR_OK : DV_ERR_FLAGS;
    case DVM_GET_CHANNEL_CAPS: return GetChannelCaps(channel, reinterpret_cast<CHANNEL_CAPS*>(lParam1));
    case DVM_UPDATE: return DV_ERR_NOTSUPPORTED;
    case DVM_FRAME:
        if (channel->dwChannelType != VIDEO_IN) return DV_ERR_NOTSUPPORTED;
        return CaptureFrame(reinterpret_cast<VIDEOHDR*>(lParam1));
    case DVM_PALETTE:
    case DVM_FORMAT:
    case DVM_PALETTERGB555:
        if (channel->dwChannelType != VIDEO_IN) return DV_ERR_NOTSUPPORTED;
        return ConfigureMessage(msg, lParam1, lParam2);
    case DVM_SRC_RECT:
    case DVM_DST_RECT: return Rectangle(channel, msg, reinterpret_cast<RECT*>(lParam1), DWORD(lParam2));
    default:
        if (msg >= DVM_STREAM_MSG_START && msg <= DVM_STREAM_MSG_END)
            return StreamRouting(channel, msg, lParam1, lParam2);
        return DV_ERR_NOTSUPPORTED;
    }
}

// ---- the entry point ---------------------------------------------------------------------

static bool IsVideoCaptureOpen(const VIDEO_OPEN_PARMS* params) {
    // Bytes 4 to 7 hold the type code after the size field. Read as little-endian words, the
    // letters "vc" (76h, 63h) give 0x6376 and "ap" gives 0x7061.
    uint16_t words[2];
    std::memcpy(words, reinterpret_cast<const uint8_t*>(params) + 4, 4);
    return words[0] == 0x6376 && words[1] == 0x7061;   // "vcap"
}

extern "C" LRESULT DRIVERPROC(DWORD_PTR dwDriverID, HDRVR hDriver, UINT msg, LPARAM lParam1, LPARAM lParam2) {
    switch (msg) {
    case DRV_LOAD:
    case DRV_ENABLE:
    case DRV_DISABLE:
    case DRV_FREE:
    case DRV_QUERYCONFIGURE:
    case DRV_INSTALL: return 1;
    case DRV_OPEN: {
        auto* params = reinterpret_cast<VIDEO_OPEN_PARMS*>(lParam2);
        // An open without parameters succeeds with identifier 1 and makes no channel, so the
        // driver can be configured without touching the card.
        if (!params) return 1;
        if (!IsVideoCaptureOpen(params)) return 0;
        return OpenChannel(params);
    }
    case DRV_CLOSE:
        if (dwDriverID > 1)
            if (CHANNELINSTANCE* channel = FindChannel(dwDriverID)) CloseChannel(channel);
        // Closing an identifier that is no longer in the table also returns 1, and nothing is
        // freed twice.
        return 1;
    case DRV_CONFIGURE: return LRESULT(int16_t(DoSetupDialog(HWND(LOWORD(lParam1)))));
    case DRV_REMOVE: RemoveDriverSettings(); return 1;
    case DVM_GETVIDEOAPIVER:
        if (!lParam1) return DV_ERR_PARAM1;
        *reinterpret_cast<DWORD*>(lParam1) = 2;
        return DV_ERR_OK;
    default:
        // Identifiers 0 and 1 name no channel, so Windows' default handling takes what is not
        // answered above.
        if (dwDriverID <= 1) return DefDriverProc(dwDriverID, hDriver, msg, lParam1, lParam2);
        if (CHANNELINSTANCE* channel = FindChannel(dwDriverID)) return ChannelMessage(channel, msg, lParam1, lParam2);
        return DV_ERR_NOTSUPPORTED;
    }
}
