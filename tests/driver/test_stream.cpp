// Streaming: frames taken at their due times on the card's field clock, the buffer queue, skips
// when the application holds its buffers back, the callbacks, and the stream's errors.
#include <algorithm>
#include <cmath>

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
    long counter;   // the test pattern's frame counter in the picture's top row
};
std::vector<Event> events;
DWORD_PTR callbackUser = 0;
HANDLE callbackDevice = 0;
int streamWidth = 0, streamBits = 0;   // the stream's format

// The test pattern's frame counter in the top row of a bottom-up picture: 16 cells across the
// first fifth of the row, bit 15 first, white for 1 (the last grey at 8 bits), black for 0.
long counterOf(const uint8_t* picture, int width, int bits) {
    int height = width * 3 / 4;
    const uint8_t* row = picture + size_t(height - 1) * ((width * bits + 31) / 32 * 4);
    long c = 0;
    for (int cell = 0; cell < 16; ++cell) {
        int x = (8 * cell + 4) * width / 640;
        bool white = bits == 8 ? row[x] > 31 : bits == 16 ? (row[2 * x + 1] & 0x40) != 0 : row[3 * x] > 128;
        c = c << 1 | (white ? 1 : 0);
    }
    return c;
}

void streamCallback(HDRVR hdrvr, UINT msg, DWORD_PTR user, DWORD_PTR p1, DWORD_PTR) {
    callbackUser = user;
    callbackDevice = hdrvr;
    Event e{msg, p1, 0, 0, 0, -1};
    if (msg == MM_DRVM_DATA) {
        auto* h = reinterpret_cast<VIDEOHDR*>(p1);
        e.time = h->dwTimeCaptured;
        e.bytes = h->dwBytesUsed;
        e.flags = h->dwFlags;
        e.counter = counterOf(h->lpData, streamWidth, streamBits);
    }
    events.push_back(e);
}

class StreamTest : public DriverTest {
protected:
    DWORD_PTR in = 0;
    std::vector<std::vector<uint8_t>> data;
    std::vector<VIDEOHDR> headers;

    void SetUp() override { events.clear(); }

    void startStream(int width, int bits, uint32_t usPerFrame, int buffers, const std::string& source = fixtureSource()) {
        start("capture.source=" + source);
        streamWidth = width;
        streamBits = bits;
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

// Frames are due every 'usPerFrame' on a clock of 16.683 ms per field interrupt, counted from
// the start; a slice is taken on an even interrupt, or on an odd one when it is the first of
// several, and a frame is delivered with its last slice. The capture times that gives, and the
// frames delivered in two seconds, to one more or less: the first field after the start comes up
// to one field later.
TEST_F(StreamTest, FramesArriveAtTheirDueTimesOnTheFieldClock) {
    struct Case {
        int width, bits;
        uint32_t usPerFrame;
        std::vector<DWORD> times;   // the first ones, in ms
        size_t inTwoSeconds;
    };
    const Case cases[] = {
        {160, 8, 66666, {33, 66, 133, 200, 266, 333, 400, 467, 533, 600, 667, 734}, 31},
        {320, 16, 66666, {100, 200, 300, 400, 500, 600, 700, 800, 900, 1000, 1101, 1201}, 20},   // 4 slices
        {80, 24, 33333, {33, 66, 100, 133, 166, 200, 233, 266, 300, 333, 367, 400}, 60},
        {160, 16, 100000, {33, 100, 200, 300, 400, 500, 600, 700, 800, 900, 1000, 1101}, 21},
        {640, 16, 33333, {500, 1000, 1501}, 4},   // 16 slices
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.bits) + " at " + std::to_string(c.usPerFrame));
        events.clear();
        startStream(c.width, c.bits, c.usPerFrame, 4, "pattern");
        ASSERT_EQ(send(in, DVM_STREAM_START), DV_ERR_OK);
        run(2000);
        ASSERT_EQ(send(in, DVM_STREAM_STOP), DV_ERR_OK);
        std::vector<DWORD> got = deliveredTimes();
        EXPECT_GE(got.size() + 1, c.inTwoSeconds);
        EXPECT_LE(got.size(), c.inTwoSeconds + 1);
        std::vector<DWORD> first(got.begin(), got.begin() + long(std::min(got.size(), c.times.size())));
        EXPECT_EQ(first, c.times);
        // Each picture is the source at its capture time: the pattern (29.97 frames a second)
        // has moved on from the first picture by the time between their captures.
        std::vector<long> counters;
        for (const Event& e : events)
            if (e.msg == MM_DRVM_DATA) counters.push_back(e.counter);
        ASSERT_EQ(counters.size(), got.size());
        for (size_t i = 1; i < got.size(); ++i)
            EXPECT_EQ(counters[i] - counters[0], std::lround((got[i] - got[0]) * 29.97 / 1000))
                << "picture " << i << " captured at " << got[i] << " ms shows pattern frame " << counters[i]
                << ", the first " << counters[0];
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
