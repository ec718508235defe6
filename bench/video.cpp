// Rendering and presenting one 640x480 picture at each depth, against the library's copies of
// the same bytes (the frame read from video memory, the 32-bit picture written, the presented
// rows copied: the physical limit of that work); a picture with one row changed (rendered and
// compared whole, one row presented) against the same. Frames of ours and of the copies alternate
// in samples, and the medians are compared; the program fails when a refresh did not present
// what changed.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bestof.h"
#include "pc/machine.h"
#include "pc/pc.h"
#include "pc/video/adapter.h"

namespace {

// Takes the picture as the window does: one copy of the rows that changed.
class CopyPresenter : public pc::Presenter {
public:
    void present(const pc::Picture& p, pc::Rows changed) override {
        copy.resize(p.pixels.size());
        size_t from = size_t(changed.first) * size_t(p.width), to = size_t(changed.end) * size_t(p.width);
        std::memcpy(copy.data() + from, p.pixels.data() + from, (to - from) * 4);
        rows += changed.end - changed.first;
        ++count;
    }
    long rows = 0;
    std::vector<uint32_t> copy;
    int count = 0;
};

struct Setup {
    pc::VideoAdapter* video;
    CopyPresenter* presenter;
};

Setup bootMode(uint16_t mode) {
    pc::Machine& m = pc::boot("clock=fast display=none adapter=cirrus vram=2048");
    pc::VideoAdapter* v = m.find<pc::VideoAdapter>();
    auto p = std::make_unique<CopyPresenter>();
    CopyPresenter* raw = p.get();
    v->addPresenter(std::move(p));
    pc::Regs r;
    r.ax = 0x4F02;
    r.bx = mode;
    pc::int86(0x10, r);
    for (size_t i = 0; i < v->vram.size(); ++i) v->vram[i] = uint8_t(i * 7 + (i >> 10));
    return {v, raw};
}

// Refreshes after a byte of each row of video memory changed through the memory window
// (allRows) or a byte of the first row alone: each renders and presents.
struct Changed {
    Setup s;
    const pc::VesaMode* vm;
    bool allRows;
    int calls = 0;
    Changed(uint16_t mode, bool all) : s(bootMode(mode)), vm(s.video->currentVesaMode()), allRows(all) {}
    void frame() {
        ++calls;
        if (allRows) {
            // Through the window, a bank of 64 KiB at a time (the bank in 4 KiB granules).
            size_t bank = SIZE_MAX;
            uint8_t* window = nullptr;
            for (int y = 1; y < vm->height; ++y) {
                size_t at = size_t(y) * vm->pitch;
                if (at >> 16 != bank) {
                    bank = at >> 16;
                    pc::outp(0x3CE, 0x09);
                    pc::outp(0x3CF, uint8_t(bank * 16));
                    window = pc::farToHost(pc::FarPtr(0xA000, 0), 0x10000, true);
                }
                window[at & 0xFFFF] = uint8_t(calls + y);
            }
            pc::outp(0x3CF, 0);
        }
        pc::poke8(pc::FarPtr(0xA000, 0), uint8_t(calls));
        s.video->refresh();
    }
    // Fails the program when a refresh did not present its picture with the changed rows.
    void check(const char* what) const {
        long expectRows = long(calls - 1) * (allRows ? vm->height : 1);
        if (s.presenter->count < calls - 1 || s.presenter->rows - vm->height < expectRows) {
            std::fprintf(stderr, "FAIL: %s: %d refreshes presented %d pictures, %ld rows\n", what, calls,
                         s.presenter->count, s.presenter->rows);
            std::exit(1);
        }
    }
};

// The library's routines, called through pointers the compiler cannot see through.
void* (*volatile libraryMemcpy)(void*, const void*, size_t) = std::memcpy;
void* (*volatile libraryMemset)(void*, int, size_t) = std::memset;

// The least memory traffic of the same work done by the library's routines: the frame's bytes
// read from video memory (a copy of them), the 32-bit picture written (a fill of it), and the
// presenter's copy of the rows presented.
struct SameWork {
    static constexpr size_t kPicture = 640 * 480 * 4;
    size_t frameBytes, presentedBytes;
    std::vector<uint8_t> vram, read, picture, shown;
    int i = 0;
    SameWork(size_t frame, size_t presented)
        : frameBytes(frame), presentedBytes(presented), vram(frame, 1), read(frame), picture(kPicture),
          shown(kPicture) {}
    void frame() {
        ++i;
        vram[size_t(i) % frameBytes] = uint8_t(i);
        libraryMemcpy(read.data(), vram.data(), frameBytes);
        libraryMemset(picture.data(), i, kPicture);
        libraryMemcpy(shown.data(), picture.data(), presentedBytes);
        benchmark::DoNotOptimize(shown.data());
    }
};

// Microseconds a frame of ours and of the same traffic, medians of interleaved samples.
void compare(uint16_t mode, bool allRows, size_t frameBytes, size_t presentedBytes, const char* what) {
    Changed ours(mode, allRows);
    SameWork peer(frameBytes, presentedBytes);
    double tOurs, tPeer;
    bench::interleaved([&] { ours.frame(); }, [&] { peer.frame(); }, tOurs, tPeer, 21, 0.02);
    ours.check(what);
    pc::powerOff();
    std::printf("RESULT %s: ours %.1f us, library copies of the same bytes %.1f us, ahead %.2f\n", what,
                tOurs * 1e6, tPeer * 1e6, tPeer / tOurs);
}

void BM_Render(benchmark::State& state) {
    Setup s = bootMode(uint16_t(state.range(0)));
    pc::Picture p;
    for (auto _ : state) {
        s.video->render(p);
        benchmark::DoNotOptimize(p.pixels.data());
    }
    pc::powerOff();
}
BENCHMARK(BM_Render)->Arg(0x101)->Arg(0x110)->Arg(0x111)->Arg(0x112);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    struct Depth {
        uint16_t mode;
        const char* name;
        size_t bytes;
    } depths[] = {{0x101, "8-bit", 640 * 480}, {0x110, "15-bit", 640 * 480 * 2}, {0x111, "16-bit", 640 * 480 * 2},
                  {0x112, "24-bit", 640 * 480 * 3}};
    for (const Depth& d : depths) {
        std::string what = std::string("640x480 ") + d.name + " picture rendered and presented";
        compare(d.mode, true, d.bytes, 640 * 480 * 4, what.c_str());
    }
    compare(0x111, false, 640 * 480 * 2, 640 * 4, "640x480 16-bit picture with one row changed, rendered and presented");
    return 0;
}
