// Streaming: frames taken at their due times on the card's field clock, the buffer queue, skips
// when the application holds its buffers back, the callbacks, and the stream's errors.
#include "tests/driver/driver_fixture.h"
#include "win16/dialog.h"

using namespace driver_test;

namespace {

struct Event {
    UINT msg;
    DWORD_PTR param;
    DWORD time;   // dwTimeCaptured of a returned header
    DWORD bytes;
    DWORD flags;
};
std::vector<Event> events;
DWORD_PTR callbackUser = 0;
HANDLE callbackDevice = 0;

void streamCallback(HDRVR hdrvr, UINT msg, DWORD_PTR user, DWORD_PTR p1, DWORD_PTR) {
    callbackUser = user;
    callbackDevice = hdrvr;
    Event e{msg, p1, 0, 0, 0};
    if (msg == MM_DRVM_DATA) {
        auto* h = reinterpret_cast<VIDEOHDR*>(p1);
        e.time = h->dwTimeCaptured;
        e.bytes = h->dwBytesUsed;
        e.flags = h->dwFlags;
    }
    events.push_back(e);
}

// The capture times of a stream by the rule: frames due every 'usPerFrame' on a clock of 16.683
// ms per field interrupt; a slice is taken on an even interrupt, or on an odd one when it is the
// first of several; a frame is delivered with its last slice.
std::vector<DWORD> dueTimes(uint32_t usPerFrame, int slices, uint32_t interrupts) {
    std::vector<DWORD> times;
    int slice = 0;
    for (uint32_t c = 1; c <= interrupts; ++c) {
        uint32_t elapsed = uint32_t(uint64_t(c) * 16683 / 1000);
        uint32_t due = uint32_t(uint64_t(times.size()) * usPerFrame / 1000);
        if (due > elapsed) continue;
        if ((c & 1) && (slices < 2 || slice != 0)) continue;
        slice = (slice + 1) % slices;
        if (slice == 0) times.push_back(elapsed);
    }
    return times;
}

class StreamTest : public DriverTest {
protected:
    DWORD_PTR in = 0;
    std::vector<std::vector<uint8_t>> data;
    std::vector<VIDEOHDR> headers;

    void SetUp() override { events.clear(); }

    void startStream(int width, int bits, uint32_t usPerFrame, int buffers) {
        start("capture.source=" + fixtureSource());
        in = open(VIDEO_IN);
        ASSERT_GT(in, 1u);
        ASSERT_EQ(setFormat(in, width, width * 3 / 4, bits), DV_ERR_OK);
        uint32_t image = imageSize(width, width * 3 / 4, bits);
        data.assign(size_t(buffers), std::vector<uint8_t>(image));
        headers.assign(size_t(buffers), VIDEOHDR{});
        VIDEO_STREAM_INIT_PARMS parms{usPerFrame, reinterpret_cast<DWORD_PTR>(&streamCallback), 0x5A5A,
                                      CALLBACK_FUNCTION, 0x10077};
        ASSERT_EQ(send(in, DVM_STREAM_INIT, ptr(&parms), sizeof parms), DV_ERR_OK);
        for (int i = 0; i < buffers; ++i) {
            headers[size_t(i)].lpData = data[size_t(i)].data();
            headers[size_t(i)].dwBufferLength = image;
            headers[size_t(i)].dwFlags = VHDR_PREPARED;
            ASSERT_EQ(send(in, DVM_STREAM_ADDBUFFER, ptr(&headers[size_t(i)]), sizeof(VIDEOHDR)), DV_ERR_OK);
        }
    }

    // Runs the stream for 'ms' of machine time; returned buffers go back to the queue at once,
    // or, with 'holdMs', only after they were held that long.
    void run(uint32_t ms, uint32_t holdMs = 0) {
        uint64_t end = pc::machine().sched.now() + uint64_t(ms) * 1'000'000;
        std::vector<std::pair<uint64_t, VIDEOHDR*>> held;
        size_t seen = events.size();
        while (pc::machine().sched.now() < end) {
            pc::kbhit();
            for (; seen < events.size(); ++seen)
                if (events[seen].msg == MM_DRVM_DATA)
                    held.push_back({pc::machine().sched.now() + uint64_t(holdMs) * 1'000'000,
                                    reinterpret_cast<VIDEOHDR*>(events[seen].param)});
            for (auto it = held.begin(); it != held.end();)
                if (it->first <= pc::machine().sched.now()) {
                    EXPECT_EQ(send(in, DVM_STREAM_ADDBUFFER, ptr(it->second), sizeof(VIDEOHDR)), DV_ERR_OK);
                    it = held.erase(it);
                } else {
                    ++it;
                }
        }
    }

    std::vector<DWORD> deliveredTimes() {
        std::vector<DWORD> t;
        for (const Event& e : events)
            if (e.msg == MM_DRVM_DATA) t.push_back(e.time);
        return t;
    }
};

TEST_F(StreamTest, FramesArriveAtTheirDueTimesOnTheFieldClock) {
    struct Case {
        int width, bits;
        uint32_t usPerFrame;
        int slices;
    };
    for (Case c : {Case{160, 8, 66666, 1}, Case{320, 16, 66666, 4}, Case{80, 24, 33333, 1}, Case{160, 16, 100000, 1},
                   Case{640, 16, 33333, 16}}) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.bits) + " at " + std::to_string(c.usPerFrame));
        events.clear();
        startStream(c.width, c.bits, c.usPerFrame, 4);
        ASSERT_EQ(send(in, DVM_STREAM_START), DV_ERR_OK);
        // Whole field intervals from the start, and a little more for the last one's slice.
        uint64_t t0 = pc::machine().sched.now();
        run(2000);
        ASSERT_EQ(send(in, DVM_STREAM_STOP), DV_ERR_OK);
        uint32_t fields = uint32_t((pc::machine().sched.now() - t0) * 3 / 50'050'000);
        std::vector<DWORD> got = deliveredTimes();
        // The first field after the start comes up to one field later: one frame more or less.
        size_t count = dueTimes(c.usPerFrame, c.slices, fields).size();
        EXPECT_GE(got.size() + 1, count);
        EXPECT_LE(got.size(), count + 1);
        std::vector<DWORD> want = dueTimes(c.usPerFrame, c.slices, fields + 2);
        want.resize(got.size());
        EXPECT_EQ(got, want);
        for (const Event& e : events)
            if (e.msg == MM_DRVM_DATA) {
                EXPECT_EQ(e.bytes, imageSize(c.width, c.width * 3 / 4, c.bits));
                EXPECT_EQ(e.flags & (VHDR_DONE | VHDR_KEYFRAME | VHDR_PREPARED), DWORD(VHDR_DONE | VHDR_KEYFRAME | VHDR_PREPARED));
            }
        EXPECT_EQ(callbackUser, 0x5A5Au);
        EXPECT_EQ(callbackDevice, 0x0077);
        // The position is the capture time of the last frame delivered.
        MMTIME mmt{};
        ASSERT_EQ(send(in, DVM_STREAM_GETPOSITION, ptr(&mmt), sizeof mmt), DV_ERR_OK);
        UINT type = mmt.wType;
        EXPECT_EQ(type, TIME_MS);
        ASSERT_FALSE(got.empty());
        DWORD ms = mmt.u.ms;   // a packed field
        EXPECT_EQ(ms, got.back());
        DWORD error = 99, skipped = 99;
        EXPECT_EQ(send(in, DVM_STREAM_GETERROR, ptr(&error), ptr(&skipped)), DV_ERR_OK);
        EXPECT_EQ(error, DWORD(DV_ERR_OK));
        EXPECT_EQ(skipped, 0u);
        EXPECT_EQ(send(in, DVM_STREAM_FINI), DV_ERR_OK);
        send(in, DRV_CLOSE);
        TearDown();
    }
}

TEST_F(StreamTest, EveryPictureDeliveredIsTheSourcePicture) {
    startStream(320, 24, 0, 3);
    ASSERT_EQ(send(in, DVM_STREAM_START), DV_ERR_OK);
    run(1000, 100000);   // each buffer filled once
    send(in, DVM_STREAM_STOP);
    int checked = 0;
    for (size_t i = 0; i < headers.size(); ++i) {
        if (!(headers[i].dwFlags & VHDR_DONE)) continue;
        const uint8_t* p = headers[i].lpData;
        int wrong = 0;
        for (int y = 0; y < 240; ++y)
            for (int x = 0; x < 320; ++x) {
                uint16_t want = expectedPixel(x, y, 320, 240);
                const uint8_t* px = p + (size_t(239 - y) * 320 + x) * 3;
                auto full = [](uint32_t c) { return uint8_t(c << 3 | c >> 2); };   // 31 is 255
                if ((px[0] != full(want & 31) || px[1] != full(want >> 5 & 31) || px[2] != full(want >> 10 & 31)) &&
                    ++wrong <= 3)
                    ADD_FAILURE() << "buffer " << i << " pixel " << x << "," << y;
            }
        EXPECT_EQ(wrong, 0);
        ++checked;
    }
    EXPECT_EQ(checked, 3);
}

TEST_F(StreamTest, HeldBackBuffersMakeSkipsThatAreCountedAndReported) {
    startStream(160, 16, 66666, 2);
    ASSERT_EQ(send(in, DVM_STREAM_START), DV_ERR_OK);
    // Each buffer comes back 300 ms after it was filled: two buffers a little more often than
    // every 300 ms, where frames are due every 66.7 ms. While none is queued, every picture
    // completed is a skip.
    run(3000, 300);
    send(in, DVM_STREAM_STOP);
    size_t delivered = 0, errors = 0;
    DWORD lastSkip = 0;
    for (const Event& e : events) {
        if (e.msg == MM_DRVM_DATA) {
            ++delivered;
            // Still taken on the field clock: an even interrupt's time.
            bool onClock = false;
            for (uint32_t c = 2; c < 400 && !onClock; c += 2) onClock = uint32_t(uint64_t(c) * 16683 / 1000) == e.time;
            EXPECT_TRUE(onClock) << e.time;
        }
        if (e.msg == MM_DRVM_ERROR) {
            ++errors;
            EXPECT_EQ(e.param, lastSkip + 1);   // the running count of skips
            lastSkip = DWORD(e.param);
        }
    }
    EXPECT_GE(delivered, 16u);
    EXPECT_LE(delivered, 22u);
    EXPECT_GT(errors, 20u);
    DWORD error = 0, skipped = 0;
    EXPECT_EQ(send(in, DVM_STREAM_GETERROR, ptr(&error), ptr(&skipped)), DV_ERR_OK);
    EXPECT_EQ(error, DWORD(DV_ERR_NO_BUFFERS));
    EXPECT_EQ(skipped, lastSkip);
    EXPECT_EQ(send(in, DVM_STREAM_GETERROR, ptr(&error), ptr(&skipped)), DV_ERR_OK);
    EXPECT_EQ(error, DWORD(DV_ERR_OK));
    EXPECT_EQ(skipped, 0u);
}

TEST_F(StreamTest, QueueAndStateMessages) {
    startStream(160, 8, 66666, 3);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].msg, UINT(MM_DRVM_OPEN));
    // INIT twice.
    VIDEO_STREAM_INIT_PARMS parms{66666, 0, 0, 0, 0};
    EXPECT_EQ(send(in, DVM_STREAM_INIT, ptr(&parms)), DV_ERR_NONSPECIFIC);

    // ADDBUFFER's errors.
    std::vector<uint8_t> small(19199), enough(19200);
    VIDEOHDR h{};
    h.lpData = enough.data();
    h.dwBufferLength = 19200;
    EXPECT_EQ(send(in, DVM_STREAM_ADDBUFFER, 0), DV_ERR_NONSPECIFIC);
    EXPECT_EQ(send(in, DVM_STREAM_ADDBUFFER, ptr(&h)), DV_ERR_UNPREPARED);
    h.dwFlags = VHDR_PREPARED | VHDR_DONE;
    h.dwBytesUsed = 77;
    h.lpData = small.data();
    h.dwBufferLength = 19199;
    EXPECT_EQ(send(in, DVM_STREAM_ADDBUFFER, ptr(&h)), DV_ERR_NONSPECIFIC);
    h.lpData = enough.data();
    h.dwBufferLength = 19200;
    EXPECT_EQ(send(in, DVM_STREAM_ADDBUFFER, ptr(&h)), DV_ERR_OK);
    EXPECT_EQ(h.dwFlags & VHDR_DONE, 0u);
    EXPECT_EQ(h.dwBytesUsed, 0u);
    // A header already in the queue is not queued twice.
    EXPECT_EQ(send(in, DVM_STREAM_ADDBUFFER, ptr(&headers[1])), DV_ERR_NONSPECIFIC);

    // RESET returns every queued header, in queue order, done.
    EXPECT_EQ(send(in, DVM_STREAM_RESET), DV_ERR_OK);
    std::vector<DWORD_PTR> back;
    for (const Event& e : events)
        if (e.msg == MM_DRVM_DATA) back.push_back(e.param);
    std::vector<DWORD_PTR> order = {DWORD_PTR(&headers[0]), DWORD_PTR(&headers[1]), DWORD_PTR(&headers[2]),
                                    DWORD_PTR(&h)};
    EXPECT_EQ(back, order);
    for (const VIDEOHDR& x : headers) EXPECT_TRUE(x.dwFlags & VHDR_DONE);
    // Nothing is left to deliver: a started stream only skips.
    events.clear();
    ASSERT_EQ(send(in, DVM_STREAM_START), DV_ERR_OK);
    run(300);
    ASSERT_EQ(send(in, DVM_STREAM_STOP), DV_ERR_OK);
    ASSERT_FALSE(events.empty());
    for (const Event& e : events) EXPECT_EQ(e.msg, UINT(MM_DRVM_ERROR));

    // FINI sends its message and does not return what is queued; FINI again is an error.
    events.clear();
    ASSERT_EQ(send(in, DVM_STREAM_ADDBUFFER, ptr(&headers[0])), DV_ERR_OK);
    EXPECT_EQ(send(in, DVM_STREAM_FINI), DV_ERR_OK);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].msg, UINT(MM_DRVM_CLOSE));
    EXPECT_EQ(send(in, DVM_STREAM_FINI), DV_ERR_NONSPECIFIC);
    // The stream can be set up again.
    VIDEO_STREAM_INIT_PARMS again{66666, 0, 0, 0, 0};
    EXPECT_EQ(send(in, DVM_STREAM_INIT, ptr(&again)), DV_ERR_OK);
    EXPECT_EQ(send(in, DVM_STREAM_FINI), DV_ERR_OK);
}

TEST_F(StreamTest, SingleFrameAfterStreamingTakesTheLastPicture) {
    startStream(160, 16, 66666, 2);
    ASSERT_EQ(send(in, DVM_STREAM_START), DV_ERR_OK);
    run(500);
    ASSERT_EQ(send(in, DVM_STREAM_STOP), DV_ERR_OK);
    capture_test::waitUntil(pc::machine().sched.now() + 1'000'000);   // an interrupt still pending is taken
    std::vector<uint8_t> frame(38400);
    VIDEOHDR h{};
    h.lpData = frame.data();
    h.dwBufferLength = 38400;
    uint64_t before = card().fieldsSinceStart();
    ASSERT_EQ(send(in, DVM_FRAME, ptr(&h)), DV_ERR_OK);
    // No field went by: the picture was there already.
    EXPECT_EQ(card().fieldsSinceStart(), before);
    EXPECT_EQ(h.dwBytesUsed, 38400u) << "the frame's bytes";
    EXPECT_EQ(h.dwFlags, 0u);
    // The next one waits for a picture of its own.
    ASSERT_EQ(send(in, DVM_FRAME, ptr(&h)), DV_ERR_OK);
    EXPECT_GT(card().fieldsSinceStart(), before);
}

TEST_F(StreamTest, BuffersTheFormatHasOutgrownGoBackEmpty) {
    startStream(160, 8, 0, 2);
    // The format grows while the buffers wait in the queue: nothing is written into them.
    ASSERT_EQ(setFormat(in, 320, 240, 24), DV_ERR_OK);
    ASSERT_EQ(send(in, DVM_STREAM_START), DV_ERR_OK);
    run(400, 100000);
    send(in, DVM_STREAM_STOP);
    for (const VIDEOHDR& h : headers) {
        EXPECT_TRUE(h.dwFlags & VHDR_DONE);
        EXPECT_EQ(h.dwBytesUsed, 0u);
    }
    DWORD error = 0, skipped = 0;
    send(in, DVM_STREAM_GETERROR, ptr(&error), ptr(&skipped));
    EXPECT_EQ(error, DWORD(DV_ERR_NO_BUFFERS));
}

// One capture run as an application and a user make it: a stream runs on a VIDEO_IN channel
// beside a VIDEO_EXTERNALIN one while the setup dialog is OKed on another port and then
// cancelled; single frames still come; then VIDEO_IN is closed in the middle of its stream.
TEST_F(StreamTest, ACaptureRunThroughTheSetupDialogAndAClose) {
    startStream(160, 16, 66666, 4);
    DWORD_PTR ext = open(VIDEO_EXTERNALIN);
    ASSERT_GT(ext, 1u);
    ASSERT_EQ(send(in, DVM_STREAM_START), DV_ERR_OK);
    auto delivered = [] {
        size_t n = 0;
        for (const Event& e : events) n += e.msg == MM_DRVM_DATA;
        return n;
    };
    run(500);
    size_t before = delivered();
    EXPECT_GE(before, 5u);

    // The setup dialog, OK on a new port: SYSTEM.INI gets it, the running card keeps its own.
    win16::setDialogUser([](HWND h) {
        EXPECT_TRUE(win16::userPick(h, 101, "260 to 263"));
        EXPECT_TRUE(win16::userPress(h, IDOK));
    });
    EXPECT_EQ(send(1, DRV_CONFIGURE), DRVCNF_RESTART) << "Windows must be restarted for the new port";
    char port[16];
    GetPrivateProfileString("Kinovex.drv", "PortBase", "", port, sizeof port, "system.ini");
    EXPECT_STREQ(port, "260");
    run(500);
    size_t afterOk = delivered();
    EXPECT_GE(afterOk, before + 5) << "the stream goes on";

    // The dialog again, cancelled: it shows the file's port and changes nothing.
    win16::setDialogUser([](HWND h) {
        win16::ControlState s;
        EXPECT_TRUE(win16::userRead(h, 101, s));
        EXPECT_EQ(s.text, "260 to 263");
        EXPECT_TRUE(win16::userPress(h, IDCANCEL));
    });
    EXPECT_EQ(send(1, DRV_CONFIGURE), DRVCNF_CANCEL);
    win16::setDialogUser(nullptr);
    run(500);
    EXPECT_GE(delivered(), afterOk + 5) << "the stream goes on";

    // Single frames after the stream, each a picture of the source.
    ASSERT_EQ(send(in, DVM_STREAM_STOP), DV_ERR_OK);
    std::vector<uint8_t> frame(38400);
    VIDEOHDR h{};
    h.lpData = frame.data();
    h.dwBufferLength = 38400;
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(send(in, DVM_FRAME, ptr(&h)), DV_ERR_OK);
        EXPECT_EQ(h.dwBytesUsed, 38400u);
        int wrong = 0;
        for (int y = 0; y < 120; ++y)
            for (int x = 0; x < 160; ++x) {
                uint16_t got = uint16_t(frame[(size_t(119 - y) * 160 + x) * 2] | frame[(size_t(119 - y) * 160 + x) * 2 + 1] << 8);
                wrong += got != expectedPixel(x, y, 160, 120);
            }
        EXPECT_EQ(wrong, 0) << "frame " << i;
    }

    // VIDEO_IN closes in the middle of its stream: the buffers come back done, the stream ends,
    // and nothing is called or written afterwards.
    ASSERT_EQ(send(in, DVM_STREAM_START), DV_ERR_OK);
    run(300);
    events.clear();
    ASSERT_EQ(send(in, DRV_CLOSE), 1);
    size_t atClose = events.size();
    ASSERT_GE(atClose, 1u);
    EXPECT_EQ(events.back().msg, UINT(MM_DRVM_CLOSE));
    for (size_t i = 0; i + 1 < atClose; ++i) {
        EXPECT_EQ(events[i].msg, UINT(MM_DRVM_DATA));
        EXPECT_TRUE(events[i].flags & VHDR_DONE);
    }
    for (const VIDEOHDR& x : headers) EXPECT_TRUE(x.dwFlags & VHDR_DONE);
    std::vector<std::vector<uint8_t>> kept = data;
    capture_test::waitUntil(pc::machine().sched.now() + 500'000'000);
    EXPECT_EQ(events.size(), atClose) << "no callback after the close";
    EXPECT_EQ(data, kept) << "nothing written into the buffers after the close";

    // The next application gets a stream of its own.
    in = open(VIDEO_IN);
    ASSERT_GT(in, 1u);
    VIDEO_STREAM_INIT_PARMS parms{66666, 0, 0, 0, 0};
    EXPECT_EQ(send(in, DVM_STREAM_INIT, ptr(&parms)), DV_ERR_OK);
    EXPECT_EQ(send(in, DVM_STREAM_FINI), DV_ERR_OK);
}

}  // namespace
