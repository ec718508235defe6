// Video sources for the capture card: what is plugged into its two inputs.
//
// A source shows one picture per video frame (29.97 a second, two fields each) as a 640 x 480
// RGB picture, the card's full capture geometry. The card asks for the frame of the moment when
// it digitises a field.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace pc {

// One source picture: kWidth x kHeight pixels of 8-bit red, green, blue.
struct VideoFrame {
    static constexpr int kWidth = 640;
    static constexpr int kHeight = 480;
    std::vector<uint8_t> rgb = std::vector<uint8_t>(size_t(kWidth) * kHeight * 3, 0);

    uint8_t* at(int x, int y) { return rgb.data() + (size_t(y) * kWidth + x) * 3; }
    const uint8_t* at(int x, int y) const { return rgb.data() + (size_t(y) * kWidth + x) * 3; }
};

class VideoSource {
public:
    virtual ~VideoSource() = default;
    // Fills 'out' with the picture of video frame 'frame' on input 'input' (0 or 1).
    virtual void render(uint64_t frame, int input, VideoFrame& out) = 0;
};

// The built-in test pattern, in RGB 5-5-5 terms (each 5-bit value c shown as 8-bit c*8 + c/4,
// so that the card's 5-5-5 pixels give c back):
//  - columns 0-127 of every row: the frame number's low 16 bits, bit 15 first, one 8-pixel
//    cell per bit, white (7FFFh) for 1 and black for 0;
//  - a white bar 16 pixels wide that moves 4 pixels a frame through columns 128-639:
//    column x is in it when (x - 128 - 4 * frame) mod 512 < 16;
//  - everywhere else red = y mod 32, green = ((y / 32) XOR (x / 32)) mod 32, blue = x mod 32,
//    so that every row and every column differs from every other;
//  - on input 1 (S-video) the bar and the stripes are inverted (XOR 7FFFh), the counter is not.
uint16_t patternPixel(int x, int y, uint64_t frame, int input);

// Builds the source a capture.source value names: "pattern", "png:DIR", "av:SOURCE" (anything
// FFmpeg opens, pc/host/avinput.h), "v4l2:DEVICE" (short for av:v4l2:DEVICE asked for 640 x 480).
// On a failure returns null and sets error.
std::unique_ptr<VideoSource> makeVideoSource(const std::string& source, std::string& error);

// The PNG files of a directory in name order, one a frame, looped; both inputs show them.
std::unique_ptr<VideoSource> makePngSource(const std::string& dir, std::string& error);
// What FFmpeg opens (the text after "av:"), scaled to the source geometry; both inputs show it
// (pc/host/avvideo.cpp). Messages name it as 'name' says, "av:SOURCE" when empty.
std::unique_ptr<VideoSource> makeAvVideoSource(const std::string& source, std::string& error,
                                               const std::string& name = "");

// Scales a packed RGB picture of w x h pixels into 'out' (nearest pixel).
void scaleRgbInto(const uint8_t* rgb, int w, int h, VideoFrame& out);

} // namespace pc
