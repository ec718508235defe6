/*
 * Keeps the driver's settings in system.ini and offers the values the dialogs may choose from.
 * Hardware settings pass through a HARDWARESETTINGS record: ReadHardwareRecord only fills it,
 * while ReadHardwareSettings also puts the values in use. Picture and format settings go through
 * one key table that serves both reading and writing. ConfirmHardwareSettings checks and saves a
 * new hardware record, keeps the EMMExclude entry in step with the card's memory window and
 * reports whether a restart is needed.
 */
#include "driver/settings.h"

#include "driver/resource.h"
#include "driver/state.h"

const char szSystemIni[] = "system.ini";
const char szDriverSection[] = "Kinovex.drv";
static const char sz386Enh[] = "386Enh";
static const char szEMMExclude[] = "EMMExclude";

const SETTINGVALUE InterruptList[4] = {{10, "10"}, {11, "11"}, {12, "12"}, {15, "15"}};

// Each window is 0x100 paragraphs of 16 bytes, which makes 4096 bytes. The high byte runs from C0
// to EF, so there are 48 entries; ValidateHardwareSettings repeats that count.
const SETTINGVALUE MemoryBaseList[48] = {
    {0xC000, "C000 to C0FF (4K)"},
    {0xC100, "C100 to C1FF (4K)"},
    {0xC200, "C200 to C2FF (4K)"},
    {0xC300, "C300 to C3FF (4K)"},
    {0xC400, "C400 to C4FF (4K)"},
    {0xC500, "C500 to C5FF (4K)"},
    {0xC600, "C600 to C6FF (4K)"},
    {0xC700, "C700 to C7FF (4K)"},
    {0xC800, "C800 to C8FF (4K)"},
    {0xC900, "C900 to C9FF (4K)"},
    {0xCA00, "CA00 to CAFF (4K)"},
    {0xCB00, "CB00 to CBFF (4K)"},
    {0xCC00, "CC00 to CCFF (4K)"},
    {0xCD00, "CD00 to CDFF (4K)"},
    {0xCE00, "CE00 to CEFF (4K)"},
    {0xCF00, "CF00 to CFFF (4K)"},
    {0xD000, "D000 to D0FF (4K)"},
    {0xD100, "D100 to D1FF (4K)"},
    {0xD200, "D200 to D2FF (4K)"},
    {0xD300, "D300 to D3FF (4K)"},
    {0xD400, "D400 to D4FF (4K)"},
    {0xD500, "D500 to D5FF (4K)"},
    {0xD600, "D600 to D6FF (4K)"},
    {0xD700, "D700 to D7FF (4K)"},
    {0xD800, "D800 to D8FF (4K)"},
    {0xD900, "D900 to D9FF (4K)"},
    {0xDA00, "DA00 to DAFF (4K)"},
    {0xDB00, "DB00 to DBFF (4K)"},
    {0xDC00, "DC00 to DCFF (4K)"},
    {0xDD00, "DD00 to DDFF (4K)"},
    {0xDE00, "DE00 to DEFF (4K)"},
    {0xDF00, "DF00 to DFFF (4K)"},
    {0xE000, "E000 to E0FF (4K)"},
    {0xE100, "E100 to E1FF (4K)"},
    {0xE200, "E200 to E2FF (4K)"},
    {0xE300, "E300 to E3FF (4K)"},
    {0xE400, "E400 to E4FF (4K)"},
    {0xE500, "E500 to E5FF (4K)"},
    {0xE600, "E600 to E6FF (4K)"},
    {0xE700, "E700 to E7FF (4K)"},
    {0xE800, "E800 to E8FF (4K)"},
    {0xE900, "E900 to E9FF (4K)"},
    {0xEA00, "EA00 to EAFF (4K)"},
    {0xEB00, "EB00 to EBFF (4K)"},
    {0xEC00, "EC00 to ECFF (4K)"},
    {0xED00, "ED00 to EDFF (4K)"},
    {0xEE00, "EE00 to EEFF (4K)"},
    {0xEF00, "EF00 to EFFF (4K)"},
};

const SETTINGVALUE PortBaseList[6] = {
    {0x210, "210 to 213"}, {0x220, "220 to 223"}, {0x230, "230 to 233"},
    {0x240, "240 to 243"}, {0x250, "250 to 253"}, {0x260, "260 to 263"},
};

// The value multiplies the smallest picture, 80 x 60: 4 gives 320 x 240.
const SETTINGVALUE SizeGranList[4] = {{1, " 80 x  60"}, {2, "160 x 120"}, {4, "320 x 240"}, {8, "640 x 480"}};

const SETTINGVALUE VideoFormatList[3] = {
    {0, "256 color (palettized)"}, {1, "32,768 color (RGB)"}, {2, "16.8 million color (RGB)"}};

// These three start with the same values that ReadHardwareRecord falls back on when a key is
// missing, so a change to a default belongs in both places.
uint16_t wPortBase = 0x250;
uint8_t bInterrupt = 10;
uint16_t wMemoryBase = 0xC800;

uint16_t wHue, wColor, wContrast, wRed, wGreen, wBlue;
uint16_t wVideoCable;
uint16_t wSizeGran = 2;
uint16_t wVideoFormat;
uint16_t wHorzStart = 48;
uint16_t wVertStart = kDefaultVertStart;

// The default is returned only when the key is missing or empty. Text that starts with no
// hexadecimal digit gives 0. "C800-C8FF" gives 0xC800, because the hyphen ends the number, and
// this is how the start of an EMMExclude range is read.
uint16_t GetProfileHex(LPCSTR section, LPCSTR key, uint16_t def) {
    char text[21];
    if (GetPrivateProfileString(section, key, "", text, sizeof text, szSystemIni) == 0) return def;
    uint16_t value = 0;
    for (const char* p = text; *p; ++p) {
        auto c = uint8_t(*p);
        if (c > 'Z') c = uint8_t(c - 0x20);   // lower case to upper case
        auto digit = uint8_t(c - '0');
        // Letters follow the digits after a gap of seven codes: 'C' - '0' is 19, and 19 - 7 is 12.
        if (digit > 9) digit = uint8_t(digit - 7);
        if (digit > 15) break;                 // not a hexadecimal digit: the number ends
        value = uint16_t(value * 16 + digit);
    }
    return value;
}

// Leaves the values in use alone, so ConfirmHardwareSettings can look at the file while the card
// is running. The interrupt is decimal, and both addresses are hexadecimal.
int ReadHardwareRecord(HARDWARESETTINGS* record) {
    record->bInterrupt = uint8_t(GetPrivateProfileInt(szDriverSection, "Interrupt", 10, szSystemIni));
    record->wMemoryBase = GetProfileHex(szDriverSection, "MemoryBase", 0xC800);
    record->wPortBase = GetProfileHex(szDriverSection, "PortBase", 0x250);
    return 1;
}

int ReadHardwareSettings(HARDWARESETTINGS* record) {
    ReadHardwareRecord(record);
    bInterrupt = record->bInterrupt;
    wMemoryBase = record->wMemoryBase;
    wPortBase = record->wPortBase;
    return 1;
}

int WriteHardwareSettings(const HARDWARESETTINGS* record) {
    char text[16];
    wsprintf(text, "%d", int(record->bInterrupt));
    WritePrivateProfileString(szDriverSection, "Interrupt", text, szSystemIni);
    // Written without a 0x prefix, because GetProfileHex would stop at the x and read 0.
    wsprintf(text, "%X", unsigned(record->wMemoryBase));
    WritePrivateProfileString(szDriverSection, "MemoryBase", text, szSystemIni);
    wsprintf(text, "%X", unsigned(record->wPortBase));
    WritePrivateProfileString(szDriverSection, "PortBase", text, szSystemIni);
    return 1;
}

static bool InList(const SETTINGVALUE* list, int count, uint16_t value) {
    for (int i = 0; i < count; ++i)
        if (list[i].wValue == value) return true;
    return false;
}

// True only when all three values are in the lists offered by the setup. The counts must match the
// array sizes.
int ValidateHardwareSettings(const HARDWARESETTINGS* record) {
    return InList(InterruptList, 4, record->bInterrupt) && InList(MemoryBaseList, 48, record->wMemoryBase) &&
           InList(PortBaseList, 6, record->wPortBase);
}

// The picture and format keys in file order, with the default and the largest value kept.
struct PictureKey {
    const char* pName;
    // Points to the variable in use and also identifies the key where ReadPictureSettings treats
    // one specially.
    uint16_t* pValue;
    const uint8_t* pOwnDefault;   // the card's own value, or null for a fixed default
    uint16_t wDefault;
    uint16_t wMax;
};

static const PictureKey PictureKeys[] = {
    {"Hue", &wHue, &bOwnHue, 0, 63},
    {"Color", &wColor, &bOwnColor, 0, 63},
    {"Contrast", &wContrast, &bOwnContrast, 0, 63},
    {"Red", &wRed, &bOwnRed, 0, 63},
    {"Green", &wGreen, &bOwnGreen, 0, 63},
    {"Blue", &wBlue, &bOwnBlue, 0, 63},
    {"VideoCable", &wVideoCable, nullptr, 0, 1},
    {"SizeGran", &wSizeGran, nullptr, 2, 8},
    {"VideoFormat", &wVideoFormat, nullptr, 0, 2},
    {"HorzStart", &wHorzStart, nullptr, kDefaultHorzStart, 63},
    {"VertStart", &wVertStart, nullptr, kDefaultVertStart, 63},
};

int ReadPictureSettings() {
    for (const PictureKey& k : PictureKeys) {
        // The card's own value is fetched at the time of the call, not when the table is built, so
        // a value stored there after start-up is the one used.
        uint16_t def = k.pOwnDefault ? *k.pOwnDefault : k.wDefault;
        auto value = uint16_t(GetPrivateProfileInt(szDriverSection, k.pName, def, szSystemIni));
        // Any nonzero cable value becomes 1, while the other keys are cut to their largest value:
        // a Hue of 200 becomes 63.
        if (k.pValue == &wVideoCable)
            value = value != 0;
        else if (value > k.wMax)
            value = k.wMax;
        // A granularity of 0 would make the capture width 0 * 80 = 0, so it is raised to the
        // smallest size.
        if (k.pValue == &wSizeGran && value == 0) value = 1;
        *k.pValue = value;
    }
    return 1;
}

int WritePictureSettings() {
    char text[8];
    for (const PictureKey& k : PictureKeys) {
        wsprintf(text, "%d", int(*k.pValue));
        WritePrivateProfileString(szDriverSection, k.pName, text, szSystemIni);
    }
    return 1;
}

// A null key name deletes the whole section. The EMMExclude entry is in another section and stays.
void RemoveDriverSettings() { WritePrivateProfileString(szDriverSection, nullptr, nullptr, szSystemIni); }

// A message box with a string of the driver's own, captioned with string 16.
static int DriverMessage(HWND hOwner, LPCSTR text, UINT type) {
    char caption[64];
    LoadString(hModuleInstance, IDS_CAPTION, caption, sizeof caption);
    return MessageBox(hOwner, text, caption, type);
}

static int DriverMessageId(HWND hOwner, UINT id, UINT type) {
    char text[256];
    LoadString(hModuleInstance, id, text, sizeof text);
    return DriverMessage(hOwner, text, type);
}

// The "EMMExclude" entries of section "386Enh": the section's key names, counted.
static int CountEMMExcludes() {
    // Static, so that 4096 bytes do not go on the caller's stack.
    static char keys[4096];
    int length = GetPrivateProfileString(sz386Enh, nullptr, "", keys, sizeof keys, szSystemIni);
    int count = 0;
    // Asked without a key name, Windows returns the names one after another, each ended by a zero.
    // A name that occurs twice in the section is listed twice, which makes counting possible.
    for (const char* p = keys; p < keys + length && *p; p += lstrlen(p) + 1)
        if (lstrcmpi(p, szEMMExclude) == 0) ++count;
    return count;
}

// Returns -1 when the settings are refused and nothing was written, 2 when a restart is needed and
// 0 otherwise.
int ConfirmHardwareSettings(HWND hDlg, const HARDWARESETTINGS* newSettings) {
    if (!ValidateHardwareSettings(newSettings)) {
        DriverMessageId(hDlg, IDS_BADSETTINGS, MB_OK | MB_ICONEXCLAMATION);
        return -1;
    }
    // The values in use stay as they are until the next bring-up: only the file is read here.
    HARDWARESETTINGS old;
    // The old record must be read before the write below replaces it, as the later steps compare
    // against it.
    ReadHardwareRecord(&old);
    WriteHardwareSettings(newSettings);
    uint16_t start = GetProfileHex(sz386Enh, szEMMExclude, 0);
    bool segmentChanged = newSettings->wMemoryBase != old.wMemoryBase;
    if (segmentChanged || start == 0) {
        // An entry that starts at the old segment counts as the driver's own and is replaced.
        // Moving from C800 to D000 with C800-C8FF in the file writes D000-D0FF. An entry starting
        // at E000 is left alone and the user is told.
        if (start != 0 && start != old.wMemoryBase) {
            UINT id = start == newSettings->wMemoryBase ? IDS_EMMSET
                      : CountEMMExcludes() > 1          ? IDS_EMMMULTIPLE
                                                        : IDS_EMMOTHER;
            DriverMessageId(hDlg, id, MB_OK | MB_ICONEXCLAMATION);
        } else {
            char range[16];
            wsprintf(range, "%04X-%04X", unsigned(newSettings->wMemoryBase), unsigned(newSettings->wMemoryBase + 0xFF));
            WritePrivateProfileString(sz386Enh, szEMMExclude, range, szSystemIni);
            DriverMessageId(hDlg, IDS_EMMDONE, MB_OK);
        }
    }
    if (segmentChanged) {
        // Switch n of block SW2 is off where bit n - 1 of the segment's high byte is set.
        char on[8], off[8], format[256], text[320];
        LoadString(hModuleInstance, IDS_SWITCH_ON, on, sizeof on);
        LoadString(hModuleInstance, IDS_SWITCH_OFF, off, sizeof off);
        LoadString(hModuleInstance, IDS_SWITCHES, format, sizeof format);
        const char* sw[6];
        // For segment C800 the high byte is 11001000 in binary; of its low six bits only bit 3 is
        // set, so switch 4 is OFF and the others are ON. The top two bits are set in every listed
        // segment, so six switches are enough.
        for (int n = 0; n < 6; ++n) sw[n] = (newSettings->wMemoryBase >> (8 + n)) & 1 ? off : on;
        wsprintf(text, format, sw[0], sw[1], sw[2], sw[3], sw[4], sw[5]);
        DriverMessage(hDlg, text, MB_OK);
    }
    // A new interrupt or port can wait for the next bring-up when no channel is open, since
    // BringUpHardware reads the file again. A new segment needs the restart in either case.
    bool restart = segmentChanged || (wChannelsOpen != 0 && (newSettings->bInterrupt != old.bInterrupt ||
                                                               newSettings->wPortBase != old.wPortBase));
    return restart ? 2 : 0;
}
