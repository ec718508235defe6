// The emulated PC: one machine per process, replaced by a fresh one in tests.
//
// The program (product code) runs on the host's own thread and reaches the machine only through
// the services of pc/pc.h. Each such call is an interrupt point: the clock advances, due device
// events fire, and a pending unmasked interrupt is delivered if the interrupt flag is set.
// Interrupt handlers are host functions; each one gets a far address in a reserved code
// segment, so the vector table in real-mode memory holds real far pointers.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "pc/clock.h"
#include "pc/keyboard.h"
#include "pc/memory.h"
#include "pc/options.h"
#include "pc/pic.h"
#include "pc/ports.h"
#include "pc/types.h"

namespace pc {

using Isr = void (*)();
using Service = std::function<void(Regs&)>;

// A device of the machine (video adapter, DMA controllers, sound card, capture card, ...).
class Device {
public:
    virtual ~Device() = default;
};

class Machine {
public:
    static constexpr uint16_t kBiosSegment = 0xF000;   // the BIOS's own routines
    static constexpr uint16_t kHostSegment = 0xF800;   // far addresses of the program's handlers
    static constexpr uint16_t kIretOffset = 0xFF53;    // F000:FF53, the BIOS's plain IRET
    static constexpr int kMaxNesting = 64;

    explicit Machine(Options options);
    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    Options options;
    std::string title;   // the host window's: the program and the file it was started with
    Memory mem;
    PortBus ports;
    PicPair pic;
    Scheduler sched;
    Keyboard keyboard{mem};
    bool iflag = true;   // the processor's interrupt flag
    int nesting = 0;     // interrupt handlers running, one inside the other

    // The interrupt point.
    void point() {
        sched.step();
        if (iflag && ((pic.master.irr | pic.slave.irr) != 0)) deliverPending();
    }
    void deliverPending();
    // Lets ns of virtual time pass as a program waiting inside a DOS call does: interrupts
    // enabled, each device event firing at its time and the interrupts it raises delivered
    // then. With the real clock the wait takes that long on the host.
    void wait(uint64_t ns);

    // Vector table access (the table is plain memory at 0000:0000, read straight: every INT and
    // every key poll reads it).
    FarPtr vector(uint8_t n) {
        const uint8_t* v = mem.raw() + uint32_t(n) * 4;
        return FarPtr::fromDword(uint32_t(v[0] | v[1] << 8 | v[2] << 16) | uint32_t(v[3]) << 24);
    }
    void setVector(uint8_t n, FarPtr p) { mem.write32(uint32_t(n) * 4, p.dword()); }

    // Far address of a host interrupt handler (the same one each time for the same handler).
    FarPtr isrAddress(Isr fn);
    // Registers a machine routine (BIOS, DOS, a device's ROM) at a far address.
    void defineRoutine(FarPtr at, Service service);
    // Puts a BIOS service on vector n, at F000:(1000h + 4n).
    FarPtr installBiosService(uint8_t n, Service service);
    // Runs the routine at a far address as INT or a hardware interrupt does: the interrupt flag
    // cleared while it runs and put back when it returns. Unknown code acts as IRET.
    void invoke(FarPtr routine, Regs* regs);
    // INT n. A vector still at the BIOS's own service for it (the usual case, and the key poll's)
    // runs that service without looking its address up.
    void interrupt(uint8_t n, Regs* regs) {
        FarPtr v = vector(n);
        if (v.seg == kBiosSegment && v.off == 0x1000 + 4 * n && biosServices_[n]) {
            runService(*biosServices_[n], regs);
        } else {
            invoke(v, regs);
        }
    }

    // Devices, owned by the machine, destroyed before it.
    template <class T, class... A> T& add(A&&... args) {
        auto d = std::make_unique<T>(std::forward<A>(args)...);
        T& ref = *d;
        devices_.push_back(std::move(d));
        return ref;
    }
    template <class T> T* find() {
        for (auto& d : devices_)
            if (auto* t = dynamic_cast<T*>(d.get())) return t;
        return nullptr;
    }

    // Host-side work run at shutdown (flushing files, closing windows).
    void atShutdown(std::function<void()> fn) { shutdown_.push_back(std::move(fn)); }
    void shutdown();

    // The directory the emulated CD-ROM drive (D:) shows, or "" when there is none or it holds
    // a disc image.
    std::string cdromDir;

private:
    struct Routine {
        Isr isr = nullptr;
        Service* service = nullptr;   // owned by services_
    };
    void run(const Routine& routine, Regs* regs);
    // A machine routine run as run() runs it (the key poll's path, so in place).
    void runService(Service& service, Regs* regs) {
        if (nesting >= kMaxNesting) [[unlikely]] nestedTooDeep();
        bool saved = iflag;
        iflag = false;
        ++nesting;
        if (regs) {
            service(*regs);
        } else {
            Regs scratch;
            service(scratch);
        }
        --nesting;
        iflag = saved;
    }
    [[noreturn]] static void nestedTooDeep();

    // Routines are found by their far address: the BIOS's services (one per vector) and the
    // program's handlers (one every 4 bytes of the host segment) in flat tables, the few others
    // (a device's ROM entry points, the BIOS's IRET) in a map.
    Service* biosServices_[256] = {};
    std::vector<Isr> hostIsrs_;
    std::unordered_map<uint32_t, Routine> routines_;
    // Every service ever defined: one redefined while it runs stays alive until the machine goes.
    std::vector<std::unique_ptr<Service>> services_;
    std::unordered_map<Isr, FarPtr> isrAddresses_;
    uint16_t nextHostOffset_ = 0;
    std::vector<std::unique_ptr<Device>> devices_;
    std::vector<std::function<void()>> shutdown_;
    bool down_ = false;
};

// The current machine. boot() replaces it with a fresh one built from the options. Every
// platform call asks for it, so the question is answered in place.
extern Machine* currentMachine;
[[noreturn]] void noMachine();   // reports that no machine is running and aborts
inline Machine& machine() {
    if (!currentMachine) [[unlikely]] noMachine();
    return *currentMachine;
}
inline bool hasMachine() { return currentMachine != nullptr; }
// Builds a machine from options (BIOS, DOS, devices, host side) and makes it current. Null, with
// the message in error and no machine left, when a device or the key script cannot be set up.
Machine* boot(Options options, std::string& error);
// The same from a PC_OPTIONS-style string, for tests: a bad string aborts; a failed boot prints
// "pc: " and the message and ends the process with status 2, as the DOS program does.
Machine& boot(const std::string& options);
// Shuts the current machine down and destroys it.
void powerOff();

// The profile keys of the machine itself: clock, clock.point, keys, windir (the Windows
// stand-in's directory), and machine (a period machine by name, pc/devices.cpp).
std::vector<OptionKey> machineOptionKeys();
// Installs the devices the profile selects (pc/devices.cpp); false, with the message, when one
// cannot be set up.
bool installDevices(Machine& m, std::string& error);

} // namespace pc
