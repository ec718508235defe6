// The inputs through FFmpeg (avinput.cpp, avvideo.cpp, avaudio.cpp) are a module of their own,
// loaded on first use: linked in, FFmpeg's libraries and the two hundred they bring with them
// would be mapped and relocated in every run, some 30 MiB of resident memory, though most runs
// open no such source.
#include <string>

#include "pc/host/audio.h"
#include "pc/host/module.h"
#include "pc/host/videosource.h"

namespace pc {
namespace {

// The module's entry point named; null, with the loader's message, when it cannot be had.
void* avEntry(const char* name, std::string& error) {
    static HostModule module(VCR_AV_MODULE, "the FFmpeg inputs");
    return module.entry(name, error);
}

} // namespace

std::unique_ptr<VideoSource> makeAvVideoSource(const std::string& source, std::string& error, const std::string& name) {
    using Entry = VideoSource*(const std::string&, std::string&, const std::string&);
    auto* open = reinterpret_cast<Entry*>(avEntry("vcrAvVideoSource", error));
    return std::unique_ptr<VideoSource>(open ? open(source, error, name) : nullptr);
}

std::unique_ptr<AudioIn> makeAvAudioIn(const std::string& source, std::string& error) {
    using Entry = AudioIn*(const std::string&, std::string&);
    auto* open = reinterpret_cast<Entry*>(avEntry("vcrAvAudioIn", error));
    return std::unique_ptr<AudioIn>(open ? open(source, error) : nullptr);
}

} // namespace pc
