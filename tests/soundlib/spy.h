// A port spy for tests without a card: claims a port range, answers every read with FFh as an
// empty bus does, and records each access.
#pragma once
#include <cstdint>
#include <vector>

#include "pc/machine.h"

struct PortAccess {
    uint16_t port;
    bool write;
    uint8_t value;
};

class PortSpy : public pc::PortDevice, public pc::Device {
public:
    PortSpy(pc::Machine& m, uint16_t first, uint16_t count) { m.ports.claim(first, count, this); }
    uint8_t in8(uint16_t port) override {
        log.push_back({port, false, 0xFF});
        return 0xFF;
    }
    void out8(uint16_t port, uint8_t value) override { log.push_back({port, true, value}); }
    std::vector<PortAccess> log;
};
