// Rendering and presenting one 640x480 picture at each depth, against the library's copies of
// the same bytes (the frame read from video memory, the 32-bit picture written, the presented
// rows copied: the physical limit of that work); a picture with one row changed (rendered and
// compared whole, one row presented) against the same; and the cost of a refresh while the
// screen is still (nothing rendered or presented) against one copy of the frame's bytes.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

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

// One changed picture: a byte of each row of video memory changes (allRows) or a byte of the
// first row alone; the refresh renders and presents.
double changedNs(uint16_t mode, int frames, bool allRows) {
    Setup s = bootMode(mode);
    const pc::VesaMode* vm = s.video->currentVesaMode();
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; ++i) {
        if (allRows)
            for (int y = 1; y < vm->height; ++y) s.video->vram[size_t(y) * vm->pitch] = uint8_t(i + y);
        pc::poke8(pc::FarPtr(0xA000, 0), uint8_t(i));   // through the window: the adapter sees a write
        s.video->refresh();
    }
    auto t1 = std::chrono::steady_clock::now();
    if (s.presenter->count < frames - 1) std::printf("warning: only %d pictures presented\n", s.presenter->count);
    long expectRows = long(s.presenter->count - 1) * (allRows ? vm->height : 1);
    if (s.presenter->rows - vm->height < expectRows)
        std::printf("warning: only %ld rows presented\n", s.presenter->rows);
    pc::powerOff();
    return std::chrono::duration<double, std::nano>(t1 - t0).count() / frames;
}

double stillNs(uint16_t mode, int frames) {
    Setup s = bootMode(mode);
    s.video->refresh();
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; ++i) s.video->refresh();
    auto t1 = std::chrono::steady_clock::now();
    pc::powerOff();
    return std::chrono::duration<double, std::nano>(t1 - t0).count() / frames;
}

// The library's routines, called through pointers the compiler cannot see through.
void* (*volatile libraryMemcpy)(void*, const void*, size_t) = std::memcpy;
void* (*volatile libraryMemset)(void*, int, size_t) = std::memset;

// The least memory traffic of the same work done by the library's routines: the frame's bytes
// read from video memory (a copy of them), the 32-bit picture written (a fill of it), and the
// presenter's copy of the rows presented.
double sameWorkNs(size_t frameBytes, size_t presentedBytes, int frames) {
    constexpr size_t kPicture = 640 * 480 * 4;
    std::vector<uint8_t> vram(frameBytes, 1), read(frameBytes), picture(kPicture), shown(kPicture);
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; ++i) {
        vram[size_t(i) % frameBytes] = uint8_t(i);
        libraryMemcpy(read.data(), vram.data(), frameBytes);
        libraryMemset(picture.data(), i, kPicture);
        libraryMemcpy(shown.data(), picture.data(), presentedBytes);
        benchmark::DoNotOptimize(shown.data());
    }
    auto t1 = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::nano>(t1 - t0).count() / frames;
}

double memcpyNs(size_t bytes, int frames) {
    std::vector<uint8_t> a(bytes, 1), b(bytes);
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; ++i) {
        a[size_t(i) % bytes] = uint8_t(i);
        std::memcpy(b.data(), a.data(), bytes);
        benchmark::DoNotOptimize(b.data());
    }
    auto t1 = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::nano>(t1 - t0).count() / frames;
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
    constexpr int frames = 400;
    for (const Depth& d : depths) {
        double ours = changedNs(d.mode, frames, true), peer = sameWorkNs(d.bytes, 640 * 480 * 4, frames * 4);
        std::printf("RESULT 640x480 %s picture rendered and presented: ours %.1f us, library copies of the same bytes %.1f us, ahead %.2f\n",
                    d.name, ours / 1e3, peer / 1e3, peer / ours);
    }
    double oneRow = changedNs(0x111, frames, false), sameOneRow = sameWorkNs(640 * 480 * 2, 640 * 4, frames * 4);
    std::printf("RESULT 640x480 16-bit picture with one row changed, rendered and presented: ours %.1f us, library copies of the same bytes %.1f us, ahead %.2f\n",
                oneRow / 1e3, sameOneRow / 1e3, sameOneRow / oneRow);
    double still = stillNs(0x111, 100000), frame = memcpyNs(640 * 480 * 2, frames * 4);
    std::printf("RESULT refresh of a still 640x480 16-bit screen: ours %.3f us, memcpy of the frame %.1f us, ahead %.0f\n",
                still / 1e3, frame / 1e3, frame / still);
    return 0;
}
