// Helpers of the end-to-end tests: running the real programs, making fixtures with ffmpeg,
// reading back the screens (PNG) and the sound (WAV) the emulated PC wrote.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace e2e {

struct Result {
    int status = -1;
    std::string out;   // standard output and standard error, in order
};

// Runs a shell command line; returns its exit status and output.
Result sh(const std::string& command);

// Runs the built vcap in 'dir' with the fast clock, no display, no sound, no profile, the Windows
// directory dir/windows and 'options' on top of those; 'args' is its command line.
Result vcap(const std::string& dir, const std::string& options, const std::string& args);

// A fresh, empty directory for one test.
std::string freshDir(const std::string& name);

// Writes a text file.
void writeFile(const std::string& path, const std::string& text);
std::vector<uint8_t> readBytes(const std::string& path);

struct Image {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;   // 8 bits per channel, rows top-down
    bool empty() const { return rgb.empty(); }
    const uint8_t* at(int x, int y) const { return &rgb[(size_t(y) * width + x) * 3]; }
};

Image readPng(const std::string& path);
// The PNG files of a screens directory, in order.
std::vector<std::string> screenFiles(const std::string& dir);

struct Wav {
    int rate = 0, channels = 0, bits = 0;
    std::vector<uint8_t> data;
};
Wav readWav(const std::string& path);

// Frames as ffmpeg decodes them: every video frame of the file as raw pixels of the given
// pixel format (e.g. "rgb24", "rgb555le"), each frameBytes long.
std::vector<std::vector<uint8_t>> ffmpegFrames(const std::string& avi, const std::string& pixFmt, size_t frameBytes);

} // namespace e2e
