// The video capture driver protocol: the DVM_ messages a capture application sends through
// DRIVERPROC, their flags and error numbers, and the records exchanged.
#pragma once
#include "win16/gdi.h"
#include "win16/kernel.h"
#include "win16/mmsystem.h"

// Error numbers (DV_ERR_).
#define DV_ERR_OK 0
#define DV_ERR_BASE 1
#define DV_ERR_NONSPECIFIC 1
#define DV_ERR_BADFORMAT 2
#define DV_ERR_STILLPLAYING 3
#define DV_ERR_UNPREPARED 4
#define DV_ERR_SYNC 5
#define DV_ERR_TOOMANYCHANNELS 6
#define DV_ERR_NOTDETECTED 7
#define DV_ERR_BADINSTALL 8
#define DV_ERR_CREATEPALETTE 9
#define DV_ERR_SIZEFIELD 10
#define DV_ERR_PARAM1 11
#define DV_ERR_PARAM2 12
#define DV_ERR_CONFIG1 13
#define DV_ERR_CONFIG2 14
#define DV_ERR_FLAGS 15
#define DV_ERR_13 16
#define DV_ERR_NOTSUPPORTED 17
#define DV_ERR_NOMEM 18
#define DV_ERR_ALLOCATED 19
#define DV_ERR_BADDEVICEID 20
#define DV_ERR_INVALHANDLE 21
#define DV_ERR_BADERRNUM 22
#define DV_ERR_NO_BUFFERS 23
#define DV_ERR_MEM_CONFLICT 24
#define DV_ERR_IO_CONFLICT 25
#define DV_ERR_DMA_CONFLICT 26
#define DV_ERR_INT_CONFLICT 27
#define DV_ERR_PROTECT_ONLY 28
#define DV_ERR_LASTERROR 28

// Messages.
#define DVM_START DRV_USER
#define DVM_GETERRORTEXT (DVM_START + 0)
#define DVM_GETVIDEOAPIVER (DVM_START + 1)
#define DVM_DIALOG (DVM_START + 100)
#define DVM_CONFIGURESTORAGE (DVM_START + 101)
#define DVM_GET_CHANNEL_CAPS (DVM_START + 102)
#define DVM_UPDATE (DVM_START + 103)
#define DVM_FRAME (DVM_START + 200)

#define DVM_CONFIGURE_START 0x1000
#define DVM_PALETTE (DVM_CONFIGURE_START + 1)
#define DVM_FORMAT (DVM_CONFIGURE_START + 2)
#define DVM_PALETTERGB555 (DVM_CONFIGURE_START + 3)
#define DVM_SRC_RECT (DVM_CONFIGURE_START + 4)
#define DVM_DST_RECT (DVM_CONFIGURE_START + 5)

#define DVM_STREAM_MSG_START (DVM_START + 300)
#define DVM_STREAM_MSG_END (DVM_START + 399)
#define DVM_STREAM_ADDBUFFER (DVM_STREAM_MSG_START + 0)
#define DVM_STREAM_FINI (DVM_STREAM_MSG_START + 1)
#define DVM_STREAM_GETERROR (DVM_STREAM_MSG_START + 2)
#define DVM_STREAM_GETPOSITION (DVM_STREAM_MSG_START + 3)
#define DVM_STREAM_INIT (DVM_STREAM_MSG_START + 4)
#define DVM_STREAM_PREPAREHEADER (DVM_STREAM_MSG_START + 5)
#define DVM_STREAM_RESET (DVM_STREAM_MSG_START + 6)
#define DVM_STREAM_START (DVM_STREAM_MSG_START + 7)
#define DVM_STREAM_STOP (DVM_STREAM_MSG_START + 8)
#define DVM_STREAM_UNPREPAREHEADER (DVM_STREAM_MSG_START + 9)

// The version DVM_GETVIDEOAPIVER reports.
#define VIDEOAPIVERSION 2

// Channel types (the low four bits of the open flags).
#define VIDEO_EXTERNALIN 0x0001
#define VIDEO_EXTERNALOUT 0x0002
#define VIDEO_IN 0x0004
#define VIDEO_OUT 0x0008

// DVM_DIALOG flags.
#define VIDEO_DLG_QUERY 0x0010

// Configure flags (DVM_FORMAT, DVM_PALETTE, DVM_SRC_RECT, ..., DVM_CONFIGURESTORAGE).
#define VIDEO_CONFIGURE_QUERYSIZE 0x0001
#define VIDEO_CONFIGURE_CURRENT 0x0010
#define VIDEO_CONFIGURE_NOMINAL 0x0020
#define VIDEO_CONFIGURE_MIN 0x0040
#define VIDEO_CONFIGURE_MAX 0x0080
#define VIDEO_CONFIGURE_SET 0x1000
#define VIDEO_CONFIGURE_GET 0x2000
#define VIDEO_CONFIGURE_QUERY 0x8000

// VIDEOHDR flags.
#define VHDR_DONE 0x00000001
#define VHDR_PREPARED 0x00000002
#define VHDR_INQUEUE 0x00000004
#define VHDR_KEYFRAME 0x00000008
#define VHDR_VALID 0x0000000F

// CHANNEL_CAPS flags.
#define VCAPS_OVERLAY 0x00000001
#define VCAPS_SRC_CAN_CLIP 0x00000002
#define VCAPS_DST_CAN_CLIP 0x00000004
#define VCAPS_CAN_SCALE 0x00000008

// The type a capture channel is opened with: "vcap".
#define OPEN_TYPE_VCAP mmioFOURCC('v', 'c', 'a', 'p')

// DRV_OPEN's lParam2 for a capture channel.
typedef struct tagVIDEO_OPEN_PARMS {
    DWORD dwSize;
    FOURCC fccType;
    FOURCC fccComp;
    DWORD dwVersion;
    DWORD dwFlags;
    DWORD dwError;
} VIDEO_OPEN_PARMS;
typedef VIDEO_OPEN_PARMS* LPVIDEO_OPEN_PARMS;

// DVM_GETERRORTEXT's lParam1.
typedef struct tagVIDEO_GETERRORTEXT_PARMS {
    DWORD dwError;
    LPSTR lpText;
    DWORD dwLength;
} VIDEO_GETERRORTEXT_PARMS;
typedef VIDEO_GETERRORTEXT_PARMS* LPVIDEO_GETERRORTEXT_PARMS;

// DVM_STREAM_INIT's lParam1. The callback and its instance data are pointer-sized.
typedef struct tagVIDEO_STREAM_INIT_PARMS {
    DWORD dwMicroSecPerFrame;
    DWORD_PTR dwCallback;
    DWORD_PTR dwCallbackInst;
    DWORD dwFlags;    // CALLBACK_ kind in the high word
    DWORD_PTR hVideo;
} VIDEO_STREAM_INIT_PARMS;
typedef VIDEO_STREAM_INIT_PARMS* LPVIDEO_STREAM_INIT_PARMS;

// DVM_FORMAT's, DVM_PALETTE's and DVM_PALETTERGB555's lParam2.
typedef struct tagVIDEO_CONFIGURE_PARMS {
    LPDWORD lpdwReturn;
    LPVOID lpData1;
    DWORD dwSize1;
    LPVOID lpData2;
    DWORD dwSize2;
} VIDEO_CONFIGURE_PARMS;
typedef VIDEO_CONFIGURE_PARMS* LPVIDEO_CONFIGURE_PARMS;

// A buffer of the application for a frame (DVM_FRAME, DVM_STREAM_ADDBUFFER). dwUser and the
// reserved fields (the first links queued headers in the driver) are pointer-sized.
typedef struct videohdr_tag {
    LPBYTE lpData;
    DWORD dwBufferLength;
    DWORD dwBytesUsed;
    DWORD dwTimeCaptured;
    DWORD_PTR dwUser;
    DWORD dwFlags;
    DWORD_PTR dwReserved[4];
} VIDEOHDR;
typedef VIDEOHDR* LPVIDEOHDR;

// DVM_GET_CHANNEL_CAPS's lParam1.
typedef struct tagCHANNEL_CAPS {
    DWORD dwFlags;
    DWORD dwSrcRectXMod;
    DWORD dwSrcRectYMod;
    DWORD dwSrcRectWidthMod;
    DWORD dwSrcRectHeightMod;
    DWORD dwDstRectXMod;
    DWORD dwDstRectYMod;
    DWORD dwDstRectWidthMod;
    DWORD dwDstRectHeightMod;
} CHANNEL_CAPS;
typedef CHANNEL_CAPS* LPCHANNEL_CAPS;

// DVM_SRC_RECT's and DVM_DST_RECT's lParam1 is a RECT (win16/user.h).
