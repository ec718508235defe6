// VER: version information of files, from the version blocks of modules.
//
// Results for bad arguments: a file without version information (or none at all) gives size 0
// and FALSE; VerQueryValue of a null block, path or output, or a path that names nothing, FALSE.
#include <cstring>
#include <string>

#include "win16/internal.h"
#include "win16/ver.h"

using namespace win16;

namespace {

struct Node {
    const uint8_t* at;
    uint16_t length, valueLength;
    std::string key;
    const uint8_t* value;
    const uint8_t* children;   // first child
};

uint16_t word(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

size_t align4(size_t n) { return (n + 3) & ~size_t(3); }

// The block at p (offsets relative to base, which is 4-aligned), within limit bytes.
bool readNode(const uint8_t* base, const uint8_t* p, size_t limit, Node& n) {
    if (limit < 4) return false;
    n.at = p;
    n.length = word(p);
    n.valueLength = word(p + 2);
    if (n.length < 4 || n.length > limit) return false;
    const char* key = reinterpret_cast<const char*>(p + 4);
    size_t keyLen = strnlen(key, n.length - 4);
    if (keyLen == size_t(n.length - 4)) return false;
    n.key.assign(key, keyLen);
    size_t valueAt = align4(size_t(p - base) + 4 + keyLen + 1) - size_t(p - base);
    if (valueAt + n.valueLength > n.length) return false;
    n.value = p + valueAt;
    n.children = p + align4(size_t(p - base) + valueAt + n.valueLength) - size_t(p - base);
    if (n.children > p + n.length) n.children = p + n.length;
    return true;
}

} // namespace

extern "C" {

DWORD WINAPI GetFileVersionInfoSize(LPCSTR lpszFileName, LPDWORD lpdwHandle) {
    if (lpdwHandle) *lpdwHandle = 0;
    if (!lpszFileName) return 0;
    return DWORD(versionBlockOf(hostFile(lpszFileName)).size());
}

BOOL WINAPI GetFileVersionInfo(LPCSTR lpszFileName, DWORD, DWORD cbBuf, LPVOID lpvData) {
    if (!lpszFileName || !lpvData) return FALSE;
    std::vector<uint8_t> block = versionBlockOf(hostFile(lpszFileName));
    if (block.empty()) return FALSE;
    size_t n = std::min<size_t>(cbBuf, block.size());
    std::memcpy(lpvData, block.data(), n);
    // A cut block says so in its own length, so that queries stay inside it.
    if (n < block.size() && n >= 2) {
        auto* out = static_cast<uint8_t*>(lpvData);
        out[0] = uint8_t(n);
        out[1] = uint8_t(n >> 8);
    }
    return TRUE;
}

BOOL WINAPI VerQueryValue(LPCVOID lpvBlock, LPCSTR lpszSubBlock, LPVOID* lplpBuffer, UINT* lpcb) {
    if (!lpvBlock || !lpszSubBlock || !lplpBuffer || !lpcb) return FALSE;
    auto* base = static_cast<const uint8_t*>(lpvBlock);
    Node node;
    if (!readNode(base, base, word(base), node)) return FALSE;
    std::string path = lpszSubBlock;
    size_t pos = 0;
    while (pos < path.size()) {
        while (pos < path.size() && path[pos] == '\\') ++pos;
        if (pos >= path.size()) break;
        size_t end = path.find('\\', pos);
        std::string part = path.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        pos = end == std::string::npos ? path.size() : end;
        const uint8_t* child = node.children;
        const uint8_t* stop = node.at + node.length;
        bool found = false;
        while (child + 4 <= stop) {
            Node c;
            if (!readNode(base, child, size_t(stop - child), c)) break;
            if (sameText(c.key, part)) {
                node = c;
                found = true;
                break;
            }
            child = base + align4(size_t(child - base) + c.length);
        }
        if (!found) return FALSE;
    }
    *lplpBuffer = const_cast<uint8_t*>(node.value);
    *lpcb = node.valueLength;
    return TRUE;
}

} // extern "C"
