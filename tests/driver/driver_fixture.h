// The driver loaded as Windows loads it, on a fresh emulated PC with its own Windows directory,
// and what the tests compare its pictures with.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "pc/capture.h"
#include "pc/pc.h"
#include "tests/pc/capture_protocol.h"
#include "win16/host.h"
#include "win16/kernel.h"
#include "win16/mmsystem.h"
#include "win16/user.h"
#include "win16/vfw.h"

namespace driver_test {

namespace fs = std::filesystem;

inline fs::path tempDir(const std::string& name) {
    fs::path dir = fs::temp_directory_path() / ("driver_" + name + "_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

using capture_test::expectedPixel;
using capture_test::fixture555;
using capture_test::fixturePixel;

// The capture.source value of the fixture, written once per process.
inline std::string fixtureSource() {
    static std::string source = [] {
        fs::path dir = tempDir("fixture");
        capture_test::writePng((dir / "still.png").string(), 640, 480, fixturePixel);
        return "png:" + dir.string();
    }();
    return source;
}

// The 8-bit index the driver's default table gives an RGB 5-5-5 pixel.
inline uint8_t greyIndex(uint16_t p) {
    uint32_t r = p >> 10 & 31, g = p >> 5 & 31, b = p & 31;
    uint64_t luminance = r * 19661 + g * 38666 + b * 7209;   // 0 to 31 * 65536
    return uint8_t((luminance * 63 + 31 * 65536 / 2) / (31 * 65536));
}

// Bytes of a bottom-up DIB of w x h pixels at 'bits' a pixel, rows padded to 4 bytes.
inline uint32_t imageSize(int w, int h, int bits) { return uint32_t((w * bits + 31) / 32 * 4 * h); }

class DriverTest : public ::testing::Test {
protected:
    fs::path windir;
    HINSTANCE hDriver = 0;
    DRIVERPROC_T proc = nullptr;

    // A machine with the card (and 'options' on top), SYSTEM.INI holding 'systemIni', and the
    // driver (KINOVEX_DRV unless 'driverFile' names another build of it) loaded.
    void start(const std::string& options = "", const std::string& systemIni = "", const char* driverFile = KINOVEX_DRV) {
        windir = tempDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
        if (!systemIni.empty()) std::ofstream(windir / "SYSTEM.INI") << systemIni;
        pc::boot("clock=fast adapter=none audio=none display=none windir=" + windir.string() + " " + options);
        win16::reset();
        win16::setMessageBoxEcho(false);
        hDriver = LoadLibrary(driverFile);
        ASSERT_GE(hDriver, 32) << driverFile;
        proc = reinterpret_cast<DRIVERPROC_T>(reinterpret_cast<void*>(GetProcAddress(hDriver, "DRIVERPROC")));
        ASSERT_NE(proc, nullptr);
    }

    void TearDown() override {
        win16::reset();
        if (pc::hasMachine()) pc::powerOff();
    }

    LRESULT send(DWORD_PTR id, UINT msg, LPARAM p1 = 0, LPARAM p2 = 0) { return proc(id, 0, msg, p1, p2); }
    template <class T> static LPARAM ptr(T* p) { return reinterpret_cast<LPARAM>(p); }

    // Opens a channel with these open flags: the identifier, or 0 with the error in *error.
    DWORD_PTR open(DWORD flags, DWORD* error = nullptr) {
        VIDEO_OPEN_PARMS parms{};
        parms.dwSize = sizeof parms;
        parms.fccType = OPEN_TYPE_VCAP;
        parms.dwFlags = flags;
        parms.dwError = 0xDEAD;
        auto id = DWORD_PTR(send(0, DRV_OPEN, 0, ptr(&parms)));
        if (error) *error = parms.dwError;
        return id;
    }

    // DVM_FORMAT, DVM_PALETTE or DVM_PALETTERGB555 with a configure record.
    LRESULT configure(DWORD_PTR id, UINT msg, DWORD flags, DWORD* ret, void* data1, DWORD size1, void* data2 = nullptr,
                      DWORD size2 = 0) {
        VIDEO_CONFIGURE_PARMS parms{ret, data1, size1, data2, size2};
        return send(id, msg, LPARAM(flags), ptr(&parms));
    }

    LRESULT setFormat(DWORD_PTR id, int width, int height, int bits) {
        BITMAPINFOHEADER h{};
        h.biSize = 40;
        h.biWidth = width;
        h.biHeight = height;
        h.biPlanes = 1;
        h.biBitCount = uint16_t(bits);
        return configure(id, DVM_FORMAT, VIDEO_CONFIGURE_SET, nullptr, &h, sizeof h);
    }

    BITMAPINFOHEADER getFormat(DWORD_PTR id) {
        BITMAPINFOHEADER h{};
        EXPECT_EQ(configure(id, DVM_FORMAT, VIDEO_CONFIGURE_GET, nullptr, &h, sizeof h), DV_ERR_OK);
        return h;
    }

    pc::CaptureCard& card() { return *pc::machine().find<pc::CaptureCard>(); }
};

} // namespace driver_test
