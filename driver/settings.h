// The driver's settings in section "Kinovex.drv" of SYSTEM.INI, the value lists the setup and
// format dialogs offer, and the upkeep of the "EMMExclude" entry of section "386Enh".
#pragma once
#include <cstdint>

#include "win16/kernel.h"
#include "win16/user.h"

// The hardware resources, in this order.
struct HARDWARESETTINGS {
    uint16_t wPortBase;
    uint8_t bInterrupt;
    uint16_t wMemoryBase;
};

// One entry of a value list: the setting's value and the text a combo box shows for it.
struct SETTINGVALUE {
    uint16_t wValue;
    const char* pText;
};

extern const SETTINGVALUE InterruptList[4];
extern const SETTINGVALUE MemoryBaseList[48];
extern const SETTINGVALUE PortBaseList[6];
extern const SETTINGVALUE SizeGranList[4];
extern const SETTINGVALUE VideoFormatList[3];

extern const char szSystemIni[];    // "system.ini"
extern const char szDriverSection[];   // "Kinovex.drv"

// The settings in use (wPortBase, wHue, wSizeGran, ...) are in driver/state.h.

// The vertical start at which the card's picture begins with the source's first line: the
// card's own value after reset, and the one the recorder uses.
constexpr uint16_t kDefaultVertStart = 18;
constexpr uint16_t kDefaultHorzStart = 48;

// The text of 'key' as hexadecimal digits; 'def' when the key is missing or empty.
uint16_t GetProfileHex(LPCSTR section, LPCSTR key, uint16_t def);

// The hardware settings in the file, into the record only.
int ReadHardwareRecord(HARDWARESETTINGS* record);
// The same, and made the values the card code uses (start-up and bring-up).
int ReadHardwareSettings(HARDWARESETTINGS* record);
int WriteHardwareSettings(const HARDWARESETTINGS* record);
int ValidateHardwareSettings(const HARDWARESETTINGS* record);
int ReadPictureSettings();
int WritePictureSettings();
void RemoveDriverSettings();

// The setup dialog's OK with the record built from its lists: validates, writes the settings,
// keeps "EMMExclude" up to date and tells the user how to set the address switches. The end
// code for the dialog (0, or 2 when Windows must be restarted), or -1 when the settings were
// refused and the dialog stays open. Message boxes are owned by hDlg.
int ConfirmHardwareSettings(HWND hDlg, const HARDWARESETTINGS* newSettings);
