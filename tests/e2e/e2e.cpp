/*
 * Runs shell commands for end-to-end tests and loads the files they leave behind into memory for
 * checking. Program runs and ffmpeg decoding both go through one shell helper that returns the
 * exit status with the combined output. The readers for raw bytes, PNG and WAV report failure by
 * an empty or partly filled result instead of throwing, so a caller has to look at what came back.
 */
#include "tests/e2e/e2e.h"

#include <png.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace e2e {

Result sh(const std::string& command) {
    Result r;
    // The parentheses make both redirections cover the whole command list, not just its last
    // command; input from /dev/null keeps a program from waiting on the terminal.
    std::string full = "( " + command + " ) </dev/null 2>&1";
    FILE* p = popen(full.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    int st = pclose(p);
    // A shell killed by signal 9 gives 137, the shells' own convention.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + (WIFSIGNALED(st) ? WTERMSIG(st) : 0);
    return r;
}

// dir and options land inside single quotes, so neither may contain one; args stays unquoted and
// is split by the shell. A run cut off after 120 seconds returns timeout's status 124.
Result vcap(const std::string& dir, const std::string& options, const std::string& args) {
    return sh("cd '" + dir + "' && PC_PROFILE= PC_OPTIONS='clock=fast display=none audio=none windir=" + dir +
              "/windows " + options + "' timeout 120 " + std::string(VCR_BINARY_DIR) + "/vcap/vcap " + args);
}

std::string freshDir(const std::string& name) {
    // The process id keeps test processes running side by side out of each other's directories.
    fs::path d = fs::temp_directory_path() / ("vcr-e2e-" + std::to_string(getpid())) / name;
    fs::remove_all(d);
    fs::create_directories(d);
    return d.string();
}

void writeFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::vector<uint8_t> readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

Image readPng(const std::string& path) {
    Image img;
    png_image pi;
    std::memset(&pi, 0, sizeof pi);
    pi.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&pi, path.c_str())) return img;
    pi.format = PNG_FORMAT_RGB;
    img.width = int(pi.width);
    img.height = int(pi.height);
    img.rgb.resize(PNG_IMAGE_SIZE(pi));
    // A failed decode drops the size and the partly filled pixels together.
    if (!png_image_finish_read(&pi, nullptr, img.rgb.data(), 0, nullptr)) img = {};
    return img;
}

std::vector<std::string> screenFiles(const std::string& dir) {
    std::vector<std::string> files;
    std::error_code ec;
    // With ec, a missing directory yields an empty list instead of an exception.
    for (auto& e : fs::directory_iterator(dir, ec))
        if (e.path().extension() == ".png") files.push_back(e.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

Wav readWav(const std::string& path) {
    Wav w;
    std::vector<uint8_t> b = readBytes(path);
    auto u16 = [&](size_t o) { return uint32_t(b[o] | b[o + 1] << 8); };
    auto u32 = [&](size_t o) { return u16(o) | u16(o + 2) << 16; };
    if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) || std::memcmp(b.data() + 8, "WAVE", 4)) return w;
    for (size_t o = 12; o + 8 <= b.size();) {
        uint32_t size = u32(o + 4);
        size_t body = o + 8, avail = std::min<size_t>(size, b.size() - body);
        if (!std::memcmp(b.data() + o, "fmt ", 4) && avail >= 16) {
            w.channels = int(u16(body + 2));
            w.rate = int(u32(body + 4));
            w.bits = int(u16(body + 14));
        } else if (!std::memcmp(b.data() + o, "data", 4)) {
            w.data.assign(b.begin() + long(body), b.begin() + long(body + avail));
        }
        // Chunks are padded to even length: a 5-byte body at 20 puts the next header at 26.
        o = body + size + (size & 1);
    }
    return w;
}

std::vector<std::vector<uint8_t>> ffmpegFrames(const std::string& avi, const std::string& pixFmt, size_t frameBytes) {
    std::string raw = avi + "." + pixFmt + ".raw";
    Result r = sh("ffmpeg -v error -y -i '" + avi + "' -f rawvideo -pix_fmt " + pixFmt + " '" + raw + "'");
    std::vector<std::vector<uint8_t>> frames;
    if (r.status != 0) return frames;
    std::vector<uint8_t> all = readBytes(raw);
    // frameBytes must not be zero, or o never advances. An incomplete last frame is dropped: 100
    // bytes at 40 each give two frames.
    for (size_t o = 0; o + frameBytes <= all.size(); o += frameBytes)
        frames.emplace_back(all.begin() + long(o), all.begin() + long(o + frameBytes));
    return frames;
}

} // namespace e2e
