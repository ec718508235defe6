#include "pc/machine.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "pc/bios.h"
#include "pc/dos.h"

namespace pc {

namespace {
// A plain pointer: the machine is destroyed by powerOff, never by a static destructor.
Machine* current = nullptr;
}

Machine::Machine(Options opts)
    : options(std::move(opts)),
      sched(options.get("clock") == "fast" ? Scheduler::Mode::Fast : Scheduler::Mode::Real) {
    sched.setPointCost(uint64_t(std::atol(options.get("clock.point").c_str())));
    ports.claim(0x20, 2, &pic);
    ports.claim(0xA0, 2, &pic);
}

Machine::~Machine() {
    shutdown();
    devices_.clear();
}

void Machine::shutdown() {
    if (down_) return;
    down_ = true;
    for (auto it = shutdown_.rbegin(); it != shutdown_.rend(); ++it) (*it)();
    shutdown_.clear();
}

void Machine::deliverPending() {
    while (iflag) {
        int v = pic.acknowledge();
        if (v < 0) return;
        sched.noteActivity();
        interrupt(uint8_t(v), nullptr);
    }
}

FarPtr Machine::isrAddress(Isr fn) {
    auto it = isrAddresses_.find(fn);
    if (it != isrAddresses_.end()) return it->second;
    if (nextHostOffset_ >= 0xFFFC) {
        std::fprintf(stderr, "pc: too many interrupt handlers\n");
        std::abort();
    }
    FarPtr at(kHostSegment, nextHostOffset_);
    nextHostOffset_ = uint16_t(nextHostOffset_ + 4);
    isrAddresses_[fn] = at;
    routines_[at.dword()] = Routine{fn, nullptr};
    return at;
}

void Machine::defineRoutine(FarPtr at, Service service) {
    services_.push_back(std::make_unique<Service>(std::move(service)));
    routines_[at.dword()] = Routine{nullptr, services_.back().get()};
}

FarPtr Machine::installBiosService(uint8_t n, Service service) {
    FarPtr at(kBiosSegment, uint16_t(0x1000 + 4 * n));
    defineRoutine(at, std::move(service));
    setVector(n, at);
    return at;
}

void Machine::invoke(FarPtr routine, Regs* regs) {
    auto it = routines_.find(routine.dword());
    if (it == routines_.end()) return;   // not code of ours: acts as IRET
    if (nesting >= kMaxNesting) {
        std::fprintf(stderr, "pc: interrupt handlers nested more than %d deep\n", kMaxNesting);
        std::abort();
    }
    bool saved = iflag;
    iflag = false;
    ++nesting;
    // Take what is needed first: the handler may define other routines meanwhile.
    Isr isr = it->second.isr;
    Service* service = it->second.service;
    if (isr) {
        isr();
    } else {
        Regs scratch;
        (*service)(regs ? *regs : scratch);
    }
    --nesting;
    iflag = saved;
}

Machine& machine() {
    if (!current) {
        std::fprintf(stderr, "pc: no machine is running\n");
        std::abort();
    }
    return *current;
}

bool hasMachine() { return current != nullptr; }

Machine& boot(Options options) {
    powerOff();
    current = new Machine(std::move(options));
    Machine& m = *current;
    installBios(m);
    installDos(m);
    installDevices(m);
    if (m.options.given("keys")) {
        std::string file = m.options.get("keys"), error;
        std::ifstream in(file);
        if (!in) {
            std::fprintf(stderr, "pc: keys: cannot read '%s'\n", file.c_str());
            std::exit(2);
        }
        std::stringstream text;
        text << in.rdbuf();
        std::vector<ScriptedKey> script;
        if (!parseKeyScript(text.str(), file, script, error)) {
            std::fprintf(stderr, "pc: %s\n", error.c_str());
            std::exit(2);
        }
        m.keyboard.startScript(m.sched, std::move(script));
    }
    return m;
}

Machine& boot(const std::string& text) {
    std::string error;
    auto options = Options::parse(text, error);
    if (!options) {
        std::fprintf(stderr, "pc: %s\n", error.c_str());
        std::abort();
    }
    return boot(std::move(*options));
}

void powerOff() {
    if (!current) return;
    Machine* m = current;
    m->shutdown();
    current = nullptr;
    delete m;
}

} // namespace pc
