// The stand-in's own tables and helpers, shared by its files. Not for drivers or applications.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "win16/kernel.h"

namespace win16 {

// Handles are small integers: first + index * step, checked on every use. A freed slot is taken
// again only after every other slot was used, so a stale handle stays bad as long as it can.
template <class T> class HandleTable {
public:
    HandleTable(UINT first, UINT step, size_t capacity) : first_(first), step_(step), slots_(capacity) {}

    T* get(UINT h) {
        if (h < first_ || (h - first_) % step_ != 0) return nullptr;
        size_t i = (h - first_) / step_;
        return i < slots_.size() ? slots_[i].get() : nullptr;
    }
    // 0 when the table is full.
    UINT add(std::unique_ptr<T> item) {
        for (size_t n = 0; n < slots_.size(); ++n) {
            size_t i = (next_ + n) % slots_.size();
            if (!slots_[i]) {
                slots_[i] = std::move(item);
                next_ = i + 1;
                return UINT(first_ + i * step_);
            }
        }
        return 0;
    }
    void remove(UINT h) {
        if (get(h)) slots_[(h - first_) / step_].reset();
    }
    void clear() {
        for (auto& s : slots_) s.reset();
        next_ = 0;
    }
    template <class F> void forEach(F fn) {
        for (size_t i = 0; i < slots_.size(); ++i)
            if (slots_[i]) fn(UINT(first_ + i * step_), *slots_[i]);
    }

private:
    UINT first_, step_;
    std::vector<std::unique_ptr<T>> slots_;
    size_t next_ = 0;
};

// Records a protection fault (stderr and the fault log).
void fault(const std::string& what);

// A host path for a file name a Windows function was given: DOS paths through the machine's
// drives, names without a directory in dir when dir is not empty.
std::string hostFile(const char* name, const std::string& dir = "");
// The DOS path of a host path ("C:/...").
std::string dosPath(const std::string& host);
// Case-insensitive comparison of ASCII strings.
bool sameText(const std::string& a, const std::string& b);

// Parts of reset(), one per file that keeps tables.
void resetMemory();
void resetModules();
void resetWindows();
void resetGdi();
void resetMessageBoxes();
void resetDrivers();
void resetProfiles();

void setLoadError(std::string text);

// The stand-in's own module lookups, for the loader.

// The DRIVERPROC of a module, null when it exports none.
void* moduleProc(HINSTANCE hinst, const char* name);
// The version block laid out for a host file (a loaded module, or the file loaded for a look);
// empty when it has none.
std::vector<uint8_t> versionBlockOf(const std::string& hostPath);

} // namespace win16
