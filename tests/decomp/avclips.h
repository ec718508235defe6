// Test and benchmark support: movies made by the ffmpeg program, read and decoded by
// libavformat/libavcodec as the outside judge, a small AVI writer for streams built here, and
// simple encoders of the 8-bit block codec and of BMP RLE8 for real pictures.
#pragma once
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
}

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace avclips {

using Bytes = std::vector<uint8_t>;

// Runs ffmpeg quietly with the given arguments; true when it succeeded.
inline bool ffmpeg(const std::string& args) {
    std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y " + args + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

// Picture-size byte buffers of one movie's video: the chunk payloads and libavcodec's decoding
// of each, rows top row first, width x bytes-per-pixel bytes a row.
struct Clip {
    int width = 0, height = 0, bits = 0;
    std::vector<Bytes> packets;
    std::vector<Bytes> frames;
    Bytes palette;   // 256 x 4 bytes (blue, green, red, 0) for 8-bit streams
};

// A decoder context opened on the video stream of a file, for decoding packets again.
struct Decoder {
    AVFormatContext* fmt = nullptr;
    AVCodecContext* ctx = nullptr;
    int stream = -1;
    ~Decoder() {
        avcodec_free_context(&ctx);
        avformat_close_input(&fmt);
    }
};

inline bool openDecoder(const std::string& path, Decoder& d) {
    if (avformat_open_input(&d.fmt, path.c_str(), nullptr, nullptr) < 0) return false;
    if (avformat_find_stream_info(d.fmt, nullptr) < 0) return false;
    d.stream = av_find_best_stream(d.fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (d.stream < 0) return false;
    AVCodecParameters* par = d.fmt->streams[d.stream]->codecpar;
    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    if (!codec) return false;
    d.ctx = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(d.ctx, par);
    d.ctx->thread_count = 1;
    return avcodec_open2(d.ctx, codec, nullptr) >= 0;
}

// Reads every video packet of the file and decodes it with libavcodec.
inline bool readClip(const std::string& path, Clip& clip) {
    Decoder d;
    if (!openDecoder(path, d)) return false;
    clip.width = d.ctx->width;
    clip.height = d.ctx->height;
    clip.bits = d.ctx->bits_per_coded_sample;
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    bool ok = true;
    while (ok && av_read_frame(d.fmt, pkt) >= 0) {
        if (pkt->stream_index == d.stream) {
            clip.packets.emplace_back(pkt->data, pkt->data + pkt->size);
            if (avcodec_send_packet(d.ctx, pkt) < 0) ok = false;
            while (ok && avcodec_receive_frame(d.ctx, frame) >= 0) {
                int bpp = frame->format == AV_PIX_FMT_PAL8 ? 1 : 2;
                Bytes out(size_t(clip.width) * clip.height * bpp);
                for (int y = 0; y < clip.height; ++y)
                    std::memcpy(&out[size_t(y) * clip.width * bpp],
                                frame->data[0] + ptrdiff_t(y) * frame->linesize[0],
                                size_t(clip.width) * bpp);
                clip.frames.push_back(std::move(out));
                av_frame_unref(frame);
            }
        }
        av_packet_unref(pkt);
    }
    av_frame_free(&frame);
    av_packet_free(&pkt);
    return ok && clip.frames.size() == clip.packets.size();
}

// A minimal AVI file of one video stream: headers, the frames as 00dc chunks, an index.
inline bool writeAvi(const std::string& path, int width, int height, int bits, uint32_t compression,
                     uint32_t handler, const Bytes& palette, const std::vector<Bytes>& frames) {
    auto fourcc = [](const char* s) {
        return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 |
               uint32_t(uint8_t(s[2])) << 16 | uint32_t(uint8_t(s[3])) << 24;
    };
    Bytes f;
    auto u32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) f.push_back(uint8_t(v >> 8 * i)); };
    auto u16 = [&](uint32_t v) { f.push_back(uint8_t(v)); f.push_back(uint8_t(v >> 8)); };
    auto tag = [&](const char* s) { u32(fourcc(s)); };
    auto patch = [&](size_t at, uint32_t v) { for (int i = 0; i < 4; ++i) f[at + i] = uint8_t(v >> 8 * i); };

    tag("RIFF"); u32(0); tag("AVI ");
    tag("LIST"); size_t hdrl = f.size(); u32(0); tag("hdrl");
    tag("avih"); u32(56);
    u32(66666); u32(0); u32(0); u32(0x10); u32(uint32_t(frames.size())); u32(0); u32(1);
    u32(0); u32(uint32_t(width)); u32(uint32_t(height)); u32(0); u32(0); u32(0); u32(0);
    tag("LIST"); size_t strl = f.size(); u32(0); tag("strl");
    tag("strh"); u32(56);
    tag("vids"); u32(handler); u32(0); u32(0); u32(0); u32(1); u32(15); u32(0);
    u32(uint32_t(frames.size())); u32(0); u32(0xFFFFFFFFu); u32(0);
    u16(0); u16(0); u16(uint32_t(width)); u16(uint32_t(height));
    uint32_t colours = bits <= 8 ? 256 : 0;
    tag("strf"); u32(40 + 4 * colours);
    u32(40); u32(uint32_t(width)); u32(uint32_t(height)); u16(1); u16(uint32_t(bits));
    u32(compression); u32(uint32_t(width * height * ((bits + 7) / 8))); u32(0); u32(0);
    u32(colours); u32(0);
    for (uint32_t i = 0; i < 4 * colours; ++i) f.push_back(i < palette.size() ? palette[i] : 0);
    patch(strl, uint32_t(f.size() - strl - 4));
    patch(hdrl, uint32_t(f.size() - hdrl - 4));
    tag("LIST"); size_t movi = f.size(); u32(0); tag("movi");
    std::vector<uint32_t> offsets;
    for (const Bytes& fr : frames) {
        offsets.push_back(uint32_t(f.size() - (movi + 4)));
        tag("00dc"); u32(uint32_t(fr.size()));
        f.insert(f.end(), fr.begin(), fr.end());
        if (fr.size() & 1) f.push_back(0);
    }
    patch(movi, uint32_t(f.size() - movi - 4));
    tag("idx1"); u32(uint32_t(16 * frames.size()));
    for (size_t i = 0; i < frames.size(); ++i) {
        tag("00dc"); u32(0x10); u32(offsets[i]); u32(uint32_t(frames[i].size()));
    }
    patch(4, uint32_t(f.size() - 8));
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) return false;
    bool ok = std::fwrite(f.data(), 1, f.size(), out) == f.size();
    return std::fclose(out) == 0 && ok;
}

// ---- Encoders for 8-bit pictures (bottom row first, width x height bytes) -------------------

// The 8-bit block codec, using only codes that every reader takes alike: skips (1-1023), one
// colour (80xxh-83xxh), two colours (pattern below 8000h) and eight colours (patterns 9000h and up).
// A block equal to prev (when given) is skipped; a block of more than two colours keeps two
// per quadrant.
inline Bytes encodeCram8(const Bytes& pic, const Bytes* prev, int width, int height) {
    Bytes out;
    auto w16 = [&](uint32_t v) { out.push_back(uint8_t(v)); out.push_back(uint8_t(v >> 8)); };
    uint32_t skip = 0;
    auto flush = [&] { while (skip) { uint32_t n = skip > 1023 ? 1023 : skip; w16(0x8400 | n); skip -= n; } };
    for (int by = 0; by < height / 4; ++by)
        for (int bx = 0; bx < width / 4; ++bx) {
            uint8_t px[16];   // row 0 = bottom row of the block
            bool same = prev != nullptr;
            for (int r = 0; r < 4; ++r)
                for (int k = 0; k < 4; ++k) {
                    size_t at = size_t(by * 4 + r) * width + bx * 4 + k;
                    px[r * 4 + k] = pic[at];
                    if (prev && (*prev)[at] != pic[at]) same = false;
                }
            if (same) { ++skip; continue; }
            flush();
            std::map<uint8_t, int> counts;
            for (uint8_t p : px) counts[p]++;
            if (counts.size() == 1) { w16(0x8000 | uint32_t(bx & 3) << 8 | px[0]); continue; }   // 80h-83h
            if (counts.size() == 2) {
                uint8_t second = px[15], first = 0;
                for (auto& [c, n] : counts) if (c != second) first = c;
                uint32_t w = 0;
                for (int i = 0; i < 16; ++i) if (px[i] == first) w |= 1u << i;
                w16(w); out.push_back(first); out.push_back(second);
                continue;
            }
            // Eight colours: per quadrant the pixel's own colour for the "first" ones, the most
            // common other colour for the rest.
            uint8_t c[8];
            uint32_t w = 0;
            for (int q = 0; q < 4; ++q) {
                int r0 = q < 2 ? 0 : 2, k0 = (q & 1) ? 2 : 0;   // quadrants: 0/1 bottom, 2/3 top
                int idx[4] = {r0 * 4 + k0, r0 * 4 + k0 + 1, (r0 + 1) * 4 + k0, (r0 + 1) * 4 + k0 + 1};
                uint8_t second = px[idx[3]];   // the top-right pixel of the quadrant
                uint8_t first = second;
                for (int i : idx) if (px[i] != second) first = px[i];
                for (int i : idx) if (px[i] == first && first != second) w |= 1u << i;
                if (q == 3) {
                    // Pixel 15 must take the first colour of its pair: swap the pair's roles.
                    for (int i : idx) w ^= 1u << i;
                    std::swap(first, second);
                }
                c[q == 0 ? 0 : q == 1 ? 2 : q == 2 ? 4 : 6] = first;
                c[q == 0 ? 1 : q == 1 ? 3 : q == 2 ? 5 : 7] = second;
            }
            if (!(w & 0x7000)) {   // codes 9000h up: flip the top-left pair to set bits 12-13
                for (int i : {8, 9, 12, 13}) w ^= 1u << i;
                std::swap(c[4], c[5]);
            }
            w16(w);
            out.insert(out.end(), c, c + 8);
        }
    flush();
    return out;
}

// BMP RLE8: runs and absolute runs within each line, end of line, end of bitmap.
inline Bytes encodeRle8(const Bytes& pic, int width, int height) {
    Bytes out;
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = &pic[size_t(y) * width];
        int x = 0;
        while (x < width) {
            int run = 1;
            while (x + run < width && run < 255 && row[x + run] == row[x]) ++run;
            if (run >= 3 || width - x < 3) {
                out.push_back(uint8_t(run)); out.push_back(row[x]);
                x += run;
                continue;
            }
            int lit = 0;   // literal stretch up to the next run of three
            while (x + lit < width && lit < 255 &&
                   !(x + lit + 2 < width && row[x + lit] == row[x + lit + 1] && row[x + lit] == row[x + lit + 2]))
                ++lit;
            if (lit < 3) { out.push_back(1); out.push_back(row[x]); x += 1; continue; }
            out.push_back(0); out.push_back(uint8_t(lit));
            out.insert(out.end(), row + x, row + x + lit);
            if (lit & 1) out.push_back(0);
            x += lit;
        }
        out.push_back(0); out.push_back(y + 1 < height ? 0 : 1);
    }
    return out;
}

// 3-3-2 pictures from an ffmpeg source as 8-bit frames, bottom row first, with the matching
// palette.
inline bool pictures332(const std::string& source, int width, int height, int count,
                        const std::string& dir, std::vector<Bytes>& pics, Bytes& palette) {
    std::string raw = dir + "/pics332_" + std::to_string(width) + "_" + std::to_string(count) + ".raw";
    if (!ffmpeg("-f lavfi -i " + source + "=size=" + std::to_string(width) + "x" + std::to_string(height) +
                ":rate=15 -frames:v " + std::to_string(count) + " -pix_fmt rgb8 -f rawvideo " + raw))
        return false;
    std::FILE* in = std::fopen(raw.c_str(), "rb");
    if (!in) return false;
    size_t n = size_t(width) * height;
    Bytes top(n);
    while (std::fread(top.data(), 1, n, in) == n) {
        Bytes pic(n);
        for (int y = 0; y < height; ++y)
            std::memcpy(&pic[size_t(y) * width], &top[size_t(height - 1 - y) * width], width);
        pics.push_back(std::move(pic));
    }
    std::fclose(in);
    palette.assign(1024, 0);
    for (int i = 0; i < 256; ++i) {   // rgb8: red bits 5-7, green 2-4, blue 0-1
        palette[4 * i + 0] = uint8_t((i & 3) * 85);
        palette[4 * i + 1] = uint8_t(((i >> 2) & 7) * 255 / 7);
        palette[4 * i + 2] = uint8_t(((i >> 5) & 7) * 255 / 7);
    }
    return int(pics.size()) == count;
}

} // namespace avclips
