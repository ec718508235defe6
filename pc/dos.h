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

// The CD-ROM drive at speed N (N >= 1) reads whole sectors of 2048 bytes, 75 N of them a second
// (N x 153 600 bytes). A read costs the sectors it needs that are not in the drive's 64 KiB
// buffer, which holds the last 32 sectors it read in one run (the reads of a file reach the
// drive a byte at a time, as a stream without a buffer of its own makes them, so the run, not
// the single read, is what the buffer keeps). The head stands after them: a read a little on
// is reached by reading through the gap, as long as that is quicker than a seek; a read further
// on, or behind, first moves the head, 100 ms + 300 ms / N (400 ms at single speed, 250 at
// double, 175 at quad, 137.5 at 8x), the average access times of drives of those classes. The
// gap read through is thus at most the sectors that pass in a seek's time: 30 at 1x (60 KiB),
// 37 at 2x, 52 at 4x, 82 at 8x.
constexpr uint64_t kCdromBytesPerSecond = 153600;
constexpr uint64_t kCdromSector = 2048;
constexpr uint64_t kCdromBufferSectors = 32;
uint64_t cdromSeekNs(unsigned speed);
uint64_t cdromReadThroughSectors(unsigned speed);
// The drive reads the bytes at byte offset at of the disc: the time that takes (0 without a
// speed) passes as in a DOS call, interrupts delivered (Machine::wait), and is returned. Every
// read of D: goes through here, whatever holds the disc.
uint64_t cdromDriveRead(Machine& m, uint64_t at, uint64_t bytes);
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
// is read at the drive's speed: the open reads the sector of the file's directory, and each
// read lets its time pass before it returns. Each file and directory of the cdrom directory
// lies at a place of its own on the disc, so that moving between two is a seek.
std::FILE* dosOpenFile(Machine& m, const std::string& path, const char* mode);

// The host path a DOS path names ("" when it names nothing reachable).
std::string hostPath(Machine& m, const std::string& path);
// The full DOS path of a path ("C:/home/me/movie.avi", "D:/MOVIE.AVI").
std::string fullDosPath(Machine& m, const std::string& path);
// DOS's 8.3 wildcard match ('*' fills the rest of the name or extension, '?' one character or
// none at the end), case-insensitive. Names that do not fit 8.3 never match.
bool dosNameMatches(const std::string& pattern, const std::string& name);

} // namespace pc
