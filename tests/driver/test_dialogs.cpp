// The driver's dialogs driven as a user drives them, with the driver loaded as Windows loads it
// on an emulated PC with the capture card: what the controls show, what reaches the card's
// registers and SYSTEM.INI, and what OK and Cancel leave behind.
#include "tests/driver/driver_fixture.h"

#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "pc/host/screen.h"
#include "win16/dialog.h"
#include "win16/resource.h"

namespace {

namespace fs = std::filesystem;

// The templates as the driver's dialogs must carry them: class, id, text, place.
struct Control {
    // Compared with the kind that userReadAll reports, which tells a default push button from an
    // ordinary one: the setup dialog's OK is "defbutton", while the OK of the other two dialogs is
    // "button".
    const char* kind;   // as the dialog manager reports it
    int id;
    const char* text;
    int x, y, cx, cy;
};

// Rows stand in the order in which userReadAll gives the controls, because expectTemplate compares
// row i with control i. Ids could not serve as the key: -1 is shared by the labels and 108 by the
// two notes. The texts of 106 and 107 are empty here because those lines are filled when the
// dialog is shown.
const Control kSetup[] = {
    {"defbutton", 1, "OK", 196, 38, 45, 14},
    {"button", 2, "Cancel", 196, 56, 45, 14},
    {"text", -1, "&Interrupt Address:", 6, 42, 82, 12},
    {"text", -1, "Base &Memory Address:", 6, 60, 87, 12},
    {"text", -1, "&Port Base Address:", 6, 78, 92, 12},
    {"combo", 102, "", 98, 40, 85, 52},
    {"combo", 103, "", 98, 58, 85, 80},
    {"combo", 101, "", 98, 76, 85, 60},
    {"text", 106, "", 6, 8, 238, 8},
    {"text", 107, "", 6, 20, 238, 8},
    {"text", 108, "The Interrupt Address setting may not be shared with another device.", 4, 102, 238, 12},
    {"text", 108, "Make sure to configure any memory manager to exclude the selected Base Memory Address range.", 4,
     114, 238, 24},
};

// The size list is 202 and the format list is 201, so the ids do not rise with the order of the
// rows. The order must stay as the dialog reports it.
const Control kFormat[] = {
    {"text", -1, "Image &Dimensions:", 4, 4, 94, 54}, {"combo", 202, "", 12, 18, 80, 50},
    {"text", -1, "&Image Format:", 4, 32, 94, 8},     {"combo", 201, "", 12, 44, 80, 42},
    {"button", 1, "OK", 104, 10, 34, 14},             {"button", 2, "Cancel", 104, 28, 34, 14},
};

// Each picture value has a label, a bar and an edit box, and the box's id is the bar's id plus 10:
// hue is 310 and 320, vertical start 318 and 328. Number 312 is not used. From Green on, the label
// lies two units above its bar instead of two below; the places are compared exactly, so these
// offsets count.
const Control kSource[] = {
    {"group", 301, "Input Format", 7, 2, 74, 54},
    {"radio", 345, "&Composite", 12, 18, 54, 10},
    {"radio", 346, "&S-Video", 12, 30, 54, 10},
    {"button", 1, "OK", 88, 6, 38, 14},
    {"button", 2, "Cancel", 88, 24, 38, 14},
    {"button", 350, "&Default", 88, 42, 38, 14},
    {"text", -1, "&Hue:", 2, 64, 40, 10},        {"scrollbar", 310, "", 44, 62, 64, 12},  {"edit", 320, "", 112, 62, 14, 12},
    {"text", -1, "&Color:", 2, 80, 40, 10},      {"scrollbar", 311, "", 44, 78, 64, 12},  {"edit", 321, "", 112, 78, 14, 12},
    {"text", -1, "&Contrast:", 2, 96, 40, 10},   {"scrollbar", 313, "", 44, 94, 64, 12},  {"edit", 323, "", 112, 94, 14, 12},
    {"text", -1, "&Red:", 2, 112, 40, 10},       {"scrollbar", 314, "", 44, 110, 64, 12}, {"edit", 324, "", 112, 110, 14, 12},
    {"text", -1, "&Green:", 2, 124, 40, 10},     {"scrollbar", 315, "", 44, 126, 64, 12}, {"edit", 325, "", 112, 126, 14, 12},
    {"text", -1, "&Blue:", 2, 140, 40, 10},      {"scrollbar", 316, "", 44, 142, 64, 12}, {"edit", 326, "", 112, 142, 14, 12},
    {"text", -1, "&Horz Start:", 2, 156, 40, 10}, {"scrollbar", 317, "", 44, 158, 64, 12}, {"edit", 327, "", 112, 158, 14, 12},
    {"text", -1, "&Vert Start:", 2, 172, 40, 10}, {"scrollbar", 318, "", 44, 174, 64, 12}, {"edit", 328, "", 112, 174, 14, 12},
};

using driver_test::tempDir;

// The driver's fixture with SYSTEM.INI first, as most of these tests set it, and no dialog user
// left behind.
class DialogTest : public driver_test::DriverTest {
protected:
    // Hides the base start() to put SYSTEM.INI first and the machine options last. With no
    // arguments the driver runs on an empty SYSTEM.INI, so a test then sees the built-in defaults.
    void start(const std::string& systemIni = "", const char* driverFile = KINOVEX_DRV, const std::string& options = "") {
        DriverTest::start(options, systemIni, driverFile);
    }

    // A dialog user may hold references to a test's local variables, so it is taken away before
    // the base fixture takes down the rest, however the test ended.
    void TearDown() override {
        win16::setDialogUser(nullptr);
        DriverTest::TearDown();
    }

    // For opens that must succeed. Identifier 0 means a refused open; it is reported with the
    // driver's error number, but the test goes on with the 0.
    DWORD_PTR open(DWORD flags) {
        DWORD error = 0;
        DWORD_PTR id = DriverTest::open(flags, &error);
        EXPECT_NE(id, 0u) << "open " << flags << ": error " << error;
        return id;
    }

    // Runs a channel's dialog (or the setup dialog for id 1) with a user; the end code.
    LRESULT dialog(DWORD_PTR id, win16::DialogUser user) {
        // The checks of a test sit inside its user function. If the dialog were never shown they
        // would be skipped and the test would pass, so the flag proves that the function ran.
        bool ran = false;
        win16::setDialogUser([&](HWND h) {
            ran = true;
            user(h);
        });
        // The user runs before send() returns, so it may use the test's locals by reference.
        // Identifier 1 is the configuration instance and takes DRV_CONFIGURE; a channel takes
        // DVM_DIALOG with flags 0, which shows the dialog instead of asking whether there is one.
        LRESULT r = id == 1 ? send(1, DRV_CONFIGURE, 0, 0) : send(id, DVM_DIALOG, 0, 0);
        // The function set above refers to locals of this call, so it must not outlive it.
        win16::setDialogUser(nullptr);
        EXPECT_TRUE(ran) << "the dialog was shown";
        return r;
    }

    // A missing key reads as "(none)", which tells a key that was not written from one written
    // empty. The buffer cuts a value after 63 characters.
    std::string ini(const char* key) {
        char buf[64];
        GetPrivateProfileString("Kinovex.drv", key, "(none)", buf, sizeof buf, "system.ini");
        return buf;
    }

    // Uses EXPECT and not ASSERT because it returns a value, which ASSERT does not allow. For a
    // control that is not there the test fails and the caller gets a default state.
    static win16::ControlState read(HWND h, int id) {
        win16::ControlState s;
        EXPECT_TRUE(win16::userRead(h, id, s)) << id;
        return s;
    }
};

// Checks a shown dialog against one of the tables above. The count is asserted before the loop,
// since the loop indexes the controls by the table's length.
void expectTemplate(HWND h, const Control* want, size_t n, const char* caption) {
    EXPECT_EQ(win16::dialogCaption(h), caption);
    std::vector<win16::ControlState> got = win16::userReadAll(h);
    ASSERT_EQ(got.size(), n) << caption;
    for (size_t i = 0; i < n; ++i) {
        SCOPED_TRACE(std::string(caption) + " control " + std::to_string(i));
        EXPECT_EQ(got[i].kind, want[i].kind);
        EXPECT_EQ(got[i].id, want[i].id);
        // Lists and edit boxes show current settings, and 106 and 107 show version information.
        // None of that stands in the template, so the text of these controls is left to the other
        // tests.
        if (got[i].kind != "combo" && got[i].kind != "edit" && want[i].id != 106 && want[i].id != 107) {
            EXPECT_EQ(got[i].text, want[i].text);
        }
        EXPECT_EQ(got[i].x, want[i].x);
        EXPECT_EQ(got[i].y, want[i].y);
        EXPECT_EQ(got[i].cx, want[i].cx);
        EXPECT_EQ(got[i].cy, want[i].cy);
    }
}

TEST_F(DialogTest, TemplatesInTheDriversResources) {
    start();
    const MODULERESOURCES* res = Win16ModuleResources(hDriver);
    ASSERT_NE(res, nullptr);
    ASSERT_EQ(res->dialogCount, 3u);
    struct Dlg {
        UINT id;
        // The setup template's style lacks the bit 0x10000000 that the other two have; the styles
        // are compared whole, so this difference is kept.
        DWORD style;
        int x, y, cx, cy;
    } const dlgs[] = {{100, 0x80C800C0, 10, 22, 248, 138}, {200, 0x90C800C0, 26, 38, 144, 62}, {300, 0x90C800C0, 56, 18, 130, 190}};
    for (const Dlg& d : dlgs) {
        const DIALOGRESOURCE* t = Win16FindDialog(hDriver, MAKEINTRESOURCE(d.id));
        ASSERT_NE(t, nullptr) << d.id;
        EXPECT_EQ(t->style, d.style);
        EXPECT_EQ(t->x, d.x);
        EXPECT_EQ(t->y, d.y);
        EXPECT_EQ(t->cx, d.cx);
        EXPECT_EQ(t->cy, d.cy);
        EXPECT_STREQ(t->faceName, "MS Sans Serif");
        EXPECT_EQ(t->pointSize, 8);
        for (UINT i = 0; i < t->controlCount; ++i) {
            // The low four bits of the style give the kind of combo box. A drop-down list takes no
            // typed text, so a setting can only be chosen from its entries.
            if (std::strcmp(t->controls[i].className, WC_COMBOBOX) == 0) {
                EXPECT_EQ(t->controls[i].style & 0xF, 0x3u) << "drop-down list";
            }
        }
    }
    // As the dialogs show them.
    EXPECT_EQ(dialog(1, [](HWND h) { expectTemplate(h, kSetup, std::size(kSetup), "Video Capture Device Setup"); }), 0);
    // These users look and press nothing. The channel dialogs then end with 2, the value of
    // IDCANCEL, and the setup dialog above with 0, the value of DRVCNF_CANCEL.
    DWORD_PTR in = open(VIDEO_IN);
    EXPECT_EQ(dialog(in, [](HWND h) { expectTemplate(h, kFormat, std::size(kFormat), "Video Format"); }), 2);
    DWORD_PTR ext = open(VIDEO_EXTERNALIN);
    EXPECT_EQ(dialog(ext, [](HWND h) { expectTemplate(h, kSource, std::size(kSource), "Video Source"); }), 2);
}

TEST_F(DialogTest, SetupShowsTheVersionAndFillsTheLists) {
    // The three settings all differ from the defaults 10, C800 and 250, so the texts below can
    // only come from SYSTEM.INI.
    start("[Kinovex.drv]\nInterrupt=11\nMemoryBase=D000\nPortBase=260\n");
    LRESULT r = dialog(1, [&](HWND h) {
        EXPECT_EQ(read(h, 107).text, "Version:  1.0.0.0");
        EXPECT_EQ(read(h, 106).text, "Zenvale Kinovex Driver");
        win16::ControlState irq = read(h, 102), mem = read(h, 103), port = read(h, 101);
        EXPECT_EQ(irq.entries, (std::vector<std::string>{"10", "11", "12", "15"}));
        EXPECT_EQ(irq.text, "11");
        // One entry for each 4K step from C000 to EF00: the segments rise by 100 hex, which is
        // 4096 bytes, and (EF00 - C000) / 100 hex is 2F, or 47, so there are 48. Asserted because
        // front() and back() need a list that is not empty.
        ASSERT_EQ(mem.entries.size(), 48u);
        EXPECT_EQ(mem.entries.front(), "C000 to C0FF (4K)");
        EXPECT_EQ(mem.entries.back(), "EF00 to EFFF (4K)");
        EXPECT_EQ(mem.text, "D000 to D0FF (4K)");
        EXPECT_EQ(port.entries.size(), 6u);
        EXPECT_EQ(port.text, "260 to 263");
        ASSERT_TRUE(win16::writeDialogPng(h, VCR_BINARY_DIR "/dialog_setup.png"));
        EXPECT_TRUE(win16::userPress(h, IDCANCEL));
    });
    EXPECT_EQ(r, DRVCNF_CANCEL);
    EXPECT_EQ(ini("Interrupt"), "11") << "Cancel writes nothing";
}

TEST_F(DialogTest, SetupWithoutVersionInformationStillFillsTheLists) {
    // This driver file has the same dialogs but no version block. The lists must be filled even
    // though the version lookup gives nothing, so a failed lookup may not end the dialog's set-up
    // early.
    start("", KINOVEX_NOVERSION_DRV);
    dialog(1, [&](HWND h) {
        EXPECT_EQ(read(h, 106).text, "");
        EXPECT_EQ(read(h, 107).text, "");
        EXPECT_EQ(read(h, 102).entries.size(), 4u);
        EXPECT_EQ(read(h, 103).entries.size(), 48u);
        EXPECT_EQ(read(h, 101).entries.size(), 6u);
        EXPECT_EQ(read(h, 103).text, "C800 to C8FF (4K)") << "the default memory segment";
    });
}

TEST_F(DialogTest, SetupWithAnInterruptOffTheListShowsAndWritesTheFirst) {
    // 9 is not among the entries 10, 11, 12 and 15. EMMExclude already covers the default segment
    // C800, so OK has nothing to change there and the result depends on the interrupt alone.
    start("[Kinovex.drv]\nInterrupt=9\n[386Enh]\nEMMExclude=C800-C8FF\n");
    LRESULT r = dialog(1, [&](HWND h) {
        EXPECT_EQ(read(h, 102).text, "10");
        EXPECT_EQ(read(h, 102).selection, 0);
        EXPECT_TRUE(win16::userPress(h, IDOK));
    });
    // OK also ends with 0 when no restart is needed, the same value that Cancel gives. What tells
    // them apart is SYSTEM.INI, where OK has replaced the 9 by the 10 that was shown.
    EXPECT_EQ(r, 0) << "nothing that needs a restart changed";
    EXPECT_EQ(ini("Interrupt"), "10");
    // Neither key was in SYSTEM.INI before: OK writes out the defaults that the lists showed along
    // with the interrupt.
    EXPECT_EQ(ini("MemoryBase"), "C800");
    EXPECT_EQ(ini("PortBase"), "250");
}

TEST_F(DialogTest, SetupNewMemorySegmentMovesEMMExcludeAndTellsTheSwitches) {
    // No MemoryBase is given, so the dialog starts at the default C800, and the exclusion matches
    // it. Picking D000 then makes both of them change.
    start("[386Enh]\nEMMExclude=C800-C8FF\n");
    LRESULT r = dialog(1, [&](HWND h) {
        EXPECT_TRUE(win16::userPick(h, 103, "D000 to D0FF (4K)"));
        EXPECT_TRUE(win16::userPress(h, IDOK));
    });
    EXPECT_EQ(r, DRVCNF_RESTART) << "Windows must be restarted";
    EXPECT_EQ(ini("MemoryBase"), "D000");
    char buf[32];
    GetPrivateProfileString("386Enh", "EMMExclude", "", buf, sizeof buf, "system.ini");
    EXPECT_STREQ(buf, "D000-D0FF");
    const auto& boxes = win16::messageBoxes();
    // The order counts: first the notice about EMMExclude, then the switch positions that belong
    // to the new segment. Asserted because both boxes are indexed below.
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_NE(boxes[0].text.find("Modification of EMMExclude"), std::string::npos);
    EXPECT_NE(boxes[1].text.find("1:ON 2:ON 3:ON 4:ON 5:OFF 6:ON"), std::string::npos) << boxes[1].text;
    EXPECT_EQ(boxes[1].caption, "Zenvale Kinovex");
}

TEST_F(DialogTest, FormatDialogSetsTheCaptureFormatAndTheSettings) {
    start();
    DWORD_PTR in = open(VIDEO_IN);
    LRESULT r = dialog(in, [&](HWND h) {
        // With no settings the dialog starts from the format the driver comes up with, 160 x 120
        // in 8 bits.
        EXPECT_EQ(read(h, 202).text, "160 x 120");
        EXPECT_EQ(read(h, 201).text, "256 color (palettized)");
        EXPECT_EQ(read(h, 202).entries, (std::vector<std::string>{" 80 x  60", "160 x 120", "320 x 240", "640 x 480"}));
        EXPECT_EQ(read(h, 201).entries, (std::vector<std::string>{"256 color (palettized)", "32,768 color (RGB)",
                                                                  "16.8 million color (RGB)"}));
        ASSERT_TRUE(win16::userPick(h, 202, "640 x 480"));
        ASSERT_TRUE(win16::userPick(h, 201, "16.8 million color (RGB)"));
        ASSERT_TRUE(win16::writeDialogPng(h, VCR_BINARY_DIR "/dialog_format.png"));
        ASSERT_TRUE(win16::userPress(h, IDOK));
    });
    EXPECT_EQ(r, IDOK);
    // The format is read back through the channel, to show that OK changed what the driver
    // captures and not just the settings.
    BITMAPINFOHEADER bmi{};
    VIDEO_CONFIGURE_PARMS parms{nullptr, &bmi, sizeof bmi, nullptr, 0};
    ASSERT_EQ(send(in, DVM_FORMAT, VIDEO_CONFIGURE_GET, reinterpret_cast<LPARAM>(&parms)), DV_ERR_OK);
    EXPECT_EQ(bmi.biWidth, 640);
    EXPECT_EQ(bmi.biHeight, 480);
    EXPECT_EQ(bmi.biBitCount, 24);
    // A row takes 640 * 3 = 1920 bytes, already a multiple of 4, so the size holds no padding.
    EXPECT_EQ(bmi.biSizeImage, 640u * 480u * 3u);
    // SizeGran is the width divided by 80, so 640 gives 8. VideoFormat is the place of the chosen
    // entry in its list counted from 0, so the third one gives 2.
    EXPECT_EQ(ini("SizeGran"), "8");
    EXPECT_EQ(ini("VideoFormat"), "2");
    // Cancel changes nothing.
    r = dialog(in, [&](HWND h) {
        ASSERT_TRUE(win16::userPick(h, 202, "80 x 60"));
        ASSERT_TRUE(win16::userPress(h, IDCANCEL));
    });
    EXPECT_EQ(r, IDCANCEL);
    EXPECT_EQ(ini("SizeGran"), "8");
}

TEST_F(DialogTest, SourceHueBarWritesTheCardAtOnceAndCancelRestoresIt) {
    start("[Kinovex.drv]\nHue=20\n");
    DWORD_PTR ext = open(VIDEO_EXTERNALIN);
    // The card's register holds four times the setting, 20 * 4 = 80. The same factor explains the
    // 160, 164 and 132 below.
    ASSERT_EQ(card().reg(0x26), 80) << "the setting reached the card at bring-up";
    LRESULT r = dialog(ext, [&](HWND h) {
        EXPECT_EQ(read(h, 310).pos, 20);
        EXPECT_EQ(read(h, 320).text, "20");
        EXPECT_EQ(read(h, 310).max, 63);
        // The bars for the picture values run from 0, but a start position may not be 0, so its
        // bar begins at 1.
        EXPECT_EQ(read(h, 317).min, 1);
        ASSERT_TRUE(win16::userDrag(h, 310, 40));
        EXPECT_EQ(card().reg(0x26), 160) << "written at once, times 4";
        EXPECT_EQ(read(h, 320).text, "40");
        ASSERT_TRUE(win16::userScroll(h, 310, SB_LINEDOWN));
        // One line is one step on the bar: 40 becomes 41, and 41 * 4 = 164.
        EXPECT_EQ(card().reg(0x26), 164);
        ASSERT_TRUE(win16::userDrag(h, 317, 50));
        EXPECT_EQ(card().reg(0x20), 50) << "horizontal start as it is";
        ASSERT_TRUE(win16::writeDialogPng(h, VCR_BINARY_DIR "/dialog_source.png"));
        ASSERT_TRUE(win16::userPress(h, IDCANCEL));
    });
    EXPECT_EQ(r, IDCANCEL);
    EXPECT_EQ(card().reg(0x26), 80);
    // 48 is the default horizontal start, as SYSTEM.INI names none. Cancel thus puts back values
    // that came from a setting and values that came from a default.
    EXPECT_EQ(card().reg(0x20), 48);
    EXPECT_EQ(ini("Hue"), "20");
    // OK keeps what the bar set and writes it to SYSTEM.INI.
    r = dialog(ext, [&](HWND h) {
        // The second dialog runs on the same channel, so it also shows that a cancelled dialog
        // leaves the channel fit for another one.
        ASSERT_TRUE(win16::userDrag(h, 310, 33));
        ASSERT_TRUE(win16::userPress(h, IDOK));
    });
    EXPECT_EQ(r, IDOK);
    EXPECT_EQ(card().reg(0x26), 132);
    EXPECT_EQ(ini("Hue"), "33");
}

// The picture an application captures while the source dialog is open follows the hue bar: at
// the bar's left end the hue is turned half way round, and each colour becomes its opposite of
// the same brightness (each component twice the luminance less itself).
TEST_F(DialogTest, SourceHueBarChangesThePictureAtOnce) {
    // A still picture of one orange red (200, 60, 40), so that only the dialog changes what is
    // captured. Its luminance is 99.6: the opposite is (0, 139, 159), a blue green.
    fs::path source = tempDir("still");
    pc::Picture still;
    still.resize(640, 480);
    // Red is in bits 16 to 23, green in 8 to 15 and blue in 0 to 7.
    for (uint32_t& p : still.pixels) p = 200u << 16 | 60u << 8 | 40u;
    ASSERT_TRUE(pc::writePng((source / "still.png").string(), still));
    // The picture is written before the start because the emulated card is given its folder as the
    // capture source.
    start("", KINOVEX_DRV, "capture.source=png:" + source.string());
    DWORD_PTR in = open(VIDEO_IN), ext = open(VIDEO_EXTERNALIN);
    BITMAPINFOHEADER bmi{};
    bmi.biSize = 40;
    bmi.biWidth = 160;
    bmi.biHeight = 120;
    bmi.biPlanes = 1;
    // 16 bits let the test read colours straight from the frame, with no palette between the card
    // and the comparison.
    bmi.biBitCount = 16;
    VIDEO_CONFIGURE_PARMS parms{nullptr, &bmi, sizeof bmi, nullptr, 0};
    ASSERT_EQ(send(in, DVM_FORMAT, VIDEO_CONFIGURE_SET, reinterpret_cast<LPARAM>(&parms)), DV_ERR_OK);
    auto frame = [&] {
        // A row is 160 * 2 = 320 bytes, a multiple of 4, so the buffer needs no padding and the
        // loop below can walk through it as one run of pixels.
        std::vector<uint8_t> pixels(160 * 120 * 2);
        VIDEOHDR hdr{};
        hdr.lpData = pixels.data();
        hdr.dwBufferLength = DWORD(pixels.size());
        EXPECT_EQ(send(in, DVM_FRAME, reinterpret_cast<LPARAM>(&hdr)), DV_ERR_OK);
        return pixels;
    };
    std::vector<uint8_t> before, turned, back;
    dialog(ext, [&](HWND h) {
        // Frames are captured on the VIDEO_IN channel while the dialog of the other channel is
        // still open, so the driver must answer DVM_FRAME from within the dialog.
        before = frame();
        ASSERT_TRUE(win16::userDrag(h, 310, 0));
        turned = frame();
        ASSERT_TRUE(win16::userPress(h, IDCANCEL));
    });
    back = frame();
    // Every pixel in RGB 5-5-5: (25, 7, 5) before, (0, 17, 19) turned.
    auto colours = [](const std::vector<uint8_t>& pixels) {
        std::set<uint16_t> seen;
        // Pixels are stored low byte first. The source is one flat colour, so a correct frame
        // leaves a single value in the set, and a stray pixel would add another.
        for (size_t i = 0; i + 1 < pixels.size(); i += 2) seen.insert(uint16_t(pixels[i] | pixels[i + 1] << 8));
        return seen;
    };
    // The card keeps the top five bits of a component: 200 >> 3 = 25, 60 >> 3 = 7 and 40 >> 3 = 5.
    // In the same way 139 and 159 become 17 and 19.
    EXPECT_EQ(colours(before), std::set<uint16_t>{25 << 10 | 7 << 5 | 5});
    EXPECT_EQ(colours(turned), std::set<uint16_t>{0 << 10 | 17 << 5 | 19}) << "the hue bar turned the colours";
    EXPECT_EQ(before, back) << "Cancel put the hue back";
}

TEST_F(DialogTest, SourcePagesClampAtTheEndsAndTypedValuesAreClamped) {
    // Both values lie within one page of an end of the bar, 60 near 63 and 3 near 0, so that a
    // page step would overshoot and has to be clamped.
    start("[Kinovex.drv]\nContrast=60\nRed=3\n");
    DWORD_PTR ext = open(VIDEO_EXTERNALIN);
    dialog(ext, [&](HWND h) {
        ASSERT_TRUE(win16::userScroll(h, 313, SB_PAGEDOWN));
        EXPECT_EQ(read(h, 313).pos, 63);
        EXPECT_EQ(read(h, 323).text, "63");
        // The register gets the clamped value, 63 * 4 = 252, which still fits its eight bits.
        EXPECT_EQ(card().reg(0x2A), 252);
        ASSERT_TRUE(win16::userScroll(h, 314, SB_PAGEUP));
        EXPECT_EQ(read(h, 314).pos, 0);
        EXPECT_EQ(read(h, 324).text, "0");
        EXPECT_EQ(card().reg(0x27), 0);
        // A typed value acts as the bar does: clamped, shown on the bar, written to the card.
        ASSERT_TRUE(win16::userType(h, 324, "80"));
        EXPECT_EQ(read(h, 324).text, "63");
        EXPECT_EQ(read(h, 314).pos, 63);
        EXPECT_EQ(card().reg(0x27), 252);
        // What is not a number is refused: the row keeps its value.
        ASSERT_TRUE(win16::userType(h, 324, "abc"));
        EXPECT_EQ(read(h, 324).text, "63");
        EXPECT_EQ(read(h, 314).pos, 63);
        EXPECT_EQ(card().reg(0x27), 252);
        // The vertical start takes 1 to 63.
        ASSERT_TRUE(win16::userType(h, 328, "0"));
        EXPECT_EQ(read(h, 328).text, "1");
        ASSERT_TRUE(win16::userType(h, 328, "abc"));
        EXPECT_EQ(read(h, 328).text, "1");
        ASSERT_TRUE(win16::userPress(h, IDOK));
    });
    // SYSTEM.INI gets the clamped numbers, not the typed 80 and 0.
    EXPECT_EQ(ini("Red"), "63");
    EXPECT_EQ(ini("Contrast"), "63");
    EXPECT_EQ(ini("VertStart"), "1");
}

// A value typed and confirmed with Enter, the box never left: what SYSTEM.INI gets, the card
// has.
TEST_F(DialogTest, SourceValueTypedAndEnteredReachesTheCard) {
    start("[Kinovex.drv]\nRed=10\n");
    DWORD_PTR ext = open(VIDEO_EXTERNALIN);
    ASSERT_EQ(card().reg(0x27), 40);
    LRESULT r = dialog(ext, [&](HWND h) {
        ASSERT_TRUE(win16::userFocus(h, 324));
        // Four of each key empty the box wherever the caret stands, since a value has at most two
        // digits.
        for (int i = 0; i < 4; ++i) win16::userKey(h, "Backspace");
        for (int i = 0; i < 4; ++i) win16::userKey(h, "Del");
        ASSERT_TRUE(win16::userKey(h, "4"));
        ASSERT_TRUE(win16::userKey(h, "0"));
        EXPECT_EQ(read(h, 324).text, "40");
        // The focus is still in the edit box, so closing has to take over the typed text by
        // itself; no move to another control does it first.
        ASSERT_TRUE(win16::userKey(h, "Enter"));
    });
    EXPECT_EQ(r, IDOK);
    EXPECT_EQ(ini("Red"), "40");
    EXPECT_EQ(card().reg(0x27), 160);
}

TEST_F(DialogTest, SourceInputFollowsTheRadioButtonsAndCancelPutsItBack) {
    start();
    DWORD_PTR ext = open(VIDEO_EXTERNALIN);
    // Bit 0 of this register chooses the input: 0 is composite, 1 is S-Video.
    ASSERT_EQ(card().reg(0x2E) & 1, 0);
    LRESULT r = dialog(ext, [&](HWND h) {
        EXPECT_EQ(read(h, 345).checked, 1);
        EXPECT_TRUE(read(h, 346).enabled);
        ASSERT_TRUE(win16::userPress(h, 346));
        EXPECT_EQ(card().reg(0x2E) & 1, 1) << "the card switches at once";
        EXPECT_EQ(read(h, 346).checked, 1);
        EXPECT_EQ(read(h, 345).checked, 0);
        ASSERT_TRUE(win16::userPress(h, IDCANCEL));
    });
    EXPECT_EQ(r, IDCANCEL);
    EXPECT_EQ(card().reg(0x2E) & 1, 0);
    // Default: the card's own values, composite, starts 48 and 18.
    dialog(ext, [&](HWND h) {
        // The input, the hue and the vertical start are moved off their defaults first, so that
        // the Default button has something to undo.
        ASSERT_TRUE(win16::userPress(h, 346));
        ASSERT_TRUE(win16::userDrag(h, 310, 5));
        ASSERT_TRUE(win16::userDrag(h, 318, 30));
        ASSERT_TRUE(win16::userPress(h, 350));
        EXPECT_EQ(read(h, 345).checked, 1);
        EXPECT_EQ(card().reg(0x2E) & 1, 0);
        // On the bar's scale the register value 80h is 128 / 4 = 32, which is also what SYSTEM.INI
        // gets below.
        EXPECT_EQ(read(h, 310).pos, 0x80 / 4) << "the card's own hue";
        EXPECT_EQ(card().reg(0x26), 0x80);
        EXPECT_EQ(read(h, 327).text, "48");
        EXPECT_EQ(read(h, 328).text, "18");
        ASSERT_TRUE(win16::userPress(h, IDOK));
    });
    EXPECT_EQ(ini("VideoCable"), "0");
    EXPECT_EQ(ini("Hue"), "32");
}

TEST_F(DialogTest, DialogQueryAndChannelsWithoutDialogs) {
    start();
    DWORD_PTR in = open(VIDEO_IN), ext = open(VIDEO_EXTERNALIN), out = open(VIDEO_OUT);
    bool shown = false;
    // Set directly and not through dialog(), which would report a failure when no dialog appears.
    win16::setDialogUser([&](HWND) { shown = true; });
    EXPECT_EQ(send(out, DVM_DIALOG, 0, VIDEO_DLG_QUERY), DV_ERR_NOTSUPPORTED);
    EXPECT_EQ(send(out, DVM_DIALOG, 0, 0), DV_ERR_NOTSUPPORTED);
    EXPECT_EQ(send(in, DVM_DIALOG, 0, VIDEO_DLG_QUERY), 0);
    EXPECT_EQ(send(ext, DVM_DIALOG, 0, VIDEO_DLG_QUERY), 0);
    EXPECT_FALSE(shown) << "a query shows nothing";
    win16::setDialogUser(nullptr);
    // Windows ending closes the dialogs with their codes.
    EXPECT_EQ(dialog(in, [](HWND h) { win16::userEndSession(h); }), 2);
    // A session that ends counts as Cancel: 2 for the channel dialogs, 0 for setup.
    EXPECT_EQ(dialog(ext, [](HWND h) { win16::userEndSession(h); }), 2);
    EXPECT_EQ(dialog(1, [](HWND h) { win16::userEndSession(h); }), 0);
}

} // namespace
