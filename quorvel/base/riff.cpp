// RIFF chunk and list headers, read and written as they lie in the file.
#include "quorvel/base/riff.h"

void ReadChunk(std::FILE* stream, uint32_t* id, uint32_t* size) {
    // Seeded with the caller's values, so a read cut off after 4 bytes gives a new id and the old
    // size.
    uint32_t header[2] = {*id, *size};
    std::fread(header, 1, sizeof header, stream);
    *id = header[0];
    *size = header[1];
}

void ReadList(std::FILE* stream, uint32_t* id, uint32_t* size, uint32_t* type) {
    uint32_t header[3] = {*id, *size, *type};
    std::fread(header, 1, sizeof header, stream);
    *id = header[0];
    *size = header[1];
    *type = header[2];
}

// Bytes go out in host order, which riff.h asserts is little-endian.
static void writeDword(std::FILE* stream, uint32_t value) {
    std::fwrite(&value, sizeof value, 1, stream);
}

void WriteChunk(std::FILE* stream, uint32_t id, uint32_t size) {
    writeDword(stream, id);
    writeDword(stream, size);
}

// The size is written as given; in RIFF it also counts the four bytes of type.
void WriteList(std::FILE* stream, uint32_t id, uint32_t size, uint32_t type) {
    writeDword(stream, id);
    writeDword(stream, size);
    writeDword(stream, type);
}

uint16_t GetStreamChunkID(uint16_t stream) {
    // Stream 1 gives 0x3130, in memory '0' then '1'; from 10 on the second character is no digit.
    return uint16_t('0' | (('0' + stream) << 8));
}
