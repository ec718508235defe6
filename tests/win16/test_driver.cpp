// Loading a driver: the messages a load, open, close and unload send, failures on the way, the
// driver's resources found by its module handle, and its callbacks to the application.
#include <cstring>
#include <vector>

#include "tests/win16/fixture.h"
#include "tests/win16/testdriver.h"
#include "win16/resource.h"
#include "win16/ver.h"
#include "win16/vfw.h"

using win16_test::Win16Test;

namespace {

// One entry of the driver's own record of its calls, which arrives as posted messages with the
// driver identifier in lParam.
struct Call {
    UINT msg;
    DWORD_PTR id;
    bool operator==(const Call&) const = default;
};

// Lets a failed comparison print readable values. std::hex stays in force, so the id appears in
// hexadecimal as well.
std::ostream& operator<<(std::ostream& os, const Call& c) { return os << "{0x" << std::hex << c.msg << ", " << c.id << "}"; }

class Win16Driver : public Win16Test {
protected:
    // What the driver was called with since the last look.
    std::vector<Call> calls() {
        // Empties the whole queue, whatever is in it, so each look returns only what came since
        // the one before. Tests also call it just to discard messages ahead of a check.
        std::vector<Call> out;
        MSG m;
        while (PeekMessage(&m, 0, 0, 0, PM_REMOVE)) out.push_back({m.message, DWORD_PTR(m.lParam)});
        return out;
    }
    VIDEO_OPEN_PARMS parms(DWORD flags) {
        VIDEO_OPEN_PARMS p{};
        p.dwSize = sizeof p;
        p.fccType = OPEN_TYPE_VCAP;
        p.dwFlags = flags;
        // A starting value that is not a result the tests expect, so a changed dwError shows that
        // the driver wrote to the structure.
        p.dwError = 99;
        return p;
    }
};

TEST_F(Win16Driver, LoadOpenCloseAndUnloadSendTheMultimediaSystemsSequence) {
    VIDEO_OPEN_PARMS in = parms(VIDEO_IN);
    HDRVR h = OpenDriver(TESTDRV, nullptr, LPARAM(&in));
    ASSERT_NE(h, 0) << win16::lastLoadError();
    EXPECT_EQ(in.dwError, DWORD(DV_ERR_OK));
    std::vector<Call> got = calls();
    ASSERT_EQ(got.size(), 4u);
    // Only the message is compared, and the exact comparison starts at the second entry, because
    // the start-up's id is not fixed.
    EXPECT_EQ(got[0].msg, kStartupMsg);
    EXPECT_EQ((std::vector<Call>(got.begin() + 1, got.end())),
              (std::vector<Call>{{DRV_LOAD, 0}, {DRV_ENABLE, 0}, {DRV_OPEN, 0}}));
    // The open's result is the identifier of every later message on the handle.
    EXPECT_EQ(SendDriverMessage(h, kTypeMsg, 0, 0), VIDEO_IN);
    // Kept for the end of the test, where the DRV_CLOSE of this handle must carry the same
    // identifier.
    DWORD_PTR instance = calls().at(0).id;
    // The configuration instance closes with identifier 1, so a larger value here keeps the two
    // opens apart in the record.
    EXPECT_GT(instance, 1u);

    // A second open of the loaded module (a configuration instance) sends DRV_OPEN only.
    HDRVR config = OpenDriver(TESTDRV, nullptr, 0);
    ASSERT_NE(config, 0);
    EXPECT_NE(config, h);
    EXPECT_EQ(calls(), (std::vector<Call>{{DRV_OPEN, 0}}));
    // Both handles share one module, and each open counts once. Closing the configuration handle
    // therefore sends its DRV_CLOSE but leaves the driver loaded.
    EXPECT_EQ(GetModuleUsage(GetDriverModuleHandle(h)), 2);
    EXPECT_EQ(CloseDriver(config, 0, 0), 1);
    EXPECT_EQ(calls(), (std::vector<Call>{{DRV_CLOSE, 1}}));

    // The last close disables, frees and unloads.
    EXPECT_EQ(CloseDriver(h, 0, 0), 1);
    got = calls();
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ((std::vector<Call>(got.begin(), got.begin() + 3)),
              (std::vector<Call>{{DRV_CLOSE, instance}, {DRV_DISABLE, 0}, {DRV_FREE, 0}}));
    EXPECT_EQ(got[3].msg, kWepMsg);
    EXPECT_EQ(win16::moduleCount(), 0);
    // The closed handle is gone.
    EXPECT_EQ(SendDriverMessage(h, kTypeMsg, 0, 0), 0);
    // A second close of the same handle returns 0 and sends nothing, which the empty record below
    // confirms.
    EXPECT_EQ(CloseDriver(h, 0, 0), 0);
    EXPECT_EQ(GetDriverModuleHandle(h), 0);
    EXPECT_TRUE(calls().empty());
}

TEST_F(Win16Driver, TheDriverIsFoundByItsNameInSystemIni) {
    // The entry holds a parameter after the path. The module name checked below must be the path
    // alone, without " extra".
    writeFile("system.ini", std::string("[drivers]\nmsvideo=") + TESTDRV + " extra\n");
    HDRVR h = OpenDriver("msvideo", nullptr, 0);
    ASSERT_NE(h, 0) << win16::lastLoadError();
    char name[300];
    ASSERT_GT(GetModuleFileName(GetDriverModuleHandle(h), name, sizeof name), 0);
    // Module names are reported in DOS form: a file /tmp/a.drv is expected as C:\tmp\a.drv. The
    // path is made canonical first, so links or relative parts in TESTDRV do not matter.
    std::string want = "C:" + std::filesystem::canonical(TESTDRV).string();
    for (char& c : want)
        if (c == '/') c = '\\';
    EXPECT_EQ(std::string(name), want);
    CloseDriver(h, 0, 0);
}

TEST_F(Win16Driver, RefusalsOnTheWayUnwindWhatWasDone) {
    // Pairs a setting that makes the driver refuse one stage with the messages expected after it.
    // A refused load gets no DRV_FREE, while a refused open is undone in reverse: disable, free,
    // then the library's exit.
    struct Case {
        const char* setting;
        std::vector<UINT> sequence;   // after the start-up
    } cases[] = {
        {"RefuseLoad", {DRV_LOAD, kWepMsg}},
        {"RefuseOpen", {DRV_LOAD, DRV_ENABLE, DRV_OPEN, DRV_DISABLE, DRV_FREE, kWepMsg}},
    };
    for (auto& c : cases) {
        // Each turn has to replace the file, because a RefuseLoad left over would stop the second
        // case before its open.
        writeFile("system.ini", std::string("[testdrv.drv]\n") + c.setting + "=1\n");
        VIDEO_OPEN_PARMS in = parms(VIDEO_IN);
        EXPECT_EQ(OpenDriver(TESTDRV, nullptr, LPARAM(&in)), 0) << c.setting;
        std::vector<Call> got = calls();
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got[0].msg, kStartupMsg);
        std::vector<UINT> msgs;
        // Starts at 1 to leave out the start-up message, which was checked on its own.
        for (size_t i = 1; i < got.size(); ++i) msgs.push_back(got[i].msg);
        EXPECT_EQ(msgs, c.sequence) << c.setting;
        EXPECT_EQ(win16::moduleCount(), 0) << c.setting;
    }
    // Shows that 99 is what the driver is handed, so the value found after the next open is the
    // driver's own. That open is still refused, because system.ini keeps RefuseOpen from the
    // loop's last turn.
    EXPECT_EQ(parms(0).dwError, 99u);
    VIDEO_OPEN_PARMS in = parms(VIDEO_IN);
    OpenDriver(TESTDRV, nullptr, LPARAM(&in));
    EXPECT_EQ(in.dwError, DWORD(DV_ERR_ALLOCATED));
}

TEST_F(Win16Driver, WhatIsNoDriverIsNotOpened) {
    calls();
    // A start-up that fails: the library is not loaded and no message is sent.
    writeFile("system.ini", "[testdrv.drv]\nFailStartup=1\n");
    EXPECT_EQ(LoadLibrary(TESTDRV), 20);
    EXPECT_EQ(OpenDriver(TESTDRV, nullptr, 0), 0);
    std::vector<Call> got = calls();
    // LoadLibrary and OpenDriver each try the start-up once, which makes two messages. A failed
    // start-up gets no exit message.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].msg, kStartupMsg);
    EXPECT_EQ(got[1].msg, kStartupMsg);
    // Removes the failing setting, so that the later refusal of another open type comes from the
    // driver and not from its start-up.
    writeFile("system.ini", "");
    // Missing, not a shared object, or without DRIVERPROC.
    EXPECT_EQ(LoadLibrary("/nonexistent/x.drv"), 2);
    EXPECT_EQ(OpenDriver("/nonexistent/x.drv", nullptr, 0), 0);
    // The file exists but is plain text, so the result is 11 and not the 2 of a missing file.
    EXPECT_EQ(LoadLibrary((windir + "/system.ini").c_str()), 11);
    EXPECT_EQ(OpenDriver(NODRIVER, nullptr, 0), 0);
    EXPECT_NE(win16::lastLoadError().find("DRIVERPROC"), std::string::npos);
    HINSTANCE lib = LoadLibrary(NODRIVER);
    // Results below 32 are error codes in Win16, so a handle has to be at least 32. The library
    // loads well as a library; it is only as a driver that it is refused.
    ASSERT_GE(lib, 32);
    EXPECT_EQ(GetProcAddress(lib, "DRIVERPROC"), nullptr);
    EXPECT_EQ(Win16ModuleResources(lib), nullptr);
    // Needed for the count of 0 modules checked further down.
    FreeLibrary(lib);
    // An open of another kind than "vcap" is refused by the driver.
    VIDEO_OPEN_PARMS other = parms(VIDEO_IN);
    other.fccType = mmioFOURCC('v', 'i', 'd', 'c');
    EXPECT_EQ(OpenDriver(TESTDRV, nullptr, LPARAM(&other)), 0);
    EXPECT_EQ(win16::moduleCount(), 0);
    // Bad handles.
    EXPECT_EQ(SendDriverMessage(0x1234, DRV_OPEN, 0, 0), 0);
    EXPECT_EQ(CloseDriver(0, 0, 0), 0);
}

TEST_F(Win16Driver, StringsDialogsAndModuleNameAreFoundByTheModuleHandle) {
    HDRVR h = OpenDriver(TESTDRV, nullptr, 0);
    ASSERT_NE(h, 0);
    HINSTANCE hinst = GetDriverModuleHandle(h);
    // The module name is the file name without its extension, and the lookup ignores case.
    EXPECT_EQ(GetModuleHandle("testdrv"), hinst);
    EXPECT_EQ(GetModuleHandle("TESTDRV"), hinst);
    char buf[80];
    EXPECT_EQ(LoadString(hinst, 16, buf, sizeof buf), 11);
    EXPECT_STREQ(buf, "Test Driver");
    // A buffer of 5 takes 4 characters and the terminator, so "Test Driver" is cut to "Test" and
    // the length returned is 4.
    EXPECT_EQ(LoadString(hinst, 16, buf, 5), 4);
    EXPECT_STREQ(buf, "Test");
    std::strcpy(buf, "kept");
    // A missing string returns 0 and leaves the buffer untouched, which the text put there
    // beforehand proves.
    EXPECT_EQ(LoadString(hinst, 25, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "kept");
    EXPECT_EQ(LoadString(0x1111, 16, buf, sizeof buf), 0);
    EXPECT_EQ(LoadString(hinst, 16, nullptr, 10), 0);
    // Through the capture protocol's error text message.
    char text[100] = "";
    VIDEO_GETERRORTEXT_PARMS e{DV_ERR_NONSPECIFIC, text, sizeof text};
    EXPECT_EQ(SendDriverMessage(h, DVM_GETERRORTEXT, LPARAM(&e), 0), DV_ERR_OK);
    EXPECT_STREQ(text, "A configuration or hardware problem has occurred.");
    e.dwError = DV_ERR_IO_CONFLICT;
    // This error code has no text in the driver, so the message answers with a parameter error.
    EXPECT_EQ(SendDriverMessage(h, DVM_GETERRORTEXT, LPARAM(&e), 0), DV_ERR_PARAM1);
    const DIALOGRESOURCE* d = Win16FindDialog(hinst, MAKEINTRESOURCE(100));
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d->caption, "Test");
    EXPECT_EQ(Win16FindDialog(hinst, MAKEINTRESOURCE(200)), nullptr);
    EXPECT_EQ(Win16ModuleResources(hinst)->description, std::string("MSVIDEO: Test Capture Driver"));
    // Messages the driver leaves to the system.
    EXPECT_EQ(SendDriverMessage(h, DRV_QUERYCONFIGURE, 0, 0), 0);
    EXPECT_EQ(SendDriverMessage(h, DRV_INSTALL, 0, 0), DRVCNF_OK);
    CloseDriver(h, 0, 0);
}

TEST_F(Win16Driver, VersionInformationOfTheDriversFileInThe16BitLayout) {
    // Readable before the driver is loaded, and after.
    DWORD handle = 7;
    DWORD size = GetFileVersionInfoSize(TESTDRV, &handle);
    // The variable started at 7, so 0 shows that the call wrote to it.
    EXPECT_EQ(handle, 0u);
    ASSERT_GT(size, 52u);
    HDRVR h = OpenDriver(TESTDRV, nullptr, 0);
    char name[300];
    GetModuleFileName(GetDriverModuleHandle(h), name, sizeof name);
    // The module's DOS-style name must lead to the same file as the host path did.
    ASSERT_EQ(GetFileVersionInfoSize(name, nullptr), size);
    std::vector<uint8_t> block(size);
    ASSERT_TRUE(GetFileVersionInfo(name, 0, size, block.data()));
    // The root block: its length, the fixed part's length, its key, the fixed part at offset 20.
    EXPECT_EQ(block[0] | block[1] << 8, int(size));
    EXPECT_EQ(block[2] | block[3] << 8, 52);
    // Keys are single-byte text in this layout. The key starts at 4 and takes 15 characters and a
    // terminator, ending at 20, where the fixed part begins.
    EXPECT_STREQ(reinterpret_cast<char*>(&block[4]), "VS_VERSION_INFO");
    uint32_t signature;
    // Copied out bytewise, as a byte buffer promises no alignment for a 32-bit read.
    std::memcpy(&signature, &block[20], 4);
    EXPECT_EQ(signature, 0xFEEF04BDu);

    void* value = nullptr;
    UINT len = 0;
    ASSERT_TRUE(VerQueryValue(block.data(), "\\", &value, &len));
    ASSERT_EQ(len, sizeof(VS_FIXEDFILEINFO));
    VS_FIXEDFILEINFO fixed;
    std::memcpy(&fixed, value, sizeof fixed);
    // Each half packs two 16-bit numbers, high word first, so the two values together read as
    // version 1.2.3.4.
    EXPECT_EQ(fixed.dwFileVersionMS, 0x00010002u);
    EXPECT_EQ(fixed.dwFileVersionLS, 0x00030004u);
    EXPECT_EQ(fixed.dwFileType, DWORD(VFT_DRV));
    ASSERT_TRUE(VerQueryValue(block.data(), "\\StringFileInfo\\04090000\\FileDescription", &value, &len));
    EXPECT_STREQ(static_cast<char*>(value), "Test Capture Driver");
    // The length includes the terminator: 19 characters give 20.
    EXPECT_EQ(len, std::strlen("Test Capture Driver") + 1);
    // Block names are matched without regard to case.
    ASSERT_TRUE(VerQueryValue(block.data(), "\\stringfileinfo\\04090000\\internalname", &value, &len));
    EXPECT_STREQ(static_cast<char*>(value), "testdrv.drv");
    ASSERT_TRUE(VerQueryValue(block.data(), "\\VarFileInfo\\Translation", &value, &len));
    ASSERT_EQ(len, 4);
    uint16_t translation[2];
    std::memcpy(translation, value, 4);
    EXPECT_EQ(translation[0], 0x0409);
    EXPECT_EQ(translation[1], 0x04E4);
    EXPECT_FALSE(VerQueryValue(block.data(), "\\StringFileInfo\\04090000\\Comments", &value, &len));
    // The strings are filed under 04090000 although the translation entry says 0409 and 04E4, so a
    // key built from that entry finds nothing.
    EXPECT_FALSE(VerQueryValue(block.data(), "\\StringFileInfo\\040904E4\\FileDescription", &value, &len));
    EXPECT_FALSE(VerQueryValue(nullptr, "\\", &value, &len));
    // A cut copy stays inside what was copied.
    std::vector<uint8_t> part(80);
    // The root's header and fixed part end at 20 + 52 = 72, so they fit in 80 bytes. The
    // translation entry lies beyond the cut and must be reported as missing, not read from outside
    // the buffer.
    ASSERT_TRUE(GetFileVersionInfo(name, 0, 80, part.data()));
    EXPECT_TRUE(VerQueryValue(part.data(), "\\", &value, &len));
    EXPECT_FALSE(VerQueryValue(part.data(), "\\VarFileInfo\\Translation", &value, &len));
    CloseDriver(h, 0, 0);
    // Files without version information.
    EXPECT_EQ(GetFileVersionInfoSize(NODRIVER, nullptr), 0u);
    EXPECT_FALSE(GetFileVersionInfo(NODRIVER, 0, size, block.data()));
    EXPECT_EQ(GetFileVersionInfoSize("/nonexistent.drv", nullptr), 0u);
}

struct Received {
    HDRVR device;
    UINT msg;
    DWORD_PTR user, p1, p2;
};
// Global because the callback is a plain function and has no other place to leave what it
// received.
std::vector<Received> received;
void callback(HDRVR device, UINT msg, DWORD_PTR user, DWORD_PTR p1, DWORD_PTR p2) {
    received.push_back({device, msg, user, p1, p2});
}

TEST_F(Win16Driver, DriverCallbackReachesAFunctionWithItsValuesAndQueuesWindowAndTaskCallbacks) {
    received.clear();
    int data = 0;
    ASSERT_TRUE(DriverCallback(DWORD_PTR(&callback), DCB_FUNCTION, 0x55, MM_DRVM_DATA, DWORD_PTR(&data), 0xAABBCCDD,
                               DWORD_PTR(&received)));
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].device, 0x55);
    EXPECT_EQ(received[0].msg, UINT(MM_DRVM_DATA));
    EXPECT_EQ(received[0].user, DWORD_PTR(&data));
    EXPECT_EQ(received[0].p1, 0xAABBCCDDu);
    EXPECT_EQ(received[0].p2, DWORD_PTR(&received));

    // From inside a driver, as a stream's init parameters ask.
    HDRVR h = OpenDriver(TESTDRV, nullptr, 0);
    VIDEOHDR header{};
    // The device handle is wider than 16 bits on purpose: the callback must see its low word, so
    // 0x10077 arrives as 0x0077.
    VIDEO_STREAM_INIT_PARMS init{66666, DWORD_PTR(&callback), 0xC0FFEE, CALLBACK_FUNCTION, 0x10077};
    EXPECT_EQ(SendDriverMessage(h, kCallbackMsg, LPARAM(&init), LPARAM(&header)), TRUE);
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[1].device, 0x0077);
    EXPECT_EQ(received[1].user, 0xC0FFEEu);
    EXPECT_EQ(received[1].p1, DWORD_PTR(&header));
    EXPECT_EQ(received[1].p2, 0x1234u);
    // Discards the record of the open and the callback message, so the window's message is looked
    // for in an empty queue.
    calls();

    // A window callback is queued for the window; a task callback for the task.
    HWND w = CreateWindow("VcapFrame", "preview", WS_OVERLAPPEDWINDOW, 0, 0, 320, 240, 0, 0, 0, nullptr);
    ASSERT_NE(w, 0);
    // The same field that held a function's address now holds a window handle; dwFlags decides how
    // it is read.
    init.dwCallback = w;
    init.dwFlags = CALLBACK_WINDOW;
    EXPECT_EQ(SendDriverMessage(h, kCallbackMsg, LPARAM(&init), LPARAM(&header)), TRUE);
    MSG m;
    ASSERT_TRUE(PeekMessage(&m, w, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, UINT(MM_DRVM_DATA));
    // A queued callback carries the device in wParam and the first parameter in lParam.
    EXPECT_EQ(m.wParam, 0x0077);
    EXPECT_EQ(m.lParam, LPARAM(&header));
    EXPECT_TRUE(DriverCallback(GetCurrentTask(), DCB_TASK, 3, MM_DRVM_ERROR, 0, 5, 0));
    // The range names one message, so whatever else is waiting for the task is left alone.
    ASSERT_TRUE(PeekMessage(&m, 0, MM_DRVM_ERROR, MM_DRVM_ERROR, PM_REMOVE));
    EXPECT_EQ(m.lParam, 5);

    // No callback, or one that cannot be made.
    DestroyWindow(w);
    // Emptied here so that the last PeekMessage can show that none of the refused callbacks queued
    // anything.
    calls();
    EXPECT_FALSE(DriverCallback(w, DCB_WINDOW, 3, MM_DRVM_DATA, 0, 0, 0));
    EXPECT_FALSE(DriverCallback(0x3333, DCB_TASK, 3, MM_DRVM_DATA, 0, 0, 0));
    EXPECT_FALSE(DriverCallback(0, DCB_FUNCTION, 3, MM_DRVM_DATA, 0, 0, 0));
    EXPECT_FALSE(DriverCallback(DWORD_PTR(&callback), DCB_NULL, 3, MM_DRVM_DATA, 0, 0, 0));
    EXPECT_FALSE(DriverCallback(DWORD_PTR(&callback), 5, 3, MM_DRVM_DATA, 0, 0, 0));
    // Still the two entries from above: a valid function address is not called when the kind is
    // DCB_NULL or 5.
    EXPECT_EQ(received.size(), 2u);
    EXPECT_FALSE(PeekMessage(&m, 0, 0, 0, PM_REMOVE));
    CloseDriver(h, 0, 0);
}

} // namespace
