/*
 * Builds, runs and takes down the one machine that currentMachine points to. boot() powers off any
 * earlier machine, then installs the BIOS, DOS, the devices and the key script in that order.
 * Interrupts raised by devices wait in the interrupt controller until deliverPending takes them,
 * which wait() does as it moves virtual time on. Handlers live at guest addresses: isrAddress,
 * defineRoutine and installBiosService hand them out or fill them, and invoke finds the handler
 * behind an address and runs it.
 */
#include "pc/machine.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>

#include "pc/bios.h"
#include "pc/dos.h"

namespace pc {

// A plain pointer: the machine is destroyed by powerOff, never by a static destructor.
Machine* currentMachine = nullptr;

namespace {

// Virtual nanoseconds an interrupt point costs with the fast clock, 1 to 1000000.
bool parsePointCost(const std::string& value, uint64_t& ns) {
    // Seven digits cannot overflow a long, but they still allow 9999999, hence the range test
    // below. ns is written only on success.
    if (!matchesPattern(value, "[0-9]{1,7}")) return false;
    long n = std::atol(value.c_str());
    if (n < 1 || n > 1000000) return false;
    ns = uint64_t(n);
    return true;
}

// The Windows directory of the Windows stand-in, per user: $XDG_CONFIG_HOME/win16, else
// $HOME/.config/win16, else one under /tmp named by the user's id.
std::string defaultWindir() {
    // A value that is not an absolute path is passed over as if unset.
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x == '/') return std::string(x) + "/win16";
    if (const char* h = std::getenv("HOME"); h && *h == '/') return std::string(h) + "/.config/win16";
    return "/tmp/win16-" + std::to_string(getuid());
}

// The key script the profile's keys names, fed to the keyboard.
bool startKeyScript(Machine& m, std::string& error) {
    if (!m.options.given("keys")) return true;
    std::string file = m.options.get("keys");
    std::ifstream in(file);
    if (!in) {
        error = "keys: cannot read '" + file + "'";
        return false;
    }
    std::stringstream text;
    text << in.rdbuf();
    std::vector<ScriptedKey> script;
    if (!parseKeyScript(text.str(), file, script, error)) return false;
    // Comes last, so a script that fails to parse leaves the keyboard without any of its keys.
    m.keyboard.startScript(m.sched, std::move(script));
    return true;
}

} // namespace

std::vector<OptionKey> machineOptionKeys() {
    return {
        {"clock", "real", [](const std::string& v) { return oneOf(v, {"real", "fast"}); }, "real or fast"},
        {"clock.point", "1000",
         [](const std::string& v) {
             uint64_t ns;
             return parsePointCost(v, ns);
         },
         "virtual nanoseconds an interrupt point costs with the fast clock, 1 to 1000000"},
        {"keys", "", nonEmpty, "a file"},
        {"windir", defaultWindir(), nonEmpty, "a directory"},
        {"machine", "",
         [](const std::string& v) {
             // Names come from the profile table, while the hint below is fixed text: a new
             // profile needs both.
             for (const MachineProfile& p : machineProfiles())
                 if (v == p.name) return true;
             return false;
         },
         "386, 486 or pentium"},
    };
}

// sched is set up from the member options, opts having been moved from, so options must be
// declared before sched in the class.
Machine::Machine(Options opts)
    : options(std::move(opts)),
      sched(options.get("clock") == "fast" ? Scheduler::Mode::Fast : Scheduler::Mode::Real) {
    uint64_t cost = 1000;
    parsePointCost(options.get("clock.point"), cost);
    sched.setPointCost(cost);
    // One object answers for both controllers' port pairs, 20h and A0h.
    ports.claim(0x20, 2, &pic);
    ports.claim(0xA0, 2, &pic);
}

// The shutdown hooks run while the devices still exist; only then are the devices destroyed.
Machine::~Machine() {
    shutdown();
    devices_.clear();
}

// The flag is set before the hooks run, so a hook that comes back here does nothing, nor does the
// destructor after powerOff. Hooks run last first.
void Machine::shutdown() {
    if (down_) return;
    down_ = true;
    for (auto it = shutdown_.rbegin(); it != shutdown_.rend(); ++it) (*it)();
    shutdown_.clear();
}

// iflag is tested again each round because a handler may have changed it.
void Machine::deliverPending() {
    while (iflag) {
        int v = pic.acknowledge();
        if (v < 0) return;
        sched.noteActivity();
        interrupt(uint8_t(v), nullptr);
    }
}

// Interrupts are let in for the length of the wait, whatever the caller had, and the caller's flag
// is put back at the end.
void Machine::wait(uint64_t ns) {
    bool saved = iflag;
    iflag = true;
    uint64_t end = sched.now() + ns;
    deliverPending();
    if (sched.mode() == Scheduler::Mode::Fast) {
        // The fast clock jumps from one due time to the next rather than straight to the end, so
        // each interrupt is delivered at its own virtual time.
        for (uint64_t next; (next = sched.nextDue()) <= end;) {
            sched.advanceTo(next);
            deliverPending();
            // A timer still due at the same time has not fired: its own work is waiting here.
            if (sched.nextDue() == next && sched.now() >= next) break;
        }
        sched.advanceTo(end);
    } else {
        while (sched.now() < end) {
            // Sleeps until the end or the scheduler's next wake time, whichever is sooner, and at
            // most kIdleSleepNs at a stretch, so that step() runs regularly.
            uint64_t until = std::min(end, sched.wakeBy());
            bool ready = until > sched.now() && sched.sleepFor(std::min<uint64_t>(until - sched.now(), Scheduler::kIdleSleepNs));
            sched.step();
            if (ready) sched.hostReady();
            deliverPending();
        }
    }
    deliverPending();
    iflag = saved;
}

// The same function gets the same address each time. invoke uses offset / 4 as the index into
// hostIsrs_, so the offset and the list must grow together: offset 8 is entry 2.
FarPtr Machine::isrAddress(Isr fn) {
    auto it = isrAddresses_.find(fn);
    if (it != isrAddresses_.end()) return it->second;
    // The last offset given out is FFF8h; stopping here keeps the 16-bit offset from wrapping onto
    // the first handlers.
    if (nextHostOffset_ >= 0xFFFC) {
        std::fprintf(stderr, "pc: too many interrupt handlers\n");
        std::abort();
    }
    FarPtr at(kHostSegment, nextHostOffset_);
    nextHostOffset_ = uint16_t(nextHostOffset_ + 4);
    isrAddresses_[fn] = at;
    hostIsrs_.push_back(fn);
    return at;
}

void Machine::defineRoutine(FarPtr at, Service service) {
    // services_ owns each service at a fixed heap address, so the plain pointers in the tables
    // stay good as the list grows. A replaced service is kept, so one may redefine its own address
    // while it runs.
    services_.push_back(std::make_unique<Service>(std::move(service)));
    Service* s = services_.back().get();
    if (at.seg == kBiosSegment && at.off >= 0x1000 && at.off < 0x1400 && at.off % 4 == 0) {
        biosServices_[(at.off - 0x1000) / 4] = s;
    } else if (at.seg == kHostSegment) {
        std::fprintf(stderr, "pc: the host segment holds only the program's handlers\n");
        std::abort();
    } else {
        routines_[at.dword()] = Routine{nullptr, s};
    }
}

// Each interrupt has a four-byte slot in the BIOS segment: 21h lies at 1000h + 84h = 1084h, which
// defineRoutine turns back into index 21h.
FarPtr Machine::installBiosService(uint8_t n, Service service) {
    FarPtr at(kBiosSegment, uint16_t(0x1000 + 4 * n));
    defineRoutine(at, std::move(service));
    setVector(n, at);
    return at;
}

void Machine::invoke(FarPtr routine, Regs* regs) {
    Routine r;
    if (routine.seg == kBiosSegment && routine.off >= 0x1000 && routine.off < 0x1400 && routine.off % 4 == 0) {
        r.service = biosServices_[(routine.off - 0x1000) / 4];
    } else if (routine.seg == kHostSegment) {
        // An offset between slots or past the last handler finds nothing and so falls through to
        // the plain return below.
        if (routine.off % 4 == 0 && routine.off / 4 < hostIsrs_.size()) r.isr = hostIsrs_[routine.off / 4];
    } else {
        auto it = routines_.find(routine.dword());
        if (it != routines_.end()) r = it->second;
    }
    if (!r.isr && !r.service) return;   // not code of ours: acts as IRET
    run(r, regs);
}

void Machine::nestedTooDeep() {
    std::fprintf(stderr, "pc: interrupt handlers nested more than %d deep\n", kMaxNesting);
    std::abort();
}

void Machine::run(const Routine& routine, Regs* regs) {
    // Taken by value first: the handler may define other routines meanwhile.
    Isr isr = routine.isr;
    Service* service = routine.service;
    // Services leave here, before the nesting count and the interrupt flag are touched; those
    // below cover only handlers without registers.
    if (!isr) return runService(*service, regs);
    if (nesting >= kMaxNesting) nestedTooDeep();
    bool saved = iflag;
    // Handlers start with interrupts off, as on the processor. The flag is restored afterwards, so
    // a change the handler makes does not outlast it.
    iflag = false;
    ++nesting;
    isr();
    --nesting;
    iflag = saved;
}

void noMachine() {
    std::fprintf(stderr, "pc: no machine is running\n");
    std::abort();
}

// On failure error comes from the first step that failed, the later ones are not run, and no
// machine is left, not even the earlier one.
Machine* boot(Options options, std::string& error) {
    powerOff();
    currentMachine = new Machine(std::move(options));
    Machine& m = *currentMachine;
    installBios(m);
    if (!installDos(m, error) || !installDevices(m, error) || !startKeyScript(m, error)) {
        powerOff();
        return nullptr;
    }
    return &m;
}

// For callers that cannot go on without a machine: options that do not parse abort, a machine that
// does not start exits with status 2.
Machine& boot(const std::string& text) {
    std::string error;
    auto options = Options::parse(text, error);
    if (!options) {
        std::fprintf(stderr, "pc: %s\n", error.c_str());
        std::abort();
    }
    Machine* m = boot(std::move(*options), error);
    if (!m) {
        std::fprintf(stderr, "pc: %s\n", error.c_str());
        std::exit(2);
    }
    return *m;
}

// The hooks run while currentMachine is still set, so they can reach the machine through it. It is
// cleared before the delete, so nothing finds a half-destroyed machine there.
void powerOff() {
    if (!currentMachine) return;
    Machine* m = currentMachine;
    m->shutdown();
    currentMachine = nullptr;
    delete m;
}

} // namespace pc
