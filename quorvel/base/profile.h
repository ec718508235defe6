// The program's settings file, read by the audio and capture settings and the front end: the
// INI file beside the program, bearing its name with the extension ".ini".
#pragma once
#include <cstdint>
#include <cstdio>

extern char cVCRFilePath[260];   // the program's full path
extern char drive[4];
extern char dir[256];
extern char fname[256];
extern char cIniFile[260];       // the settings file's path

// Opens the settings file beside programPath (argv[0]) for reading; null when there is none.
std::FILE* OpenINIFile(const char* programPath);
// Looks up key in section ("[audio]"; both compared as prefixes of a line, ignoring case) and
// converts the text after its '=' with format ("%d", "%x") into the 16-bit integer at out.
// 0 when the key was found, 1 when not (out is then unchanged).
int16_t GetINIProfileString(std::FILE* stream, const char* section, const char* key, const char* format, void* out);
void CloseINIFile(std::FILE* stream);
