// DOS: INT 21h services (vectors, the memory arena, file attributes, delete, keyboard input,
// version, exit) and the C library's file services on top of them.
//
// Drives: C: is the host's root directory; D: is the CD-ROM drive, showing the directory or the
// disc image (ISO 9660, read-only) given by the profile's cdrom key. A full path is "C:" or "D:" followed by the path below that drive's
// root, with '/' separators; paths given to the file services may use '/' or '\', with or without
// a drive, and are matched case-insensitively where no exact match exists, as DOS does.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "pc/options.h"

namespace pc {

class Machine;

// File attribute bits.
constexpr uint16_t kAttrReadOnly = 0x01, kAttrHidden = 0x02, kAttrSystem = 0x04, kAttrDirectory = 0x10,
                   kAttrArchive = 0x20;

// DOS error codes used here.
constexpr uint16_t kErrInvalidFunction = 1, kErrFileNotFound = 2, kErrPathNotFound = 3, kErrAccessDenied = 5,
                   kErrArenaTrashed = 7, kErrNoMemory = 8, kErrBadBlock = 9, kErrNoMoreFiles = 18;

// The find-first record, in the layout of the DOS disk transfer area.
struct FindData {
    uint8_t reserved[21];   // the search's own state
    uint8_t attrib;
    uint16_t wr_time;
    uint16_t wr_date;
    uint32_t size;
    char name[13];
};

// The DOS memory arena: memory control blocks from segment kArenaStart to A000h.
constexpr uint16_t kArenaStart = 0x1000;
constexpr uint16_t kArenaEnd = 0xA000;
constexpr uint16_t kProgramPsp = 0x0800;   // the owner DOS records for the program's blocks

// The profile keys of DOS: cdrom, the directory or disc image whose files lie on the CD-ROM
// drive (D:), and
// cdrom.speed, the drive's speed (N for N x 150 KiB/s, 0 for reads that take no time).
std::vector<OptionKey> dosOptionKeys();

// The drive at speed N (N >= 1) transfers N x 153 600 bytes a second, and a read that does not
// begin where the drive's last read ended first moves the head: 100 ms + 300 ms / N (400 ms
// at single speed, 250 at double, 175 at quad, 137.5 at 8x), as drives of those classes
// reached in their average access times.
constexpr uint64_t kCdromBytesPerSecond = 153600;
uint64_t cdromSeekNs(unsigned speed);
// The virtual nanoseconds one read of bytes takes at speed (0: none), with its seek when seek.
uint64_t cdromReadNs(unsigned speed, uint64_t bytes, bool seek);
// False with a message when the cdrom key names an image that cannot be read.
bool installDos(Machine& m, std::string& error);
// Whether the machine has a CD-ROM drive (the cdrom key is set).
bool cdromPresent(Machine& m);

// Services, each returning 0 or a DOS error code.
uint16_t dosAllocate(Machine& m, uint16_t paragraphs, uint16_t& segment, uint16_t& largest);
uint16_t dosFree(Machine& m, uint16_t segment);
uint16_t dosResize(Machine& m, uint16_t segment, uint16_t paragraphs, uint16_t& largest);
uint16_t dosGetAttributes(Machine& m, const std::string& path, uint16_t& attr);
uint16_t dosSetAttributes(Machine& m, const std::string& path, uint16_t attr);
uint16_t dosDeleteFile(Machine& m, const std::string& path);
uint16_t dosFindFirst(Machine& m, const std::string& pattern, uint16_t attr, FindData& find);
uint16_t dosFindNext(Machine& m, FindData& find);
// fopen on a DOS path (null when it names nothing reachable). A file on D: opened for reading
// is read at the drive's speed: each read lets its time pass (Machine::wait) before it returns.
std::FILE* dosOpenFile(Machine& m, const std::string& path, const char* mode);

// The host path a DOS path names ("" when it names nothing reachable).
std::string hostPath(Machine& m, const std::string& path);
// The full DOS path of a path ("C:/home/me/movie.avi", "D:/MOVIE.AVI").
std::string fullDosPath(Machine& m, const std::string& path);
// DOS's 8.3 wildcard match ('*' fills the rest of the name or extension, '?' one character or
// none at the end), case-insensitive. Names that do not fit 8.3 never match.
bool dosNameMatches(const std::string& pattern, const std::string& name);

} // namespace pc
