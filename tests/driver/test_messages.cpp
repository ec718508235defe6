// The driver's message tables: the driver messages, the opening and closing of channels, the
// channel messages on each type of channel, formats, palettes and the stream messages' errors.
#include "tests/driver/driver_fixture.h"

using namespace driver_test;

namespace {

// The order is relied on below: ids[2] is the VIDEO_IN channel, and the four results of a case in
// the table of channel messages follow it.
constexpr DWORD kTypes[] = {VIDEO_EXTERNALIN, VIDEO_EXTERNALOUT, VIDEO_IN, VIDEO_OUT};

TEST_F(DriverTest, DriverMessagesAndTheConfigurationInstance) {
    // The port is the default, so it changes nothing for the card. Both sections are there for the
    // end of the test, where one must go and the other stay.
    start("", "[Kinovex.drv]\nPortBase=250\n[386Enh]\nEMMExclude=C800-C8FF\n");
    struct Case {
        UINT msg;
        LRESULT result;
    };
    // Sent with identifier 0, before there is an instance, and with 1, the configuration instance.
    // Both must be answered alike.
    for (Case c : {Case{DRV_LOAD, 1}, {DRV_ENABLE, 1}, {DRV_DISABLE, 1}, {DRV_FREE, 1}, {DRV_QUERYCONFIGURE, 1},
                   {DRV_INSTALL, 1}}) {
        SCOPED_TRACE(c.msg);
        EXPECT_EQ(send(0, c.msg), c.result);
        EXPECT_EQ(send(1, c.msg), c.result);
    }
    // DRV_OPEN without parameters is the configuration instance; closing it changes nothing.
    EXPECT_EQ(send(0, DRV_OPEN, 0, 0), 1);
    EXPECT_EQ(send(1, DRV_CLOSE), 1);
    EXPECT_EQ(send(0, DRV_CLOSE), 1);
    // Another type of device is not ours.
    VIDEO_OPEN_PARMS other{sizeof other, mmioFOURCC('v', 'i', 'd', 'c'), 0, 0, VIDEO_IN, 0xDEAD};
    // The driver returns 0 and leaves dwError as it was. The mark 0xDEAD shows that it did not
    // write an error into a request meant for another type of device.
    EXPECT_EQ(send(0, DRV_OPEN, 0, ptr(&other)), 0);
    EXPECT_EQ(other.dwError, 0xDEADu);

    DWORD version = 0;
    // The parameter is left at null here, which is refused before anything is written through it.
    EXPECT_EQ(send(1, DVM_GETVIDEOAPIVER, 0), DV_ERR_PARAM1);
    EXPECT_EQ(send(1, DVM_GETVIDEOAPIVER, ptr(&version)), DV_ERR_OK);
    EXPECT_EQ(version, 2u);
    // Unknown messages to the configuration instance are left to the system.
    EXPECT_EQ(send(1, DRV_EXITSESSION), DefDriverProc(1, 0, DRV_EXITSESSION, 0, 0));
    // A channel message means nothing to the configuration instance and is answered with 0, not
    // with one of the channels' errors.
    EXPECT_EQ(send(1, DVM_FORMAT), 0);

    // DRV_REMOVE deletes the driver's section and nothing else.
    EXPECT_EQ(send(1, DRV_REMOVE), 1);
    char text[32];
    // The call returns the length of what it copied. 4 is the length of the default "none", so the
    // key is really gone and not just empty.
    EXPECT_EQ(GetPrivateProfileString("Kinovex.drv", "PortBase", "none", text, sizeof text, "system.ini"), 4);
    EXPECT_STREQ(text, "none");
    GetPrivateProfileString("386Enh", "EMMExclude", "", text, sizeof text, "system.ini");
    EXPECT_STREQ(text, "C800-C8FF");
}

TEST_F(DriverTest, ChannelsOpenOncePerTypeAndCloseBackToTheStart) {
    start();
    DWORD error = 0;
    // A first open that is refused leaves no handler behind.
    EXPECT_EQ(open(3, &error), 0u);
    // Flags 3 has two type bits set and is refused with the same error as a type that is already
    // open. It comes first so that no earlier open could have installed the handler.
    EXPECT_EQ(error, DWORD(DV_ERR_ALLOCATED));
    EXPECT_EQ(pc::inp(0xA1) & 0x04, 0x04);
    // Bit 0 of card register 01h lets the card interrupt.
    EXPECT_EQ(card().reg(0x01) & 1, 0);
    DWORD_PTR ids[4];
    for (int i = 0; i < 4; ++i) {
        // The extra flag 0x100 lies outside the four type bits and must not hinder the open.
        ids[i] = open(kTypes[i] | 0x100, &error);
        // 0 is a refused open and 1 is the configuration instance, so a channel's identifier has
        // to be above 1.
        EXPECT_GT(ids[i], 1u);
        EXPECT_EQ(error, DWORD(DV_ERR_OK));
    }
    // A second channel of a type already open, and types that are not one bit.
    for (DWORD flags : {DWORD(VIDEO_IN), DWORD(VIDEO_EXTERNALIN), DWORD(3), DWORD(0), DWORD(0x0C), DWORD(0x0F)}) {
        // The first two ask for types that are open by now. The others have two, none, two and
        // four type bits set.
        SCOPED_TRACE(flags);
        EXPECT_EQ(open(flags, &error), 0u);
        EXPECT_EQ(error, DWORD(DV_ERR_ALLOCATED));
    }
    // The first VIDEO_IN channel stays usable.
    EXPECT_EQ(getFormat(ids[2]).biWidth, 160);
    // The card interrupts on its line while channels are open.
    uint8_t vector = 0x68 + 10;
    EXPECT_EQ(pc::inp(0xA1) & 0x04, 0);
    EXPECT_NE(pc::getvect(vector), pc::FarPtr());
    // Closing follows the order of opening. The handler serves all the channels together and may
    // go only with the last one.
    for (DWORD_PTR id : ids) EXPECT_EQ(send(id, DRV_CLOSE), 1);
    // The last close masks the line, puts the vector back and turns the card's interrupt off.
    EXPECT_EQ(pc::inp(0xA1) & 0x04, 0x04);
    EXPECT_EQ(card().reg(0x01) & 1, 0);
    // A closed channel's identifier names nothing any more.
    BITMAPINFOHEADER h{};
    // The identifier is not taken for another channel: the request is refused as unsupported,
    // while a second DRV_CLOSE still answers 1.
    EXPECT_EQ(configure(ids[2], DVM_FORMAT, VIDEO_CONFIGURE_GET, nullptr, &h, sizeof h), DV_ERR_NOTSUPPORTED);
    EXPECT_EQ(send(ids[2], DRV_CLOSE), 1);
    // Every type opens again, bringing the card up anew.
    DWORD_PTR again = open(VIDEO_IN, &error);
    // A new open after the last close has to install the handler and set up the card once more, so
    // closing may leave nothing that blocks it.
    EXPECT_GT(again, 1u);
    EXPECT_EQ(send(again, DRV_CLOSE), 1);
}

TEST_F(DriverTest, InterruptLinesOnEitherController) {
    struct Case {
        int line;
        uint8_t vector;
        uint16_t maskPort;
    };
    for (Case c : {Case{10, 0x72, 0xA1}, Case{15, 0x77, 0xA1}, Case{5, 0x0D, 0x21}}) {
        SCOPED_TRACE(c.line);
        std::string l = std::to_string(c.line);
        // The emulated card and the driver's setting must name the same line, or the open would
        // fail with an interrupt conflict.
        start("capture=250," + l + ",C800", "[Kinovex.drv]\nInterrupt=" + l + "\n");
        auto bit = uint8_t(1 << (c.line & 7));
        // The line is masked beforehand so that both changes can be seen: the open has to clear
        // the bit and the close has to set it again.
        pc::outp(c.maskPort, uint8_t(pc::inp(c.maskPort) | bit));
        // Kept so that the close can be checked to put back the very vector that was there.
        pc::FarPtr before = pc::getvect(c.vector);
        DWORD_PTR id = open(VIDEO_IN);
        ASSERT_GT(id, 1u);
        EXPECT_NE(pc::getvect(c.vector), before);
        EXPECT_EQ(pc::inp(c.maskPort) & bit, 0);
        // Frames arrive: the handler ends its interrupt at the right controllers.
        std::vector<uint8_t> frame(19200);
        VIDEOHDR h{};
        h.lpData = frame.data();
        h.dwBufferLength = 19200;
        // A controller that is not told that an interrupt has ended holds back the next one, so a
        // single frame would not show a missing end of interrupt. Lines on the second controller
        // need it at both.
        for (int i = 0; i < 3; ++i) EXPECT_EQ(send(id, DVM_FRAME, ptr(&h)), DV_ERR_OK);
        send(id, DRV_CLOSE);
        EXPECT_EQ(pc::getvect(c.vector), before);
        EXPECT_EQ(pc::inp(c.maskPort) & bit, bit);
        // Taken down by hand so that the next round can start a machine with another line. The
        // test framework calls TearDown once more after the last round, so a second call must do
        // no harm.
        TearDown();
    }
}

TEST_F(DriverTest, NoPictureInTimeIsAnInterruptConflict) {
    start();
    DWORD_PTR id = open(VIDEO_IN);
    ASSERT_GT(id, 1u);
    // The line is masked behind the driver's back: no interrupt reaches it any more.
    pc::outp(0xA1, uint8_t(pc::inp(0xA1) | 0x04));
    std::vector<uint8_t> frame(19200);
    VIDEOHDR h{};
    h.lpData = frame.data();
    h.dwBufferLength = 19200;
    // The clock of the emulated machine, not of the host, so the length of the wait can be checked
    // closely; the tolerance is two per cent.
    uint64_t t0 = pc::machine().sched.now();
    EXPECT_EQ(send(id, DVM_FRAME, ptr(&h)), DV_ERR_INT_CONFLICT);
    // It waited about a second of machine time: long enough for a picture of sixteen slices.
    EXPECT_NEAR(double(pc::machine().sched.now() - t0), 1e9, 2e7);
    // The refused frame must not claim any bytes: an application would take a count here for a
    // picture.
    EXPECT_EQ(h.dwBytesUsed, 0u) << "nothing was captured";
}

// Requests the card cannot serve are refused with their error, never answered with a success,
// and leave the driver as it was.
TEST_F(DriverTest, RefusedRequests) {
    // A case tests either the open or the format. When openError is not DV_ERR_OK, width and
    // height are not used.
    struct Case {
        const char* what;
        const char* systemIni;
        DWORD openError;         // the open's error; DV_ERR_OK when the open succeeds
        int width, height;       // a format then asked for
        const char* errorText;   // in the text of the error returned
    };
    // Some sizes have a width the card captures but the wrong height, such as 320 x 200 and 640 x
    // 240, so a check of the width alone would not do. In the last case both settings are wrong,
    // and the memory conflict is the one reported.
    const Case cases[] = {
        {"200 x 150", "", DV_ERR_OK, 200, 150, "80 x 60, 160 x 120, 320 x 240 and 640 x 480"},
        {"240 x 180", "", DV_ERR_OK, 240, 180, "80 x 60, 160 x 120, 320 x 240 and 640 x 480"},
        {"320 x 200", "", DV_ERR_OK, 320, 200, "80 x 60, 160 x 120, 320 x 240 and 640 x 480"},
        {"640 x 240", "", DV_ERR_OK, 640, 240, "80 x 60, 160 x 120, 320 x 240 and 640 x 480"},
        {"8000 x 6000", "", DV_ERR_OK, 8000, 6000, "80 x 60, 160 x 120, 320 x 240 and 640 x 480"},
        {"a wrong MemoryBase", "[Kinovex.drv]\nMemoryBase=D000\n", DV_ERR_MEM_CONFLICT, 0, 0, "Base Memory Address"},
        {"a MemoryBase on the video window", "[Kinovex.drv]\nMemoryBase=A000\n", DV_ERR_MEM_CONFLICT, 0, 0,
         "Base Memory Address"},
        {"a wrong Interrupt", "[Kinovex.drv]\nInterrupt=11\n", DV_ERR_INT_CONFLICT, 0, 0, "Interrupt Address"},
        {"a wrong Interrupt and MemoryBase", "[Kinovex.drv]\nInterrupt=12\nMemoryBase=E000\n", DV_ERR_MEM_CONFLICT,
         0, 0, "Base Memory Address"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        start("", c.systemIni);
        // The mark shows that the open writes its error in both outcomes, also when it is
        // DV_ERR_OK.
        DWORD error = 0xDEAD;
        DWORD_PTR in = open(VIDEO_IN, &error);
        EXPECT_EQ(error, c.openError);
        DWORD result = c.openError;
        if (c.openError != DV_ERR_OK) {
            EXPECT_EQ(in, 0u);
            // No handler was left behind: the lines stay masked, the card does not interrupt.
            EXPECT_EQ(pc::inp(0xA1) & 0x1C, 0x1C);
            EXPECT_EQ(card().reg(0x01) & 1, 0);
            // The text comes from a channel that did open.
            in = open(VIDEO_EXTERNALIN, &error);
            EXPECT_EQ(in, 0u) << "every open fails alike";
            // An error's text is asked for through a channel, and with these settings none opens.
            // The driver is started again with its defaults, which match the card, to give the
            // text for the error kept in result.
            start();
            in = open(VIDEO_IN);
            ASSERT_GT(in, 1u);
        } else {
            ASSERT_GT(in, 1u);
            // 16 bits are a depth the card supports, so it is the size alone that is refused.
            result = DWORD(setFormat(in, c.width, c.height, 16));
            EXPECT_EQ(result, DWORD(DV_ERR_BADFORMAT));
            BITMAPINFOHEADER now = getFormat(in);
            EXPECT_EQ(now.biWidth, 160) << "the format stays";
            EXPECT_EQ(now.biHeight, 120);
            // The driver captures on, in the format it had.
            std::vector<uint8_t> frame(19200);
            // A buffer of 19200 bytes is 160 * 120 at 8 bits. Had the refused 16-bit format been
            // taken over even in part, this frame would need more room and fail.
            VIDEOHDR h{};
            h.lpData = frame.data();
            h.dwBufferLength = 19200;
            EXPECT_EQ(send(in, DVM_FRAME, ptr(&h)), DV_ERR_OK);
            EXPECT_EQ(h.dwBytesUsed, 19200u);
        }
        char text[256] = "";
        VIDEO_GETERRORTEXT_PARMS parms{result, text, sizeof text};
        EXPECT_EQ(send(in, DVM_GETERRORTEXT, ptr(&parms)), DV_ERR_OK);
        // Only a part of the text is searched for: the name of the setting to correct, or the
        // sizes to choose from.
        EXPECT_NE(std::string(text).find(c.errorText), std::string::npos) << text;
        send(in, DRV_CLOSE);
        TearDown();
    }
}

// Each error number has a text of its own, or none; no error reads as one of the driver's
// messages.
TEST_F(DriverTest, ErrorTexts) {
    start();
    DWORD_PTR in = open(VIDEO_IN);
    ASSERT_GT(in, 1u);
    struct Case {
        DWORD error;
        const char* words;   // in the text; null: no text
    };
    // The table also holds numbers for which the driver has no text. For those it must refuse the
    // request and not hand out an empty or unrelated string.
    const Case cases[] = {
        {DV_ERR_OK, nullptr},
        {DV_ERR_NONSPECIFIC, "present state"},
        {DV_ERR_BADFORMAT, "cannot capture this image format"},
        {DV_ERR_STILLPLAYING, nullptr},
        {DV_ERR_UNPREPARED, "not been prepared"},
        {DV_ERR_BADINSTALL, nullptr},
        {DV_ERR_CREATEPALETTE, "palette"},
        {DV_ERR_SIZEFIELD, "too small"},
        {DV_ERR_PARAM1, "first parameter"},
        {DV_ERR_PARAM2, "second parameter"},
        {DV_ERR_FLAGS, "flags"},
        {DV_ERR_13, nullptr},
        {DV_ERR_NOTSUPPORTED, "does not support"},
        {DV_ERR_NOMEM, "memory"},
        {DV_ERR_ALLOCATED, "already open"},
        {DV_ERR_NO_BUFFERS, "no video buffer"},
        {DV_ERR_MEM_CONFLICT, "Base Memory Address"},
        {DV_ERR_IO_CONFLICT, "Port Base Address"},
        {DV_ERR_DMA_CONFLICT, nullptr},
        {DV_ERR_INT_CONFLICT, "Interrupt Address"},
        {DV_ERR_PROTECT_ONLY, nullptr},
        {32, nullptr},
        {33, nullptr},
        {34, nullptr},
        {0x10010, nullptr},
    };
    // The driver's own messages, which no error text may be.
    const char* messages[] = {"configuration or hardware problem", "do not match those on the card",
                              "Multiple EMMExcludes", "previously set to exclude", "Modification of EMMExclude",
                              "excludes another region", "Zenvale Kinovex", "DIP switch", "ON", "OFF"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        char text[300];
        // If the driver answered DV_ERR_OK without writing, this content would stay and the search
        // for the expected words would fail.
        std::strcpy(text, "untouched");
        VIDEO_GETERRORTEXT_PARMS parms{c.error, text, sizeof text};
        LRESULT r = send(in, DVM_GETERRORTEXT, ptr(&parms));
        if (!c.words) {
            // The error number is in the request's record, the first parameter, so an unknown
            // number is reported as a wrong first parameter.
            EXPECT_EQ(r, DV_ERR_PARAM1);
            continue;
        }
        ASSERT_EQ(r, DV_ERR_OK);
        std::string t = text;
        EXPECT_NE(t.find(c.words), std::string::npos) << t;
        for (const char* m : messages) EXPECT_NE(t, m);
        // Searching inside the text is kept to messages longer than three letters. "ON" and "OFF"
        // are so short that they could be part of a longer word; they are compared with the whole
        // text above.
        for (const char* m : messages)
            if (std::strlen(m) > 3) {
                EXPECT_EQ(t.find(m), std::string::npos) << t;
            }
    }
    // A short buffer gets the text's beginning.
    char text[8];
    // The size counts the closing zero: with 5 bytes the text is cut to the four letters "This".
    VIDEO_GETERRORTEXT_PARMS parms{DV_ERR_ALLOCATED, text, 5};
    EXPECT_EQ(send(in, DVM_GETERRORTEXT, ptr(&parms)), DV_ERR_OK);
    EXPECT_STREQ(text, "This");
    EXPECT_EQ(send(in, DVM_GETERRORTEXT, 0), DV_ERR_PARAM1);
}

TEST_F(DriverTest, UnloadingWithAChannelOpenTakesTheHandlerAway) {
    start();
    uint8_t vector = 0x68 + 10;
    // Taken before the open, so that it is the vector the system had without the driver.
    pc::FarPtr before = pc::getvect(vector);
    ASSERT_GT(open(VIDEO_IN), 1u);
    FreeLibrary(hDriver);
    // The handle names nothing after FreeLibrary, so the fixture must not go on using it.
    hDriver = 0;
    // Nobody closed the channel, so it is the unloading itself that has to put the vector back and
    // mask the line. A vector still pointing into the module would be called at the card's next
    // interrupt.
    EXPECT_EQ(pc::getvect(vector), before);
    EXPECT_EQ(pc::inp(0xA1) & 0x04, 0x04);
    // The machine runs on without calling into the unloaded module.
    capture_test::waitUntil(pc::machine().sched.now() + 200'000'000);
}

TEST_F(DriverTest, CardMissingAtTheConfiguredPortFailsTheOpenWith25) {
    struct Case {
        const char* options;
        const char* systemIni;
    };
    // Three ways to miss the card: none is fitted, the setting names another port, or the setting
    // has a "0x" prefix. The last fails although the card is at 250, so the value has to be
    // written as bare hex digits.
    for (Case c : {Case{"capture=none", ""}, Case{"", "[Kinovex.drv]\nPortBase=260\n"},
                   Case{"", "[Kinovex.drv]\nPortBase=0x250\n"}}) {
        SCOPED_TRACE(std::string(c.options) + c.systemIni);
        start(c.options, c.systemIni);
        DWORD error = 0;
        EXPECT_EQ(open(VIDEO_IN, &error), 0u);
        EXPECT_EQ(error, DWORD(DV_ERR_IO_CONFLICT));
        // No handler was left behind.
        EXPECT_EQ(pc::inp(0xA1) & 0x04, 0x04);
        // Each round needs its own machine options and SYSTEM.INI, so the machine is taken down
        // before the next start.
        TearDown();
    }
}

TEST_F(DriverTest, ChannelMessagesByChannelType) {
    start();
    DWORD_PTR ids[4];
    // Opened in the order of kTypes, so that ids[i] and result[i] speak of the same type.
    for (int i = 0; i < 4; ++i) ids[i] = open(kTypes[i]);
    struct Case {
        UINT msg;
        // The second parameter, whose sense depends on the message: flags for configuration and
        // dialog requests, a size in bytes for the stream position.
        LPARAM p2;
        LRESULT result[4];   // EXTERNALIN, EXTERNALOUT, IN, OUT
    };
    // The first parameter is 0 throughout, which shows the order of the driver's checks. DVM_FRAME
    // gives DV_ERR_PARAM1 on VIDEO_IN alone; the other types refuse the message before they look
    // at the pointer. For the stream position, size 12 is refused as unsupported, while size 8
    // gets as far as the null pointer.
    const Case cases[] = {
        {DVM_CONFIGURESTORAGE, VIDEO_CONFIGURE_SET, {DV_ERR_OK, DV_ERR_OK, DV_ERR_OK, DV_ERR_OK}},
        {DVM_CONFIGURESTORAGE, VIDEO_CONFIGURE_GET, {DV_ERR_OK, DV_ERR_OK, DV_ERR_OK, DV_ERR_OK}},
        {DVM_CONFIGURESTORAGE, 0, {DV_ERR_FLAGS, DV_ERR_FLAGS, DV_ERR_FLAGS, DV_ERR_FLAGS}},
        {DVM_CONFIGURESTORAGE, VIDEO_CONFIGURE_QUERY, {DV_ERR_FLAGS, DV_ERR_FLAGS, DV_ERR_FLAGS, DV_ERR_FLAGS}},
        {DVM_UPDATE, 0, {DV_ERR_NOTSUPPORTED, DV_ERR_NOTSUPPORTED, DV_ERR_NOTSUPPORTED, DV_ERR_NOTSUPPORTED}},
        {DVM_FRAME, 0, {DV_ERR_NOTSUPPORTED, DV_ERR_NOTSUPPORTED, DV_ERR_PARAM1, DV_ERR_NOTSUPPORTED}},
        {DVM_FORMAT, 0, {DV_ERR_NOTSUPPORTED, DV_ERR_NOTSUPPORTED, DV_ERR_NOTSUPPORTED, DV_ERR_NOTSUPPORTED}},   // flags 0 on VIDEO_IN: no such request
        {DVM_PALETTE, 0, {DV_ERR_NOTSUPPORTED, DV_ERR_NOTSUPPORTED, DV_ERR_NOTSUPPORTED, DV_ERR_NOTSUPPORTED}},
        {DVM_DIALOG, VIDEO_DLG_QUERY, {DV_ERR_OK, DV_ERR_NOTSUPPORTED, DV_ERR_OK, DV_ERR_NOTSUPPORTED}},
        {DVM_STREAM_INIT, 0, {DV_ERR_OK, DV_ERR_NOTSUPPORTED, DV_ERR_PARAM1, DV_ERR_PARAM1}},
        {DVM_STREAM_FINI, 0, {DV_ERR_OK, DV_ERR_NOTSUPPORTED, DV_ERR_NONSPECIFIC, DV_ERR_NONSPECIFIC}},
        {DVM_STREAM_ADDBUFFER, 0, {DV_ERR_NOTSUPPORTED, DV_ERR_NOTSUPPORTED, DV_ERR_NONSPECIFIC, DV_ERR_NONSPECIFIC}},
        {DVM_STREAM_PREPAREHEADER, 0, {DV_ERR_NOTSUPPORTED, DV_ERR_NOTSUPPORTED, DV_ERR_NOTSUPPORTED, DV_ERR_NOTSUPPORTED}},
        {DVM_STREAM_UNPREPAREHEADER, 0, {DV_ERR_NOTSUPPORTED, DV_ERR_NOTSUPPORTED, DV_ERR_NOTSUPPORTED, DV_ERR_NOTSUPPORTED}},
        {DVM_STREAM_MSG_START + 10, 0, {DV_ERR_NOTSUPPORTED, DV_ERR_NOTSUPPORTED, DV_ERR_NOTSUPPORTED, DV_ERR_NOTSUPPORTED}},
        {DVM_STREAM_MSG_END, 0, {DV_ERR_NOTSUPPORTED, DV_ERR_NOTSUPPORTED, DV_ERR_NOTSUPPORTED, DV_ERR_NOTSUPPORTED}},
        {DVM_STREAM_START, 0, {DV_ERR_NOTSUPPORTED, DV_ERR_NOTSUPPORTED, DV_ERR_OK, DV_ERR_OK}},
        {DVM_STREAM_STOP, 0, {DV_ERR_NOTSUPPORTED, DV_ERR_NOTSUPPORTED, DV_ERR_OK, DV_ERR_OK}},
        {DVM_STREAM_RESET, 0, {DV_ERR_NOTSUPPORTED, DV_ERR_NOTSUPPORTED, DV_ERR_OK, DV_ERR_OK}},
        {DVM_STREAM_GETERROR, 0, {DV_ERR_NOTSUPPORTED, DV_ERR_NOTSUPPORTED, DV_ERR_OK, DV_ERR_OK}},
        {DVM_STREAM_GETPOSITION, 8, {DV_ERR_NOTSUPPORTED, DV_ERR_NOTSUPPORTED, DV_ERR_PARAM1, DV_ERR_PARAM1}},
        {DVM_STREAM_GETPOSITION, 12, {DV_ERR_NOTSUPPORTED, DV_ERR_NOTSUPPORTED, DV_ERR_NOTSUPPORTED, DV_ERR_NOTSUPPORTED}},
        {0x4200, 0, {DV_ERR_NOTSUPPORTED, DV_ERR_NOTSUPPORTED, DV_ERR_NOTSUPPORTED, DV_ERR_NOTSUPPORTED}},
        {DRV_EXITSESSION, 0, {DV_ERR_NOTSUPPORTED, DV_ERR_NOTSUPPORTED, DV_ERR_NOTSUPPORTED, DV_ERR_NOTSUPPORTED}},
    };
    for (const Case& c : cases)
        for (int i = 0; i < 4; ++i) {
            SCOPED_TRACE("message " + std::to_string(c.msg) + " flags " + std::to_string(c.p2) + " type " +
                         std::to_string(kTypes[i]));
            // The messages go to the same four channels in the order of the table. DVM_STREAM_FINI
            // comes after a DVM_STREAM_INIT that VIDEO_IN and VIDEO_OUT refused, so there is no
            // stream to end and it gives DV_ERR_NONSPECIFIC.
            EXPECT_EQ(send(ids[i], c.msg, 0, c.p2), c.result[i]);
        }

    // Capabilities.
    for (int i = 0; i < 4; ++i) {
        CHANNEL_CAPS caps;
        // The fill makes a field that the driver leaves unwritten show up as a wrong value and not
        // by chance as 0.
        std::memset(&caps, 0xCC, sizeof caps);
        LRESULT r = send(ids[i], DVM_GET_CHANNEL_CAPS, ptr(&caps));
        if (kTypes[i] == VIDEO_EXTERNALOUT || kTypes[i] == VIDEO_OUT) {
            EXPECT_EQ(r, DV_ERR_NOTSUPPORTED);
            continue;
        }
        EXPECT_EQ(r, DV_ERR_OK);
        // Scaling is reported for the external input alone; VIDEO_IN must give flags of exactly 0.
        EXPECT_EQ(caps.dwFlags, kTypes[i] == VIDEO_EXTERNALIN ? DWORD(VCAPS_CAN_SCALE) : 0u);
        DWORD want[8] = {4, 2, 16, 16, 4, 2, 16, 16};
        // Compares eight DWORDs in one go, starting at dwSrcRectXMod, and so relies on the members
        // lying one after another from there. The same four values appear twice.
        EXPECT_EQ(std::memcmp(&caps.dwSrcRectXMod, want, sizeof want), 0);
    }

    // Error texts on every type of channel.
    for (DWORD_PTR id : ids) {
        char text[200] = "";
        VIDEO_GETERRORTEXT_PARMS parms{DV_ERR_IO_CONFLICT, text, sizeof text};
        EXPECT_EQ(send(id, DVM_GETERRORTEXT, ptr(&parms)), DV_ERR_OK);
        EXPECT_NE(std::string(text).find("Port Base Address"), std::string::npos) << text;
        // The same record is used again with a number that has no text, so both outcomes are
        // checked on each type.
        parms = {DV_ERR_13, text, sizeof text};
        EXPECT_EQ(send(id, DVM_GETERRORTEXT, ptr(&parms)), DV_ERR_PARAM1) << "no error 16";
    }
    for (DWORD_PTR id : ids) send(id, DRV_CLOSE);
}

TEST_F(DriverTest, SourceAndDestinationRectangles) {
    start();
    DWORD_PTR ext = open(VIDEO_EXTERNALIN), in = open(VIDEO_IN), out = open(VIDEO_OUT);
    struct Case {
        const char* what;
        // A pointer, so that the loop below can tell by its address which channel a case means.
        DWORD_PTR* id;
        UINT msg;
        DWORD flags;
        RECT rect;
        LRESULT result;
        RECT after;   // what a GET CURRENT of the same rectangle gives afterwards
    };
    // The cases build on one another: a rectangle stored by one is what the later ones must still
    // find. After 33 x 7 is stored, the refused requests that follow still expect {0, 0, 33, 7}. A
    // destination away from the corner 0,0 is refused, while a source may lie elsewhere as long as
    // it keeps the capture size: {8, 4, 168, 124} is 160 x 120.
    const Case cases[] = {
        {"destination starts empty", &ext, DVM_DST_RECT, 0x2010, {}, DV_ERR_OK, {0, 0, 0, 0}},
        {"maximum", &ext, DVM_DST_RECT, 0x2080, {}, DV_ERR_OK, {0, 0, 0, 0}},
        {"left 10 refused", &ext, DVM_DST_RECT, 0x1000, {10, 0, 320, 240}, DV_ERR_NOTSUPPORTED, {0, 0, 0, 0}},
        {"top 1 refused", &ext, DVM_DST_RECT, 0x1010, {0, 1, 320, 240}, DV_ERR_NOTSUPPORTED, {0, 0, 0, 0}},
        {"destination stored", &ext, DVM_DST_RECT, 0x1010, {0, 0, 320, 240}, DV_ERR_OK, {0, 0, 320, 240}},
        {"destination by SET alone", &ext, DVM_DST_RECT, 0x1000, {0, 0, 33, 7}, DV_ERR_OK, {0, 0, 33, 7}},
        {"source on the external channel", &ext, DVM_SRC_RECT, 0x2010, {}, DV_ERR_NOTSUPPORTED, {0, 0, 33, 7}},
        {"high-word flag", &ext, DVM_DST_RECT, 0x10000 | 0x2010, {}, DV_ERR_NOTSUPPORTED, {0, 0, 33, 7}},
        {"other flags", &ext, DVM_DST_RECT, 0x2000, {}, DV_ERR_NOTSUPPORTED, {0, 0, 33, 7}},
        {"source from the bring-up: the capture size", &in, DVM_SRC_RECT, 0x2010, {}, DV_ERR_OK, {0, 0, 160, 120}},
        {"source as GET gave it", &in, DVM_SRC_RECT, 0x1000, {0, 0, 160, 120}, DV_ERR_OK, {0, 0, 160, 120}},
        {"destination on VIDEO_IN", &in, DVM_DST_RECT, 0x2010, {}, DV_ERR_NOTSUPPORTED, {0, 0, 160, 120}},
        {"source not the capture size", &in, DVM_SRC_RECT, 0x1000, {0, 0, 320, 240}, DV_ERR_NOTSUPPORTED, {0, 0, 160, 120}},
        {"source of the capture size", &in, DVM_SRC_RECT, 0x1010, {8, 4, 168, 124}, DV_ERR_OK, {8, 4, 168, 124}},
        {"source maximum", &in, DVM_SRC_RECT, 0x2080, {}, DV_ERR_OK, {8, 4, 168, 124}},
        {"rectangles on VIDEO_OUT", &out, DVM_SRC_RECT, 0x2010, {}, DV_ERR_NOTSUPPORTED, {8, 4, 168, 124}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A copy, because a GET writes into the rectangle and the table is constant.
        RECT r = c.rect;
        EXPECT_EQ(send(*c.id, c.msg, ptr(&r), LPARAM(c.flags)), c.result);
        // The maximum is the whole 640 x 480 picture, whatever rectangle is stored at the time.
        if (c.flags == 0x2080) {
            EXPECT_EQ(r.left, 0);
            EXPECT_EQ(r.top, 0);
            EXPECT_EQ(r.right, 640);
            EXPECT_EQ(r.bottom, 480);
        }
        // VIDEO_OUT has no rectangles of its own to read, so after its refused request the one of
        // VIDEO_IN is read, to show that it was left alone.
        DWORD_PTR id = c.id == &out ? in : *c.id;
        UINT msg = id == ext ? DVM_DST_RECT : DVM_SRC_RECT;
        // Starts at -1 so that a GET that succeeds without writing is noticed, even where zeros
        // are expected.
        RECT now{-1, -1, -1, -1};
        ASSERT_EQ(send(id, msg, ptr(&now), 0x2010), DV_ERR_OK);
        EXPECT_EQ(now.left, c.after.left);
        EXPECT_EQ(now.top, c.after.top);
        EXPECT_EQ(now.right, c.after.right);
        EXPECT_EQ(now.bottom, c.after.bottom);
    }
    EXPECT_EQ(send(ext, DVM_DST_RECT, 0, 0x2010), DV_ERR_PARAM1);
    // A change of format keeps the source rectangle's place and gives it the new size, so that
    // what GET gives SET takes.
    ASSERT_EQ(setFormat(in, 320, 240, 16), DV_ERR_OK);
    RECT now{};
    ASSERT_EQ(send(in, DVM_SRC_RECT, ptr(&now), 0x2010), DV_ERR_OK);
    EXPECT_EQ(now.left, 8);
    EXPECT_EQ(now.top, 4);
    // The place 8, 4 stays and the new size is added to it: 8 + 320 = 328 and 4 + 240 = 244.
    EXPECT_EQ(now.right, 328);
    EXPECT_EQ(now.bottom, 244);
    EXPECT_EQ(send(in, DVM_SRC_RECT, ptr(&now), 0x1000), DV_ERR_OK);
}

TEST_F(DriverTest, FormatRequestsByFlags) {
    start();
    DWORD_PTR in = open(VIDEO_IN);
    ASSERT_GT(in, 1u);
    BITMAPINFOHEADER h{};
    DWORD ret = 0;
    struct Case {
        DWORD flags;
        LRESULT format, palette, rgb555;
        // 0 means that the returned size is not checked for this case.
        DWORD formatReturn, paletteReturn;   // what QUERYSIZE writes
    };
    // The palette's size is 4 bytes of header and 64 entries of 4 bytes, 65 * 4 = 260. The RGB555
    // request can be set but not read, so of these flags it accepts just 0x9000, the query about a
    // SET. Flags with a bit in the high word are refused even when the low word alone would be
    // accepted.
    const Case cases[] = {
        {0x0001, DV_ERR_OK, DV_ERR_OK, DV_ERR_NOTSUPPORTED, 40, 65 * 4},
        {0x2001, DV_ERR_OK, DV_ERR_OK, DV_ERR_NOTSUPPORTED, 40, 65 * 4},
        {0x9000, DV_ERR_OK, DV_ERR_OK, DV_ERR_OK, 0, 0},
        {0xA000, DV_ERR_OK, DV_ERR_OK, DV_ERR_NOTSUPPORTED, 0, 0},
        {0x0010, DV_ERR_NOTSUPPORTED, DV_ERR_NOTSUPPORTED, DV_ERR_NOTSUPPORTED, 0, 0},
        {0x2080, DV_ERR_NOTSUPPORTED, DV_ERR_NOTSUPPORTED, DV_ERR_NOTSUPPORTED, 0, 0},
        {0x4000, DV_ERR_NOTSUPPORTED, DV_ERR_NOTSUPPORTED, DV_ERR_NOTSUPPORTED, 0, 0},
        {0x12001, DV_ERR_NOTSUPPORTED, DV_ERR_NOTSUPPORTED, DV_ERR_NOTSUPPORTED, 0, 0},
        // a 40-byte buffer: the format fits, 64 entries do not
        {0x2000, DV_ERR_OK, DV_ERR_SIZEFIELD, DV_ERR_NOTSUPPORTED, 0, 0},
        {0x2010, DV_ERR_OK, DV_ERR_SIZEFIELD, DV_ERR_NOTSUPPORTED, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        ret = 0;
        // 40 bytes hold exactly one format header, which is what lets GET succeed for the format
        // and fail for the palette. The buffer needs no content, as none of the cases carries out
        // a SET.
        uint8_t buffer[40];
        EXPECT_EQ(configure(in, DVM_FORMAT, c.flags, &ret, buffer, sizeof buffer), c.format);
        if (c.formatReturn) {
            EXPECT_EQ(ret, c.formatReturn);
        }
        ret = 0;
        EXPECT_EQ(configure(in, DVM_PALETTE, c.flags, &ret, buffer, sizeof buffer), c.palette);
        if (c.paletteReturn) {
            EXPECT_EQ(ret, c.paletteReturn);
        }
        EXPECT_EQ(configure(in, DVM_PALETTERGB555, c.flags, &ret, buffer, sizeof buffer), c.rgb555);
    }
    // Null pointers where data is read or written.
    EXPECT_EQ(configure(in, DVM_FORMAT, 0x0001, nullptr, nullptr, 0), DV_ERR_PARAM1);
    // The size of 40 is right in this request and the next, so it is the null data pointer that is
    // refused. The last request has no parameter record at all and gets the same error.
    EXPECT_EQ(configure(in, DVM_FORMAT, 0x2000, nullptr, nullptr, 40), DV_ERR_PARAM1);
    EXPECT_EQ(configure(in, DVM_FORMAT, 0x1000, nullptr, nullptr, 40), DV_ERR_PARAM1);
    EXPECT_EQ(send(in, DVM_FORMAT, 0x2000, 0), DV_ERR_PARAM1);

    // GET with a short buffer; the default format after the bring-up.
    EXPECT_EQ(configure(in, DVM_FORMAT, 0x2000, nullptr, &h, 30), DV_ERR_SIZEFIELD);
    // A header that was too short for the buffer must not have disturbed the format, which is
    // still the one from the bring-up. 160 * 120 at one byte a pixel gives the 19200.
    h = getFormat(in);
    EXPECT_EQ(h.biSize, 40u);
    EXPECT_EQ(h.biWidth, 160);
    EXPECT_EQ(h.biHeight, 120);
    EXPECT_EQ(h.biPlanes, 1);
    EXPECT_EQ(h.biBitCount, 8);
    EXPECT_EQ(h.biCompression, 0u);
    EXPECT_EQ(h.biSizeImage, 19200u);
}

TEST_F(DriverTest, SettingFormats) {
    start();
    DWORD_PTR in = open(VIDEO_IN);
    ASSERT_GT(in, 1u);
    struct Case {
        const char* what;
        int32_t width, height;
        uint16_t bits, planes;
        // Two sizes that can disagree: size is the length given with the request and headerSize
        // goes into biSize. A short length gives DV_ERR_SIZEFIELD, a wrong biSize gives
        // DV_ERR_PARAM2.
        uint32_t compression, size, headerSize;
        LRESULT result;
        uint32_t image;   // the image size after a success
        uint8_t lineStep;   // register 1Ch of the size class: 84h 80, 82h 160, 04h 320, 08h 640
        uint8_t vertStart = 0;  // register 16h after a whole picture: for the next one's first slice
    };
    // The overflowing case multiplies to 3 * 2^60 bytes, whose low 32 bits are 0, so a product
    // worked out in 32 bits would look harmless. The height 70000 would become 4464 if cut to 16
    // bits. Both have to be refused on the full values.
    const Case cases[] = {
        {"320x240x16", 320, 240, 16, 1, 0, 40, 40, DV_ERR_OK, 153600, 0x04, 18 + 3},
        {"640x480x24", 640, 480, 24, 1, 0, 40, 40, DV_ERR_OK, 921600, 0x08, 18 + 7},
        {"80x60x8", 80, 60, 8, 1, 0, 40, 40, DV_ERR_OK, 4800, 0x84, 18},
        {"160x120x24", 160, 120, 24, 1, 0, 40, 40, DV_ERR_OK, 57600, 0x82, 18},
        {"200 wide: not a size of the card", 200, 150, 16, 1, 0, 40, 40, DV_ERR_BADFORMAT, 0, 0},
        {"240 wide: not a size of the card", 240, 180, 8, 1, 0, 40, 40, DV_ERR_BADFORMAT, 0, 0},
        {"90 x 30: not a size of the card", 90, 30, 24, 1, 0, 40, 40, DV_ERR_BADFORMAT, 0, 0},
        {"160 x 100: not the card's height", 160, 100, 16, 1, 0, 40, 40, DV_ERR_BADFORMAT, 0, 0},
        {"size 39", 320, 240, 16, 1, 0, 39, 40, DV_ERR_SIZEFIELD, 0, 0},
        {"header size 12", 320, 240, 16, 1, 0, 40, 12, DV_ERR_PARAM2, 0, 0},
        {"32 bits", 320, 240, 32, 1, 0, 40, 40, DV_ERR_BADFORMAT, 0, 0},
        {"compression 1", 320, 240, 8, 1, 1, 40, 40, DV_ERR_BADFORMAT, 0, 0},
        {"two planes", 320, 240, 16, 2, 0, 40, 40, DV_ERR_BADFORMAT, 0, 0},
        {"height 0", 320, 0, 16, 1, 0, 40, 40, DV_ERR_BADFORMAT, 0, 0},
        {"height -240", 320, -240, 16, 1, 0, 40, 40, DV_ERR_BADFORMAT, 0, 0},
        {"width 0", 0, 240, 16, 1, 0, 40, 40, DV_ERR_BADFORMAT, 0, 0},
        {"width -320", -320, 240, 16, 1, 0, 40, 40, DV_ERR_BADFORMAT, 0, 0},
        {"overflowing size", 0x40000000, 0x40000000, 24, 1, 0, 40, 40, DV_ERR_BADFORMAT, 0, 0},
        {"height beyond 16 bits", 320, 70000, 24, 1, 0, 40, 40, DV_ERR_BADFORMAT, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each round starts again from 160 x 120 in 8 bits. Otherwise a refused case could not be
        // told from one that took over the format of an earlier success.
        ASSERT_EQ(setFormat(in, 160, 120, 8), DV_ERR_OK);
        BITMAPINFOHEADER h{};
        h.biSize = c.headerSize;
        h.biWidth = c.width;
        h.biHeight = c.height;
        h.biPlanes = c.planes;
        h.biBitCount = c.bits;
        h.biCompression = c.compression;
        // A value that the driver would not fill in by itself. Together with biSizeImage, left at
        // 0, it shows in the comparison below that GET returns the header as given and works
        // nothing out anew.
        h.biXPelsPerMeter = 1234;
        EXPECT_EQ(configure(in, DVM_FORMAT, 0x1010, nullptr, &h, c.size), c.result);
        BITMAPINFOHEADER now = getFormat(in);
        if (c.result != DV_ERR_OK) {
            // A refused header leaves the format as it was.
            EXPECT_EQ(now.biWidth, 160);
            // The depth is checked as well as the width, so that a header taken over in part is
            // noticed.
            EXPECT_EQ(now.biBitCount, 8);
            continue;
        }
        // The header is taken as it came, sizes and all.
        EXPECT_EQ(std::memcmp(&now, &h, 40), 0);
        DWORD ret = 0;
        EXPECT_EQ(configure(in, DVM_FORMAT, 0x0001, &ret, nullptr, 0), DV_ERR_OK);
        // A frame needs a buffer of the image size.
        std::vector<uint8_t> buffer(c.image);
        VIDEOHDR hdr{};
        hdr.lpData = buffer.data();
        // One byte too few. The driver must measure the buffer against the real image size, since
        // the stored header says 0 in biSizeImage.
        hdr.dwBufferLength = c.image - 1;
        EXPECT_EQ(send(in, DVM_FRAME, ptr(&hdr)), DV_ERR_SIZEFIELD);
        // Read after the refused frame and before a good one, so the size class does not wait for
        // a picture that succeeds.
        EXPECT_EQ(card().reg(0x1C), c.lineStep);
        hdr.dwBufferLength = c.image;
        EXPECT_EQ(send(in, DVM_FRAME, ptr(&hdr)), DV_ERR_OK);
        // Read once a whole picture is done. The value is the default start of 18, plus 3 for 320
        // x 240 and plus 7 for 640 x 480.
        EXPECT_EQ(card().reg(0x16), c.vertStart);
    }
}

TEST_F(DriverTest, BringUpWritesTheSettingsToTheCard) {
    struct Reg {
        uint8_t index, value;
    };
    struct Case {
        const char* ini;
        std::vector<Reg> regs;
        int width, bits;
    };
    // In the first case the picture values reach the card times 4, so hue 10 gives 40, while the
    // horizontal start is written as it is. SizeGran 4 stands for a width of 320, for which the
    // vertical start is 20 + 3. The second case shows the defaults, with 160 x 120 in 8 bits.
    const Case cases[] = {
        {"[Kinovex.drv]\nHue=10\nColor=11\nContrast=12\nRed=13\nGreen=14\nBlue=15\nVideoCable=1\n"
         "HorzStart=40\nVertStart=20\nSizeGran=4\nVideoFormat=1\n",
         {{0x26, 40}, {0x2C, 44}, {0x2A, 48}, {0x27, 52}, {0x28, 56}, {0x29, 60}, {0x2E, 0x03}, {0x20, 40},
          {0x16, 20 + 3}, {0x1C, 0x04}, {0x22, 0x40}, {0x23, 0x01}},
         320, 16},
        // Without settings: the card's own picture values (80h, on the 0-63 scale 32) and bytes.
        {"",
         {{0x26, 0x80}, {0x27, 0x80}, {0x2A, 0x80}, {0x2B, 0x40}, {0x2C, 0x80}, {0x2D, 0x58}, {0x2E, 0x02},
          {0x20, 48}, {0x16, 18}, {0x14, 0x01}, {0x10, 0x02}, {0x01, 0x01}, {0x1C, 0x82}},
         160, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ini);
        start("", c.ini);
        DWORD_PTR in = open(VIDEO_IN);
        ASSERT_GT(in, 1u);
        // The registers are read right after the open: the settings must be on the card before a
        // format is set or a frame is asked for.
        for (Reg r : c.regs) EXPECT_EQ(card().reg(r.index), r.value) << std::hex << int(r.index);
        BITMAPINFOHEADER h = getFormat(in);
        EXPECT_EQ(h.biWidth, c.width);
        EXPECT_EQ(h.biBitCount, c.bits);
        TearDown();
    }
}

TEST_F(DriverTest, PaletteAndTable) {
    // The source is the fixture's picture, whose pixels expectedPixel can work out; the comparison
    // at the end of the test needs that.
    start("capture.source=" + fixtureSource());
    DWORD_PTR in = open(VIDEO_IN);
    ASSERT_GT(in, 1u);
    // The default palette: 64 greys from 0 to 255.
    std::vector<uint8_t> buffer(4 + 256 * 4);
    auto* pal = reinterpret_cast<LOGPALETTE*>(buffer.data());
    // One byte less than the 260 that the header and 64 entries take.
    EXPECT_EQ(configure(in, DVM_PALETTE, 0x2000, nullptr, pal, 64 * 4 + 3), DV_ERR_SIZEFIELD);
    ASSERT_EQ(configure(in, DVM_PALETTE, 0x2000, nullptr, pal, 65 * 4), DV_ERR_OK);
    EXPECT_EQ(pal->palVersion, 0x300);
    ASSERT_EQ(pal->palNumEntries, 64);
    for (int i = 0; i < 64; ++i) {
        const PALETTEENTRY& e = pal->palPalEntry[i];
        // Whole-number steps that reach both ends: entry 0 gives 0, entry 32 gives 129 and entry
        // 63 gives 255.
        EXPECT_EQ(e.peRed, i * 255 / 63);
        EXPECT_EQ(e.peGreen, e.peRed);
        EXPECT_EQ(e.peBlue, e.peRed);
        EXPECT_EQ(e.peFlags, 0);
    }

    // A palette of its own, without a table.
    auto setPalette = [&](int count, uint16_t version, DWORD size) {
        // The entry count, the version and the size given to the driver are separate arguments, so
        // a test can make them disagree. The memory behind the record always covers its entries,
        // even when the size claims less.
        std::vector<uint8_t> p(4 + size_t(std::max(count, 0)) * 4 + 4);
        auto* lp = reinterpret_cast<LOGPALETTE*>(p.data());
        lp->palVersion = version;
        lp->palNumEntries = uint16_t(count);
        for (int i = 0; i < count; ++i) lp->palPalEntry[i] = {uint8_t(i), uint8_t(255 - i), 7, 0};
        return configure(in, DVM_PALETTE, 0x1000, nullptr, lp, size);
    };
    // Works out the stored number of entries from the size the driver reports: n entries take 4 +
    // 4 * n bytes, so 68 bytes are 17 units of 4, less one for the header, which makes 16.
    auto count = [&] {
        DWORD ret = 0;
        configure(in, DVM_PALETTE, 0x0001, &ret, nullptr, 0);
        return int(ret / 4) - 1;
    };
    EXPECT_EQ(setPalette(16, 0x300, 17 * 4), DV_ERR_OK);
    EXPECT_EQ(count(), 16);
    EXPECT_EQ(setPalette(300, 0x300, 301 * 4), DV_ERR_PARAM1);   // more than the store holds
    EXPECT_EQ(count(), 16);
    EXPECT_EQ(setPalette(20, 0x300, 20 * 4), DV_ERR_SIZEFIELD);   // the record is shorter than its entries
    EXPECT_EQ(count(), 16);
    // 256 entries are accepted, after 300 were refused and left the 16 in place.
    EXPECT_EQ(setPalette(256, 0x300, 257 * 4), DV_ERR_OK);
    EXPECT_EQ(count(), 256);
    // One the platform refuses has already replaced the stored palette.
    EXPECT_EQ(setPalette(8, 0x200, 9 * 4), DV_ERR_CREATEPALETTE);
    EXPECT_EQ(count(), 8);

    // DVM_PALETTERGB555: palette and table together.
    std::vector<uint8_t> table(0x8000);
    // One byte for each 15-bit colour. The shift by 7 spreads the 32768 indices over 0 to 255, so
    // a frame made with another table would differ.
    for (size_t i = 0; i < table.size(); ++i) table[i] = uint8_t(i >> 7);
    std::vector<uint8_t> p(4 + 4 * 4);
    auto* lp = reinterpret_cast<LOGPALETTE*>(p.data());
    lp->palVersion = 0x300;
    lp->palNumEntries = 4;
    // Half a table and a missing table are faults of the second parameter, a missing palette one
    // of the first. The count that follows is still 8, so none of the three had stored its palette
    // before it was refused.
    EXPECT_EQ(configure(in, DVM_PALETTERGB555, 0x1000, nullptr, lp, 20, table.data(), 16384), DV_ERR_PARAM2);
    EXPECT_EQ(configure(in, DVM_PALETTERGB555, 0x1000, nullptr, lp, 20, nullptr, 0x8000), DV_ERR_PARAM2);
    EXPECT_EQ(configure(in, DVM_PALETTERGB555, 0x1000, nullptr, nullptr, 20, table.data(), 0x8000), DV_ERR_PARAM1);
    EXPECT_EQ(count(), 8);
    EXPECT_EQ(configure(in, DVM_PALETTERGB555, 0x1010, nullptr, lp, 20, table.data(), 0x8000), DV_ERR_OK);
    // The successful request replaced the palette as well as the table.
    EXPECT_EQ(count(), 4);
    EXPECT_EQ(configure(in, DVM_PALETTERGB555, 0x2000, nullptr, lp, 20), DV_ERR_NOTSUPPORTED);

    // The table given is the one 8-bit frames are made with: the fixture's pixel p gives p >> 7.
    ASSERT_EQ(setFormat(in, 160, 120, 8), DV_ERR_OK);
    // The 8-bit format takes one byte a pixel, 160 * 120 = 19200, so each byte of the frame is a
    // table entry.
    std::vector<uint8_t> frame(19200);
    VIDEOHDR hdr{};
    hdr.lpData = frame.data();
    hdr.dwBufferLength = 19200;
    ASSERT_EQ(send(in, DVM_FRAME, ptr(&hdr)), DV_ERR_OK);
    // Wrong pixels are counted over the whole frame but the first four alone are printed. The rows
    // are compared from the bottom up, 119 - y, because a bitmap with a positive height stores its
    // lowest row first.
    int wrong = 0;
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 160; ++x)
            if (frame[size_t(119 - y) * 160 + x] != uint8_t(expectedPixel(x, y, 160, 120) >> 7) && ++wrong < 5)
                ADD_FAILURE() << x << "," << y;
    EXPECT_EQ(wrong, 0);
}

}  // namespace
