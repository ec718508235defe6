// vcap: the capture application. It brings the emulated PC up from the machine profile, loads
// the capture driver through the Windows stand-in as the multimedia system does, talks to it
// only through DRIVERPROC's messages, and writes what it captures as BMP and AVI files.
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <numeric>
#include <string>
#include <functional>
#include <memory>
#include <sstream>
#include <vector>

#include <CLI/CLI.hpp>

#include "vcap/vcap.h"
#include "win16/host.h"
#include "win16/kernel.h"
#include "win16/mmsystem.h"
#include "win16/resource.h"
#include "win16/ver.h"

namespace fs = std::filesystem;

namespace vcap {
namespace {

// The NTSC-style fraction 30000/1001 gives 1,000,000 * 1001 / 30000 = 33366.67 microseconds a
// frame, rounded to 33367. streamCommand reaches the same number by its own arithmetic when
// cardRate is set, so preview and a movie at the card's rate ask the driver for the same period.
constexpr DWORD kCardMicroSecPerFrame = 33367;   // 29.97 frames a second

// Returns kUsage so that a caller can end with "return usage(...)". With a command the hint
// becomes, for example, "Run 'vcap frame --help'"; without one the empty string leaves "Run 'vcap
// --help'".
int usage(const std::string& message, const std::string& command = "") {
    std::fprintf(stderr, "vcap: %s\nRun 'vcap %s--help' for more information.\n", message.c_str(),
                 command.empty() ? "" : (command + " ").c_str());
    return kUsage;
}

// ---- arguments ----

struct Args {
    std::string command;
    // parseArgs fills this in a fixed order that the commands index without checking: the file or
    // the dialog's name is [0], and for stream the length as it was typed is [1]. For set it holds
    // the KEY=VALUE arguments instead.
    std::vector<std::string> positional;   // after the command
    std::string driver;
    // Zero in width, height or bits means the option was not given, and applyFormat then keeps the
    // driver's current value. Width and height are set together, so testing the width alone is
    // enough.
    int width = 0, height = 0, bits = 0, buffers = 4;
    double rate = 15.0, holdMs = 0, seconds = 0;
    // Kept as a flag because 30000/1001 is not a whole number of thousandths: streamCommand writes
    // the exact fraction into the movie when it is set, and derives a fraction from rate
    // otherwise.
    bool cardRate = false;                          // the card's own 29.97 frames a second
    uint64_t maxBytes = AviWriter::kMaxBytes;       // the movie's size limit
    bool times = false;
    std::string script, render;       // dialog: the user's actions, the picture of the dialog
};

// The fourth conversion is there to catch trailing text: "320x240" converts three items and
// passes, "320x240p" converts four and fails. The outputs may be written even when the result is
// false, so they count only after true.
bool parseSize(const std::string& v, int& w, int& h) {
    char x = 0, extra = 0;
    return std::sscanf(v.c_str(), "%d%c%d%c", &w, &x, &h, &extra) == 3 && (x == 'x' || x == 'X') && w > 0 &&
           h > 0 && w <= 4096 && h <= 4096;
}

// Accepts the text only when strtod used all of it. An empty string needs its own test, because
// there the end pointer also stands on the terminating zero; errno catches values out of a
// double's range, and isfinite the words "inf" and "nan", which strtod takes.
bool parseNumber(const std::string& v, double& out) {
    char* end = nullptr;
    errno = 0;
    out = std::strtod(v.c_str(), &end);
    return !v.empty() && end && *end == '\0' && errno == 0 && std::isfinite(out);
}

// A check of an option's value: the message when it is bad, else "".
CLI::Validator check(const char* what, std::function<std::string(const std::string&)> bad) {
    // The library treats a non-empty result as the error and an empty one as success. The
    // description stays empty so that the help shows just the type name each option sets.
    return CLI::Validator([bad](std::string& v) { return bad(v); }, "", what);
}

const CLI::Validator kSize = check("WxH", [](const std::string& v) {
    int w = 0, h = 0;
    return parseSize(v, w, h) ? "" : "bad size '" + v + "' (expected WxH, for example 320x240)";
});
const CLI::Validator kBits = check("8|16|24", [](const std::string& v) -> std::string {
    return v == "8" || v == "16" || v == "24" ? "" : "bad bits '" + v + "' (expected 8, 16 or 24)";
});
const CLI::Validator kFile = check("FILE", [](const std::string& v) -> std::string { return v.empty() ? "needs a file" : ""; });

// The subcommands' list in the help: each with the arguments it takes.
class Formatter : public CLI::Formatter {
public:
    std::string make_subcommand(const CLI::App* sub) const override {
        std::string name = sub->get_name();
        // Positional arguments are listed by name, with "..." after one that takes several values,
        // so set shows as "set KEY=VALUE...".
        for (const CLI::Option* o : sub->get_options([](const CLI::Option* o) { return o->get_positional(); }))
            name += " " + o->get_name() + (o->get_items_expected_max() > 1 ? "..." : "");
        // The help flag is itself a non-positional option of every subcommand, so a count of one
        // means the command has no options of its own and "[OPTIONS]" would mislead.
        if (sub->get_options([](const CLI::Option* o) { return o->nonpositional(); }).size() > 1) name += " [OPTIONS]";
        std::stringstream out;
        CLI::detail::format_help(out, name, sub->get_description(), column_width_);
        return out.str();
    }
};

const char kFooter[] =
    "The machine is described by PC_PROFILE (a file of key=value lines) and PC_OPTIONS, as for\n"
    "vcr: clock, display, screens, keys, capture, capture.source, windir (the directory that\n"
    "holds SYSTEM.INI), ...\n"
    "\n"
    "Exit status: 0 on success, 1 when the driver, a file or the machine fails, 2 for bad\n"
    "arguments.";

// The command line into a: -1 when the command is to run, else the exit status (after the help
// or the message about a bad argument).
int parseArgs(int argc, char** argv, Args& a) {
    CLI::App app("Captures pictures from the Kinovex capture card through its Windows capture driver.", "vcap");
    auto formatter = std::make_shared<Formatter>();
    formatter->column_width(34);
    // The formatter and the fallthrough setting are inherited by a subcommand when it is added, so
    // both must be in place before the first add_subcommand.
    app.formatter(formatter);
    // Lets an option of the main program stand after the command, as in "vcap frame out.bmp
    // --driver x.drv".
    app.fallthrough();
    // No command at all is let through the parser, so that the missing one gets vcap's own message
    // further down instead of the library's.
    app.require_subcommand(0, 1);
    app.add_option("--driver", a.driver,
                   "the driver to load; by default the msvideo= entry of [drivers]\n"
                   "in SYSTEM.INI, else Kinovex.drv beside vcap or in the Windows\n"
                   "directory")
        ->type_name("FILE")
        ->check(kFile);
    // The values are collected as text: the checks see exactly what the user typed, messages can
    // quote it, and an empty string tells that the option was not given. One set of strings serves
    // several commands because at most one command can be on the line.
    std::string size, bits, rate, buffers, hold, maxSize, file, seconds;
    auto sizeAndBits = [&](CLI::App* c) {
        c->add_option("--size", size, "the picture's size, for example 320x240")->type_name("WxH")->check(kSize);
        c->add_option("--bits", bits, "the picture's depth")->type_name("8|16|24")->check(kBits);
    };
    auto addBuffers = [&](CLI::App* c) {
        c->add_option("--buffers", buffers, "the buffers given to the driver (1 to 64, 4 by default)")
            ->type_name("N")
            ->check(check("N", [](const std::string& v) -> std::string {
                double n = 0;
                return parseNumber(v, n) && n >= 1 && n <= 64 && n == std::floor(n) ? ""
                                                                                    : "bad buffer count '" + v + "' (expected 1 to 64)";
            }));
    };
    app.add_subcommand("info",
                       "open the channels and print the capabilities, the current\n"
                       "format, the driver's SYSTEM.INI settings and the settings\n"
                       "in effect (as the driver's dialogs show them)");
    app.add_subcommand("formats", "list the sizes and depths the driver takes");
    app.add_subcommand("set",
                       "change settings through the driver's dialogs, as a user\n"
                       "does, and save them with the dialog's OK: Interrupt,\n"
                       "MemoryBase, PortBase (setup), SizeGran, VideoFormat\n"
                       "(format), VideoCable, Hue, Color, Contrast, Red, Green,\n"
                       "Blue, HorzStart, VertStart (source)")
        ->add_option("KEY=VALUE", a.positional, "a setting and its new value")
        ->required();
    CLI::App* frame = app.add_subcommand("frame", "take one frame and write it as a BMP file");
    frame->add_option("FILE.bmp", file, "the BMP file to write")->required();
    sizeAndBits(frame);
    CLI::App* stream = app.add_subcommand(
        "stream",
        "stream for SECONDS (virtual time) into an uncompressed AVI\n"
        "file and report the frames delivered (pictures), skipped\n"
        "(empty frames of the movie) and the rate of pictures; each\n"
        "frame lands in the movie at its capture time. FPS is at\n"
        "most the card's 29.97 (30 is taken as that). --hold keeps\n"
        "every filled buffer MS milliseconds before giving it back\n"
        "(a slow application); --times prints each frame's capture\n"
        "time; the movie stops before it grows past BYTES (at most\n"
        "and by default the AVI limit of 4 GiB). A write that fails\n"
        "ends the movie with what was written before");
    stream->add_option("FILE.avi", file, "the movie to write")->required();
    stream->add_option("SECONDS", seconds, "how long to stream, in virtual seconds")
        ->required()
        ->check(check("SECONDS", [](const std::string& v) -> std::string {
            double n = 0;
            return parseNumber(v, n) && n > 0 && n <= 86400
                       ? ""
                       : "bad length '" + v + "' (expected seconds, above 0 and at most 86400)";
        }));
    stream->add_option("--rate", rate, "frames a second (15 by default)")
        ->type_name("FPS")
        ->check(check("FPS", [](const std::string& v) -> std::string {
            double n = 0;
            if (!parseNumber(v, n) || n <= 0) return "bad rate '" + v + "' (expected frames a second, above 0)";
            // The card gives a picture every second field: 29.97 frames a second. Its nominal 30
            // is taken as that rate; more is refused.
            if (n > 30) return "bad rate '" + v + "': the card gives at most 29.97 frames a second";
            return "";
        }));
    sizeAndBits(stream);
    addBuffers(stream);
    stream->add_option("--hold", hold, "keep each filled buffer MS milliseconds (0 to 600000)")
        ->type_name("MS")
        ->check(check("MS", [](const std::string& v) -> std::string {
            double n = 0;
            return parseNumber(v, n) && n >= 0 && n <= 600000 ? ""
                                                              : "bad hold '" + v + "' (expected milliseconds, 0 to 600000)";
        }));
    stream->add_flag("--times", a.times, "print each frame's capture time");
    stream->add_option("--max-size", maxSize, "the movie's size limit in bytes")
        ->type_name("BYTES")
        ->check(check("BYTES", [](const std::string& v) -> std::string {
            double n = 0;
            return parseNumber(v, n) && n >= 1024 && n <= double(AviWriter::kMaxBytes) && n == std::floor(n)
                       ? ""
                       : "bad size limit '" + v + "' (expected bytes, 1024 to " + std::to_string(AviWriter::kMaxBytes) + ")";
        }));
    CLI::App* preview = app.add_subcommand("preview",
                                           "show the card's pictures in a window at the card's rate;\n"
                                           "Esc or closing the window ends it");
    sizeAndBits(preview);
    addBuffers(preview);
    CLI::App* dialog = app.add_subcommand(
        "dialog",
        "run one of the driver's dialogs: in a window (the source\n"
        "dialog with the card's live picture beside it), or played\n"
        "by the script's lines (press, pick, scroll, drag, type, key,\n"
        "focus, answer, show, render, endsession), printing what\n"
        "they show and the dialog's result; --render writes the\n"
        "dialog's picture (as it opened, or before the last line)");
    dialog->add_option("setup|format|source", file, "the dialog")->required();
    dialog->add_option("--script", a.script, "the user's actions, one a line")->type_name("FILE")->check(kFile);
    dialog->add_option("--render", a.render, "write the dialog's picture")->type_name("FILE.png")->check(kFile);

    // A value never starts with "--": an option followed by another, or at the end of the line,
    // lacks its value (the library would take the next option as the value).
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--") break;
        bool takesValue = false;
        // The line has not been parsed yet, so the command is unknown and an option is looked up
        // in every subcommand as well as in the main program. A minimum of zero expected items
        // marks a flag such as --times, which needs no value.
        for (const CLI::App* c : app.get_subcommands({}))
            if (const CLI::Option* o = c->get_option_no_throw(arg)) takesValue = takesValue || o->get_items_expected_min() > 0;
        if (const CLI::Option* o = app.get_option_no_throw(arg)) takesValue = takesValue || o->get_items_expected_min() > 0;
        if (takesValue && (i + 1 >= argc || std::string(argv[i + 1]).rfind("--", 0) == 0))
            return usage("option " + arg + " needs a value");
    }

    // Set after the subcommands were added, since they copy the footer at that moment: the text
    // about the machine then appears in the main help and not under each command.
    app.footer(kFooter);
    // Without an argument get_subcommands gives the commands found on the line, while
    // get_subcommands({}) gives all those declared. The name is empty before a command is
    // recognised, which usage accepts.
    auto commandName = [&] { return app.get_subcommands().empty() ? std::string() : app.get_subcommands()[0]->get_name(); };
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::string cmd = commandName();
        // The true asks for the leftovers of the subcommand too, since an argument it could not
        // place is kept there and not in the main program.
        std::vector<std::string> extra = app.remaining(true);
        if (dynamic_cast<const CLI::ExtrasError*>(&e) && !extra.empty()) {
            if (cmd.empty()) {
                if (extra[0].rfind("-", 0) == 0) return usage("unknown option '" + extra[0] + "'");
                return usage("unknown command '" + extra[0] + "'");
            }
            // Cuts "--foo=3" down to "--foo", so that the lookup and the message use the name
            // alone. Without an '=' the find gives npos and the whole text stays.
            std::string option = extra[0].substr(0, extra[0].find('='));
            if (option.rfind("-", 0) == 0) {
                // An option that exists for another command gets a different message from one that
                // exists nowhere: "frame --rate 10" says that 'frame' takes no option --rate, not
                // that --rate is unknown.
                for (const CLI::App* other : app.get_subcommands({}))
                    if (other->get_option_no_throw(option)) return usage("'" + cmd + "' takes no option " + option, cmd);
                return usage("unknown option '" + option + "'", cmd);
            }
        }
        const CLI::App* sub = cmd.empty() ? nullptr : app.get_subcommand(cmd);
        // What remains for these two errors is a wrong number of positional arguments, as
        // leftovers that look like options have been answered above.
        if (sub && (dynamic_cast<const CLI::RequiredError*>(&e) || dynamic_cast<const CLI::ExtrasError*>(&e))) {
            // The command's arguments: too few or too many.
            int takes = 0;
            bool more = false;
            // The expected count is summed from the declarations, so it follows them when they
            // change: stream has FILE.avi and SECONDS, giving "takes 2 arguments", while set
            // accepts a list and gives "takes at least 1 argument".
            for (const CLI::Option* o : sub->get_options([](const CLI::Option* o) { return o->get_positional(); })) {
                takes += o->get_items_expected_min();
                more = more || o->get_items_expected_max() > 1;
            }
            if (more) return usage("'" + cmd + "' takes at least " + std::to_string(takes) + " argument", cmd);
            return usage("'" + cmd + "' takes " + std::to_string(takes) + " argument" + (takes == 1 ? "" : "s"), cmd);
        }
        if (dynamic_cast<const CLI::ArgumentMismatch*>(&e)) {
            // An option at the end of the line, or followed by another, without its value.
            std::string what = e.what();
            // The library's text begins with the option's name and a colon, so everything before
            // the first colon is the name to report.
            return usage("option " + what.substr(0, what.find(':')) + " needs a value", cmd);
        }
        return usage(e.what(), cmd);
    }
    a.command = commandName();
    if (a.command.empty()) return usage("no command given");
    // The results of the parse functions are ignored from here on: each text has already passed
    // the same function in its option's check.
    if (!size.empty()) parseSize(size, a.width, a.height);
    if (!bits.empty()) a.bits = std::atoi(bits.c_str());
    if (!buffers.empty()) a.buffers = std::atoi(buffers.c_str());
    if (!hold.empty()) parseNumber(hold, a.holdMs);
    if (!maxSize.empty()) {
        double n = 0;
        parseNumber(maxSize, n);
        // The limit came through a double, which holds whole numbers exactly up to 2^53, far above
        // the 4 GiB ceiling, so no byte is lost in the conversion.
        a.maxBytes = uint64_t(n);
    }
    // The file goes in before the length, because streamCommand reads the path at index 0 and
    // quotes the length from index 1.
    if (!file.empty()) a.positional.push_back(file);
    if (!seconds.empty()) {
        parseNumber(seconds, a.seconds);
        a.positional.push_back(seconds);
    }
    if (!rate.empty()) {
        parseNumber(rate, a.rate);
        // Anything above 29.97 up to the checked maximum of 30 becomes the card's exact rate. A
        // typed 29.97 is not above it and stays an ordinary rate, stored in the movie as 2997/100.
        a.cardRate = a.rate > 29.97;
        if (a.cardRate) std::fprintf(stderr, "vcap: rate %s lowered to the card's 29.97 frames a second\n", rate.c_str());
    }
    // A value no exit status uses, which main takes as the order to go on.
    return -1;
}

// ---- the driver ----

std::string selfDirectory() {
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return "";
    self[n] = '\0';
    return fs::path(self).parent_path().string();
}

// Where the driver is: false with the message when there is none.
bool findDriver(const Args& a, Session& s, std::string& error) {
    if (!a.driver.empty()) {
        s.driverName = a.driver;
        return true;
    }
    char line[260];
    // The value read into line serves only to show that the entry exists and is not empty.
    // OpenDriver is given the key and its section, and finds the file through them.
    if (GetPrivateProfileString("drivers", "msvideo", "", line, sizeof line, "system.ini") > 0) {
        s.driverName = "msvideo";
        s.section = "drivers";
        return true;
    }
    std::string dir = selfDirectory();
    std::error_code ec;
    for (const std::string& candidate : {dir + "/Kinovex.drv", dir + "/../driver/Kinovex.drv"}) {
        // The overload with an error code answers false for a path that cannot be examined, so the
        // search goes on to the next candidate instead of throwing.
        if (fs::is_regular_file(candidate, ec)) {
            // Resolves the ".." in the second candidate, so the driver is loaded, and named in
            // messages, by its plain absolute path.
            s.driverName = fs::canonical(candidate, ec).string();
            return true;
        }
    }
    std::string windir = win16::windowsDirectory();
    for (const std::string& candidate : {windir + "/Kinovex.drv", windir + "/SYSTEM/Kinovex.drv"}) {
        if (fs::is_regular_file(candidate, ec)) {
            s.driverName = candidate;
            return true;
        }
    }
    error = "the Kinovex capture driver is not there: no Kinovex.drv beside vcap or in " + windir +
            " (or its SYSTEM directory), and no msvideo= entry in [drivers] of its SYSTEM.INI; "
            "give one with --driver FILE";
    return false;
}

const char* channelName(DWORD type) {
    switch (type) {
    case VIDEO_EXTERNALIN: return "VIDEO_EXTERNALIN";
    case VIDEO_EXTERNALOUT: return "VIDEO_EXTERNALOUT";
    case VIDEO_IN: return "VIDEO_IN";
    case VIDEO_OUT: return "VIDEO_OUT";
    default: return "?";
    }
}

// ---- formats and frames ----

bool getFormat(HDRVR in, BITMAPINFOHEADER& format, std::string& error) {
    DWORD ret = 0;
    std::memset(&format, 0, sizeof format);
    VIDEO_CONFIGURE_PARMS p{&ret, &format, sizeof format, nullptr, 0};
    // The driver fills format through the pointer in p, whose size field tells it how much room
    // there is.
    LRESULT r = SendDriverMessage(in, DVM_FORMAT, VIDEO_CONFIGURE_GET | VIDEO_CONFIGURE_CURRENT, LPARAM(&p));
    if (r != DV_ERR_OK) {
        error = "the driver gives no current format: error " + std::to_string(r) + ": " + errorText(DWORD(r), in);
        return false;
    }
    if (format.biSize != sizeof format || format.biWidth <= 0 || format.biWidth > 4096 || format.biHeight <= 0 ||
        format.biHeight > 4096 || (format.biBitCount != 8 && format.biBitCount != 16 && format.biBitCount != 24) ||
        format.biCompression != BI_RGB) {
        char what[120];
        std::snprintf(what, sizeof what, "%d x %d at %u bits, compression %u", int(format.biWidth), int(format.biHeight),
                      format.biBitCount, format.biCompression);
        error = std::string("the driver's current format is not one vcap can store: ") + what;
        return false;
    }
    return true;
}

// Sets the format the arguments ask for (what they leave out stays as it is).
bool applyFormat(HDRVR in, const Args& a, BITMAPINFOHEADER& format, std::string& error) {
    if (!getFormat(in, format, error)) return false;
    if (!a.width && !a.bits) return true;
    BITMAPINFOHEADER want = format;
    want.biSize = sizeof want;
    if (a.width) {
        want.biWidth = a.width;
        want.biHeight = a.height;
    }
    if (a.bits) want.biBitCount = WORD(a.bits);
    want.biPlanes = 1;
    want.biCompression = BI_RGB;
    // The size kept from the old format would no longer match after a change of width, height or
    // depth, so it is computed again from the new values.
    want.biSizeImage = rowBytes(want.biWidth, want.biBitCount) * DWORD(want.biHeight);
    DWORD ret = 0;
    VIDEO_CONFIGURE_PARMS p{&ret, &want, sizeof want, nullptr, 0};
    LRESULT r = SendDriverMessage(in, DVM_FORMAT, VIDEO_CONFIGURE_SET, LPARAM(&p));
    if (r != DV_ERR_OK) {
        char what[80];
        std::snprintf(what, sizeof what, "%d x %d at %d bits", int(want.biWidth), int(want.biHeight), want.biBitCount);
        error = std::string("the driver refused the format ") + what + ": error " + std::to_string(r) + ": " +
                errorText(DWORD(r), in);
        // For a format the driver rejects as such, the message adds the sizes it does take at the
        // wanted depth. Other errors, or a request for a depth alone, get no such list.
        if (r == DV_ERR_BADFORMAT && a.width) {
            std::string sizes = sizesText(in, want.biBitCount);
            error += sizes.empty() ? "; it takes no size at " + std::to_string(want.biBitCount) + " bits"
                                   : "; at " + std::to_string(want.biBitCount) + " bits it takes --size " + sizes;
        }
        return false;
    }
    // Read again instead of using want: buffers are sized from this header, so it must hold the
    // driver's own figures.
    return getFormat(in, format, error);
}

// An uncompressed bitmap header may leave biSizeImage at zero; the size is then the row length
// times the height.
DWORD imageSize(const BITMAPINFOHEADER& f) {
    return f.biSizeImage ? f.biSizeImage : rowBytes(f.biWidth, f.biBitCount) * DWORD(f.biHeight);
}

// A delivered picture as 0x00RRGGBB pixels, top row first.
void toRgb(const BITMAPINFOHEADER& f, const std::vector<RGBQUAD>& palette, const uint8_t* data, std::vector<uint32_t>& out) {
    int w = int(f.biWidth), h = int(f.biHeight);
    out.assign(size_t(w) * size_t(h), 0);
    DWORD stride = rowBytes(f.biWidth, f.biBitCount);
    for (int y = 0; y < h; ++y) {
        // Bottom-up storage is turned over here: with a height of 240, output row 0 reads stored
        // row 239 and output row 239 reads stored row 0.
        const uint8_t* row = data + size_t(h - 1 - y) * stride;
        uint32_t* o = &out[size_t(y) * size_t(w)];
        for (int x = 0; x < w; ++x) {
            uint32_t r = 0, g = 0, b = 0;
            if (f.biBitCount == 8) {
                // An index beyond the palette leaves the pixel black, which also covers an empty
                // palette from channelPalette.
                if (row[x] < palette.size()) {
                    r = palette[row[x]].rgbRed;
                    g = palette[row[x]].rgbGreen;
                    b = palette[row[x]].rgbBlue;
                }
            } else if (f.biBitCount == 16) {
                // Two bytes, low byte first, hold five bits each of red, green and blue below an
                // unused top bit. Each part is scaled from 0..31 to 0..255: 0x7C00 has red 31,
                // which becomes 31 * 255 / 31 = 255 and the pixel 0x00FF0000, and a part of 16
                // becomes 131.
                uint32_t v = uint32_t(row[2 * x] | row[2 * x + 1] << 8);
                r = (v >> 10 & 31) * 255 / 31;
                g = (v >> 5 & 31) * 255 / 31;
                b = (v & 31) * 255 / 31;
            } else {
                // At 24 bits the bytes of a pixel are stored blue first, then green, then red.
                b = row[3 * x];
                g = row[3 * x + 1];
                r = row[3 * x + 2];
            }
            o[x] = r << 16 | g << 8 | b;
        }
    }
}

// ---- streaming ----

// What the driver's callback reports, in order; filled inside the capture interrupt, taken by
// the main loop between its platform calls.
struct StreamEvent {
    UINT msg;
    // For MM_DRVM_DATA this is the address of the VIDEOHDR the driver gives back; the readers cast
    // it and do not look at it for MM_DRVM_ERROR.
    DWORD_PTR param;
};
// A ring with one writer and one reader: streamCallback alone moves tail and Stream::next alone
// moves head. Equal indexes mean empty, so one slot stays unused and 1024 slots hold at most 1023
// events.
struct StreamState {
    static constexpr size_t kSize = 1024;
    StreamEvent events[kSize];
    size_t head = 0, tail = 0;   // written by the callback, read by the main loop
    uint32_t lost = 0;           // events that found the ring full
};

// Runs while the driver is at work, so it does no more than note the event: no file is written, no
// memory allocated and no driver message sent. The user value is the StreamState address that
// Stream::start passed. Messages other than data and error are ignored.
void streamCallback(HDRVR, UINT msg, DWORD_PTR user, DWORD_PTR p1, DWORD_PTR) {
    auto* s = reinterpret_cast<StreamState*>(user);
    if (msg != MM_DRVM_DATA && msg != MM_DRVM_ERROR) return;
    size_t next = (s->tail + 1) % StreamState::kSize;
    // The ring is full when moving tail would make it equal to head, which would read as empty.
    // The new event is then dropped and the older ones are kept.
    if (next == s->head) {
        ++s->lost;
        return;
    }
    // The slot is filled before tail moves, so next() cannot be led to an event that is not yet
    // written.
    s->events[s->tail] = {msg, p1};
    s->tail = next;
}

// Owns the capture buffers, their headers and the event ring for one run: start, then next and add
// in turn, then stop. The driver keeps the addresses of the headers, the data and state_ while
// streaming, so the object must stay where it is and the vectors must not change size after start.
class Stream {
public:
    Stream(HDRVR in, const BITMAPINFOHEADER& format, int buffers) : in_(in) {
        DWORD size = imageSize(format);
        data_.resize(size_t(buffers));
        headers_.resize(size_t(buffers));
        for (int i = 0; i < buffers; ++i) {
            data_[size_t(i)].assign(size, 0);
            VIDEOHDR& h = headers_[size_t(i)];
            h = VIDEOHDR{};
            // The inner vector has its final size before its address is taken; resizing it later
            // would leave the header pointing at released memory.
            h.lpData = data_[size_t(i)].data();
            h.dwBufferLength = size;
        }
    }

    // Follows the order the driver interface needs: prepare the headers, init, queue the buffers,
    // start. On a failure the error names the step that was refused, and whatever was begun is
    // undone by stop() or the destructor.
    bool start(DWORD microSecPerFrame, HDRVR device, std::string& error) {
        // Header preparation falls to the multimedia system when the driver leaves it.
        for (VIDEOHDR& h : headers_) {
            LRESULT r = SendDriverMessage(in_, DVM_STREAM_PREPAREHEADER, LPARAM(&h), sizeof h);
            // "Not supported" is an accepted answer here, as the driver may leave the preparation
            // to its caller; the flag is set afterwards in both cases, so the driver finds the
            // header marked as prepared.
            if (r != DV_ERR_OK && r != DV_ERR_NOTSUPPORTED) return failed("prepare a buffer", r, error);
            h.dwFlags |= VHDR_PREPARED;
        }
        VIDEO_STREAM_INIT_PARMS init{microSecPerFrame, DWORD_PTR(&streamCallback), DWORD_PTR(&state_), CALLBACK_FUNCTION,
                                     DWORD_PTR(device)};
        LRESULT r = SendDriverMessage(in_, DVM_STREAM_INIT, LPARAM(&init), sizeof init);
        if (r != DV_ERR_OK) return failed("start streaming", r, error);
        // Set as soon as init has succeeded and before the buffers are queued, so that a failure
        // in add or in the start message still makes stop() close the stream.
        initialised_ = true;
        // All buffers are queued before the start message, so the first picture already has a
        // place to go.
        for (VIDEOHDR& h : headers_)
            if (!add(h, error)) return false;
        r = SendDriverMessage(in_, DVM_STREAM_START, 0, 0);
        if (r != DV_ERR_OK) return failed("start streaming", r, error);
        return true;
    }

    // Hands a buffer to the driver. From here until its data event comes back the driver may write
    // into it, so a caller must be finished with the picture first.
    bool add(VIDEOHDR& h, std::string& error) {
        LRESULT r = SendDriverMessage(in_, DVM_STREAM_ADDBUFFER, LPARAM(&h), sizeof h);
        if (r != DV_ERR_OK) return failed("give the driver a buffer", r, error);
        return true;
    }

    // The next event, if any.
    bool next(StreamEvent& e) {
        if (state_.head == state_.tail) return false;
        e = state_.events[state_.head];
        state_.head = (state_.head + 1) % StreamState::kSize;
        return true;
    }

    // Stops, takes back every buffer, and gives the skip count the driver reports.
    DWORD stop() {
        // Makes a second call, or a call after a failed start, do nothing but return 0.
        if (!initialised_) return 0;
        SendDriverMessage(in_, DVM_STREAM_STOP, 0, 0);
        // Reset comes before fini, so that the driver lets go of the queued buffers while the
        // stream still exists.
        SendDriverMessage(in_, DVM_STREAM_RESET, 0, 0);
        DWORD error = 0, skipped = 0;
        // The count is asked for before fini ends the stream it belongs to. It stays 0 if the
        // driver does not answer.
        SendDriverMessage(in_, DVM_STREAM_GETERROR, LPARAM(&error), LPARAM(&skipped));
        SendDriverMessage(in_, DVM_STREAM_FINI, 0, 0);
        initialised_ = false;
        return skipped;
    }

    // Covers the early returns of the commands. The body runs before the members are destroyed, so
    // the driver has stopped using the buffers and the ring by the time their memory goes. Since a
    // Stream is local to its command, this also comes before main closes the channel.
    ~Stream() { stop(); }

private:
    // Always false, so that start and add can report and return in one statement.
    bool failed(const char* what, LRESULT r, std::string& error) {
        error = std::string("cannot ") + what + ": error " + std::to_string(r) + ": " + errorText(DWORD(r), in_);
        return false;
    }

    HDRVR in_;
    std::vector<std::vector<uint8_t>> data_;
    std::vector<VIDEOHDR> headers_;
    StreamState state_;
    bool initialised_ = false;
};

// ---- commands ----

int infoCommand(Session& s) {
    // Both channels belong to the same driver, so the module handle of either will do; the loop
    // leaves the last one here.
    HINSTANCE hinst = 0;
    struct {
        DWORD type;
        HDRVR* h;
    } channels[] = {{VIDEO_IN, &s.videoIn}, {VIDEO_EXTERNALIN, &s.externalIn}};
    // The handles are stored straight into the session through the table's pointers, so main's
    // closeChannels finds them even when the second channel fails to open. openChannel has printed
    // the reason by then.
    for (auto& c : channels) {
        *c.h = openChannel(s, c.type);
        if (!*c.h) return kFailed;
        hinst = GetDriverModuleHandle(*c.h);
    }
    char file[260] = "";
    GetModuleFileName(hinst, file, sizeof file);
    const MODULERESOURCES* r = Win16ModuleResources(hinst);
    std::printf("Driver: %s\n", file);
    if (r && r->description) std::printf("Description: %s\n", r->description);
    DWORD handle = 0, size = GetFileVersionInfoSize(file, &handle);
    std::vector<uint8_t> version(size);
    void* value = nullptr;
    UINT len = 0;
    // A driver without version information gives size 0 and the line is left out. The length is
    // checked before the fixed block is copied, and the copy avoids reading a structure through a
    // pointer that may not be aligned for it.
    if (size && GetFileVersionInfo(file, handle, size, version.data()) && VerQueryValue(version.data(), "\\", &value, &len) &&
        len >= sizeof(VS_FIXEDFILEINFO)) {
        VS_FIXEDFILEINFO fixed;
        std::memcpy(&fixed, value, sizeof fixed);
        // Each 32-bit word packs two parts of the version, high half first: 0x00010002 prints as
        // 1.2.
        std::printf("Version: %u.%u.%u.%u\n", fixed.dwFileVersionMS >> 16, fixed.dwFileVersionMS & 0xFFFF,
                    fixed.dwFileVersionLS >> 16, fixed.dwFileVersionLS & 0xFFFF);
    }
    DWORD api = 0;
    if (SendDriverMessage(s.videoIn, DVM_GETVIDEOAPIVER, LPARAM(&api), 0) == DV_ERR_OK)
        std::printf("Video API version: %u\n", api);

    for (auto& c : channels) {
        CHANNEL_CAPS caps{};
        LRESULT res = SendDriverMessage(*c.h, DVM_GET_CHANNEL_CAPS, LPARAM(&caps), sizeof caps);
        if (res != DV_ERR_OK) {
            std::printf("%s capabilities: none (error %d: %s)\n", channelName(c.type), int(res),
                        errorText(DWORD(res), *c.h).c_str());
            // A channel that reports no capabilities does not end the command; the other channel
            // and the settings are still printed.
            continue;
        }
        std::string flags;
        if (caps.dwFlags & VCAPS_OVERLAY) flags += " overlay";
        if (caps.dwFlags & VCAPS_SRC_CAN_CLIP) flags += " source-clip";
        if (caps.dwFlags & VCAPS_DST_CAN_CLIP) flags += " destination-clip";
        if (caps.dwFlags & VCAPS_CAN_SCALE) flags += " scale";
        std::printf("%s capabilities: flags 0x%X (%s)\n", channelName(c.type), caps.dwFlags,
                    flags.empty() ? "none" : flags.c_str() + 1);
        std::printf("  source rectangle steps: x %u, y %u, width %u, height %u\n", caps.dwSrcRectXMod,
                    caps.dwSrcRectYMod, caps.dwSrcRectWidthMod, caps.dwSrcRectHeightMod);
        std::printf("  destination rectangle steps: x %u, y %u, width %u, height %u\n", caps.dwDstRectXMod,
                    caps.dwDstRectYMod, caps.dwDstRectWidthMod, caps.dwDstRectHeightMod);
    }

    BITMAPINFOHEADER format;
    std::string error;
    if (!getFormat(s.videoIn, format, error)) return fail(error);
    std::printf("Format: %d x %d, %u bits, image size %u\n", int(format.biWidth), int(format.biHeight),
                format.biBitCount, imageSize(format));
    if (format.biBitCount == 8) std::printf("Palette: %zu entries\n", channelPalette(s.videoIn).size());
    RECT rc{};
    if (SendDriverMessage(s.videoIn, DVM_SRC_RECT, LPARAM(&rc), VIDEO_CONFIGURE_GET | VIDEO_CONFIGURE_CURRENT) == DV_ERR_OK)
        std::printf("Source rectangle: %d, %d, %d, %d\n", rc.left, rc.top, rc.right, rc.bottom);
    rc = RECT{};
    if (SendDriverMessage(s.externalIn, DVM_DST_RECT, LPARAM(&rc), VIDEO_CONFIGURE_GET | VIDEO_CONFIGURE_CURRENT) ==
        DV_ERR_OK)
        std::printf("Destination rectangle: %d, %d, %d, %d\n", rc.left, rc.top, rc.right, rc.bottom);

    // The driver's settings: its section of SYSTEM.INI, named like its file.
    std::string section = file;
    // Keeps what follows the last slash, backslash or colon: "C:\WINDOWS\Kinovex.drv" gives
    // "Kinovex.drv". Without a separator npos + 1 wraps to 0 and the whole name is kept.
    section = section.substr(section.find_last_of("\\/:") + 1);
    std::vector<char> keys(4096);
    // A null key asks for the names of all keys in the section, one after another, each ended by a
    // zero, with one more zero at the end.
    int n = GetPrivateProfileString(section.c_str(), nullptr, "", keys.data(), int(keys.size()), "system.ini");
    std::printf("Settings [%s]:%s\n", section.c_str(), n ? "" : " none");
    // Steps from name to name: for "Hue\0Color\0\0" it visits Hue and Color and stops at the empty
    // string. The buffer starts zeroed, so an empty section ends the loop at once.
    for (const char* k = keys.data(); *k; k += std::strlen(k) + 1) {
        char v[256];
        GetPrivateProfileString(section.c_str(), k, "", v, sizeof v, "system.ini");
        std::printf("  %s=%s\n", k, v);
    }
    printSettingsInEffect(s);
    return kOk;
}

// Takes a single picture with one DVM_FRAME message, without a stream or callback. The file is
// written only after the picture has arrived, so a failed capture leaves an existing file of that
// name as it was.
int frameCommand(Session& s, const Args& a) {
    const std::string& path = a.positional[0];
    s.videoIn = openChannel(s, VIDEO_IN);
    if (!s.videoIn) return kFailed;
    BITMAPINFOHEADER format;
    std::string error;
    if (!applyFormat(s.videoIn, a, format, error)) return fail(error);
    // Sized from the format read back after applyFormat, since the driver fills the buffer by that
    // format and not by the one asked for.
    std::vector<uint8_t> data(imageSize(format));
    VIDEOHDR h{};
    h.lpData = data.data();
    h.dwBufferLength = DWORD(data.size());
    LRESULT r = SendDriverMessage(s.videoIn, DVM_FRAME, LPARAM(&h), sizeof h);
    if (r != DV_ERR_OK) return fail("cannot take a frame: error " + std::to_string(r) + ": " + errorText(DWORD(r), s.videoIn));
    std::vector<RGBQUAD> palette;
    if (format.biBitCount == 8) palette = channelPalette(s.videoIn);
    if (!writeBmp(path, format, palette, data.data(), error)) return fail(error);
    std::printf("%s: %d x %d, %u bits\n", path.c_str(), int(format.biWidth), int(format.biHeight), format.biBitCount);
    return kOk;
}

// Three stages: set up the format, movie and stream; loop over the driver's events until the time
// is up, the movie takes no more or the driver refuses a buffer; then stop, close the movie and
// report. The lambdas place and take share ok, writing and the frame index with the loop.
int streamCommand(Session& s, const Args& a) {
    const std::string& path = a.positional[0];
    double seconds = a.seconds;
    s.videoIn = openChannel(s, VIDEO_IN);
    if (!s.videoIn) return kFailed;
    BITMAPINFOHEADER format;
    std::string error;
    if (!applyFormat(s.videoIn, a, format, error)) return fail(error);
    std::vector<RGBQUAD> palette;
    if (format.biBitCount == 8) palette = channelPalette(s.videoIn);
    // The file's rate as a fraction: the card's own 30000/1001, else in thousandths of a frame
    // a second.
    DWORD rate = 30000, scale = 1001;
    if (!a.cardRate) {
        // The rate in thousandths reduced to lowest terms: 12.5 gives 12500/1000, the common
        // divisor 500 makes it 25/2, and the next divisor is 1, which ends the loop. The period is
        // then 1,000,000 * 2 / 25 = 80000 microseconds.
        rate = DWORD(std::lround(a.rate * 1000));
        scale = 1000;
        for (DWORD g = std::gcd(rate, scale); g > 1; g = std::gcd(rate, scale)) {
            rate /= g;
            scale /= g;
        }
    }
    auto usPerFrame = DWORD(std::lround(1e6 * scale / rate));
    AviWriter avi;
    // The movie is opened before the card starts, so a path that cannot be written fails before
    // anything is captured.
    if (!avi.open(path, format, palette, usPerFrame, rate, scale, a.maxBytes, error)) return fail(error);
    Stream stream(s.videoIn, format, a.buffers);
    if (!stream.start(usPerFrame, s.videoIn, error)) {
        // The error from start is the one to report, so what close says is put aside; the movie
        // without pictures is then discarded.
        std::string ignored;
        avi.close(ignored);
        avi.discard();
        return fail(error);
    }
    // The loop compares timeGetTime() - start with the length in unsigned arithmetic, which stays
    // right when the millisecond clock passes its 32-bit limit. The longest run, 86400 s, is
    // 86,400,000 ms and fits.
    DWORD start = timeGetTime(), length = DWORD(std::lround(seconds * 1000));
    DWORD delivered = 0, skippedSeen = 0;
    bool ok = true;         // the driver takes the buffers back
    bool writing = true;    // the movie takes more frames
    // Each frame goes into the movie where its capture time puts it (never before the frame
    // written last), with empty chunks for the frames that no picture filled.
    DWORD nextIndex = 0;
    auto place = [&](const VIDEOHDR& h) {
        // Rounds the capture time to the nearest frame. At 15 frames a second the period is 66667,
        // so 200 ms gives (200000 + 33333) / 66667 = 3. The product needs 64 bits, because
        // milliseconds times 1000 pass 32 bits after about 4295 seconds.
        auto index = DWORD((uint64_t(h.dwTimeCaptured) * 1000 + usPerFrame / 2) / usPerFrame);
        // Fills the gap with empty chunks: if frame 1 is next and the picture belongs at 3, frames
        // 1 and 2 become empty. A picture whose index is already taken skips the loop and goes to
        // the next free frame, so none is overwritten.
        while (writing && nextIndex < index) {
            writing = avi.addFrame(nullptr, 0);
            ++nextIndex;
        }
        if (writing) writing = avi.addFrame(h.lpData, h.dwBytesUsed);
        ++nextIndex;
        // A picture the writer did not take is neither listed nor numbered.
        if (!writing) return;
        if (a.times) std::printf("frame %u: captured at %u ms\n", delivered, h.dwTimeCaptured);
        ++delivered;
    };
    // Buffers the application still holds, with the time it gives each back.
    std::vector<std::pair<DWORD, VIDEOHDR*>> held;
    auto holdMs = DWORD(std::lround(a.holdMs));
    // Drains the ring, puts the pictures into the movie, then returns the buffers that are due.
    // With readd false, after the stream has stopped, it still stores pictures but gives nothing
    // back.
    auto take = [&](bool readd) {
        StreamEvent e;
        while (ok && stream.next(e)) {
            if (e.msg == MM_DRVM_ERROR) {
                ++skippedSeen;
                continue;
            }
            auto* h = reinterpret_cast<VIDEOHDR*>(e.param);
            // The picture is written while the buffer is still the application's; once it is added
            // again the driver may overwrite it. A buffer that came back empty has nothing to
            // place.
            if (h->dwBytesUsed > 0 && writing) place(*h);
            // Empty buffers and those arriving after the movie is full go on this list too,
            // otherwise the driver would have fewer and fewer to fill.
            if (readd && ok) held.push_back({timeGetTime() + holdMs, h});
        }
        for (auto it = held.begin(); ok && readd && it != held.end();) {
            // Tells whether the time has come even when the clock wraps: the unsigned difference
            // is small once it is due and huge before. Due at 0xFFFFFFF0 and now 5 gives 21, so it
            // is returned; due at 150 and now 100 gives 0xFFFFFFCE, so it waits. A hold of 0
            // returns the buffer in the same call.
            if (DWORD(timeGetTime() - it->first) < 0x80000000u) {
                ok = stream.add(*it->second, error);
                it = held.erase(it);
            } else {
                ++it;
            }
        }
    };
    // writing turns false at the size limit as well as after a failed write; neither is treated as
    // an error of the driver, and the two are told apart after the movie is closed.
    while (ok && writing && timeGetTime() - start < length) {
        take(true);
        win16::idle();
    }
    DWORD skipped = stream.stop();
    // Comes after stop, so that pictures delivered up to the last moment and still in the ring
    // reach the movie before it is closed.
    take(false);
    // The driver's total and the error events count the same skips, so the larger is taken; a sum
    // would count them twice.
    skipped = std::max(skipped, skippedSeen);
    std::string closeError;
    bool closed = avi.close(closeError);
    // A driver error comes before anything the movie has to say, and the recording it cut short is
    // thrown away.
    if (!ok) {
        if (closed) avi.discard();
        return fail(error);
    }
    if (!closed) return fail(closeError);
    // A movie without a picture is not kept. Returning here also means that the rate below is
    // worked out only for a movie that holds something.
    if (avi.pictures() == 0) {
        avi.discard();
        if (avi.failed())
            return fail("cannot write '" + path + "': " + std::strerror(avi.writeError()) + "; nothing was recorded");
        return fail("no picture arrived in " + a.positional[1] + " s: nothing was recorded (the card's Interrupt or a "
                    "length shorter than a frame?)");
    }
    // What the movie holds: pictures, empty chunks for the frames of its rate that got none, and
    // the rate of pictures over the movie's length.
    double fileRate = double(rate) / scale;
    // The movie's length is frames / fileRate, so this is pictures over length: 120 pictures among
    // 150 frames at 15 a second give 12.0. The warning below starts under 95 percent, here 14.25.
    double real = fileRate * avi.pictures() / avi.frames();
    std::printf("%s: %u frames delivered, %u skipped, %d x %d at %u bits, %.3f frames a second\n", path.c_str(),
                avi.pictures(), avi.frames() - avi.pictures(), int(format.biWidth), int(format.biHeight),
                format.biBitCount, real);
    // The report goes to stdout and the warnings to stderr; flushing keeps them in this order when
    // both end up in one place.
    std::fflush(stdout);
    if (real < fileRate * 0.95) {
        std::fprintf(stderr, "vcap: the movie got %.3f pictures a second of the %.3f asked: its frames without one are empty",
                     real, fileRate);
        if (skipped) std::fprintf(stderr, " (the driver found no free buffer %u times)\n", skipped);
        else std::fprintf(stderr, " (the card gives no more at %d x %d)\n", int(format.biWidth), int(format.biHeight));
    }
    std::string given = avi.dropped() ? ", the last " + std::to_string(avi.dropped()) + " given up to make room for its index"
                                      : "";
    double at = avi.frames() / fileRate;
    // After a failed write the movie is kept with what it holds, but the command returns failure.
    // Reaching the size limit is a normal end, told on stderr with status kOk.
    if (avi.failed()) {
        char when[64];
        std::snprintf(when, sizeof when, "%.3f", at);
        return fail("cannot write '" + path + "': " + std::strerror(avi.writeError()) + "; the movie ends after " +
                    std::to_string(avi.frames()) + " frames (" + when + " s)" + given);
    }
    if (avi.full())
        std::fprintf(stderr, "vcap: the movie reached the size limit of %llu bytes and ends after %u frames (%.3f s)\n",
                     (unsigned long long)a.maxBytes, avi.frames(), at);
    return kOk;
}

// Shows pictures until Esc is pressed. It uses the same Stream as the movie, at the card's period,
// but gives each buffer back at once and stores nothing. The window is opened before the driver,
// so without a display the command ends before the card is touched.
int previewCommand(Session& s, const Args& a) {
    std::string error;
    auto view = win16::View::open(error);
    if (!view) return fail("preview: " + error);
    s.videoIn = openChannel(s, VIDEO_IN);
    if (!s.videoIn) return kFailed;
    BITMAPINFOHEADER format;
    if (!applyFormat(s.videoIn, a, format, error)) return fail(error);
    std::vector<RGBQUAD> palette;
    if (format.biBitCount == 8) palette = channelPalette(s.videoIn);
    win16::useTerminalKeyboard();
    // At least two buffers, even with --buffers 1, so that the driver has one to fill while the
    // picture in the other is being converted and shown.
    Stream stream(s.videoIn, format, std::max(a.buffers, 2));
    if (!stream.start(kCardMicroSecPerFrame, s.videoIn, error)) return fail(error);
    std::vector<uint32_t> rgb;
    DWORD shown = 0;
    for (;;) {
        StreamEvent e;
        bool quit = false;
        while (stream.next(e)) {
            // Error events carry no buffer, so they must be skipped before param is cast.
            if (e.msg != MM_DRVM_DATA) continue;
            auto* h = reinterpret_cast<VIDEOHDR*>(e.param);
            if (h->dwBytesUsed > 0) {
                toRgb(format, palette, h->lpData, rgb);
                view->show(rgb.data(), int(format.biWidth), int(format.biHeight));
                ++shown;
            }
            // Given back after toRgb has copied the picture into rgb, and also when it came back
            // empty. On failure the early return leaves stopping to the destructor.
            if (!stream.add(*h, error)) return fail(error);
        }
        int key = win16::takeKey();
        if (key == 27) quit = true;
        if (quit) break;
    }
    stream.stop();
    std::printf("preview: %u pictures shown\n", shown);
    return kOk;
}

} // namespace

// Returns kFailed so that a command can print and end in one statement.
int fail(const std::string& message) {
    std::fflush(stdout);   // what was reported before comes first
    std::fprintf(stderr, "vcap: %s\n", message.c_str());
    return kFailed;
}

// Asks the driver for its own words when a channel is open, and falls back on the table when there
// is no channel, the driver declines or its text is empty. A code beyond the table gives "unknown
// error".
std::string errorText(DWORD error, HDRVR channel) {
    if (channel) {
        char text[256] = "";
        VIDEO_GETERRORTEXT_PARMS p{error, text, sizeof text};
        if (SendDriverMessage(channel, DVM_GETERRORTEXT, LPARAM(&p), 0) == DV_ERR_OK && text[0]) return text;
    }
    // The index is the error code, so the order and the repeated entries matter: codes 13 and 14
    // both read "bad configuration", and merging them would shift every text after them.
    static const char* const names[] = {
        "no error", "unspecified error", "unsupported video format", "still playing", "buffer not prepared",
        "the device is synchronous", "too many channels", "no device detected", "bad installation",
        "cannot create the palette", "bad size field", "bad first parameter", "bad second parameter",
        "bad configuration", "bad configuration", "bad flags", "unknown error", "not supported", "out of memory",
        "the channel is already open", "bad device", "bad handle", "bad error number", "no buffers: frames were skipped",
        "memory conflict", "I/O conflict: the card does not answer at its port", "DMA conflict",
        "interrupt conflict: no picture arrived", "protected mode only"};
    return error < sizeof names / sizeof names[0] ? names[error] : "unknown error";
}

// Prints the reason itself and returns 0, so callers just return kFailed. Storing the handle in
// the session is left to the caller, and closeChannels closes it from there.
HDRVR openChannel(Session& s, DWORD type) {
    VIDEO_OPEN_PARMS p{};
    p.dwSize = sizeof p;
    p.fccType = OPEN_TYPE_VCAP;
    p.dwVersion = VIDEOAPIVERSION;
    p.dwFlags = type;
    // Cleared so that a value other than zero after the call can only be the driver's own reason
    // for refusing.
    p.dwError = 0;
    HDRVR h = OpenDriver(s.driverName.c_str(), s.section.empty() ? nullptr : s.section.c_str(), LPARAM(&p));
    if (h) return h;
    const std::string& why = win16::lastLoadError();
    // No code from the driver and no refusal in the loader's text means the driver was never
    // asked: the file could not be loaded. The test depends on the words "refused to open" in
    // win16::lastLoadError, so the two must change together.
    if (p.dwError == 0 && why.find("refused to open") == std::string::npos) {
        fail("cannot load the capture driver " + s.driverName + ": " + (why.empty() ? "unknown reason" : why));
        return 0;
    }
    // The channel that failed has no handle to ask for an error text, so another open channel of
    // the same driver is used. With none open this is 0 and errorText turns to its table.
    HDRVR other = s.videoIn ? s.videoIn : s.externalIn;
    if (p.dwError == 0) {
        fail(std::string("the driver refused to open the ") + channelName(type) + " channel");
        return 0;
    }
    fail(std::string("cannot open the ") + channelName(type) + " channel: error " + std::to_string(p.dwError) + ": " +
         errorText(p.dwError, other));
    return 0;
}

void closeChannels(Session& s) {
    // Clearing each handle makes a second call harmless, and channels that were never opened are 0
    // already.
    for (HDRVR* h : {&s.videoIn, &s.externalIn}) {
        if (*h) CloseDriver(*h, 0, 0);
        *h = 0;
    }
}

// Asks for the palette's size first and then for the palette itself. Any failure gives an empty
// palette instead of an error, which toRgb shows as black.
std::vector<RGBQUAD> channelPalette(HDRVR videoIn) {
    DWORD size = 0;
    VIDEO_CONFIGURE_PARMS q{&size, nullptr, 0, nullptr, 0};
    // The block starts with a 4-byte header and has 4 bytes an entry, so under 4 bytes there is no
    // header to read, and the upper bound of 4 + 4 * 1024 = 4100 keeps a wild answer from becoming
    // a huge allocation.
    if (SendDriverMessage(videoIn, DVM_PALETTE, VIDEO_CONFIGURE_QUERYSIZE, LPARAM(&q)) != DV_ERR_OK || size < 4 ||
        size > 4 + 4 * 1024)
        return {};
    std::vector<uint8_t> buf(size);
    VIDEO_CONFIGURE_PARMS p{&size, buf.data(), DWORD(buf.size()), nullptr, 0};
    if (SendDriverMessage(videoIn, DVM_PALETTE, VIDEO_CONFIGURE_GET | VIDEO_CONFIGURE_CURRENT, LPARAM(&p)) != DV_ERR_OK)
        return {};
    // The count stands in bytes 2 and 3, low byte first. It is limited to what the block can hold:
    // 1028 bytes have room for (1028 - 4) / 4 = 256 entries, whatever the header says.
    size_t count = std::min<size_t>(size_t(buf[2] | buf[3] << 8), (buf.size() - 4) / 4);
    std::vector<RGBQUAD> out(count);
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* e = &buf[4 + 4 * i];   // PALETTEENTRY: red, green, blue, flags
        // The order is turned round, because RGBQUAD stores blue first while the entry starts with
        // red.
        out[i] = RGBQUAD{e[2], e[1], e[0], 0};
    }
    return out;
}

} // namespace vcap

using namespace vcap;

int main(int argc, char** argv) {
    // A file-size limit makes writes fail (EFBIG) instead of ending vcap: the movie is finished.
    std::signal(SIGXFSZ, SIG_IGN);
    Args a;
    int parsed = parseArgs(argc, argv, a);
    // Help and bad arguments end here, before the machine is started, so they work without a valid
    // profile.
    if (parsed >= 0) return parsed;
    const std::string& cmd = a.command;
    std::string error;

    // The machine profile is read here: an unknown key or a bad value is a bad argument, as in vcr.
    if (!win16::bootMachine(error)) {
        std::fprintf(stderr, "vcap: %s\n", error.c_str());
        return kUsage;
    }
    Session s;
    int status;
    if (!findDriver(a, s, error)) {
        status = fail(error);
    } else if (cmd == "info") {
        status = infoCommand(s);
    } else if (cmd == "formats") {
        status = formatsCommand(s);
    } else if (cmd == "set") {
        status = setCommand(s, a.positional);
    } else if (cmd == "frame") {
        status = frameCommand(s, a);
    } else if (cmd == "stream") {
        status = streamCommand(s, a);
    } else if (cmd == "preview") {
        status = previewCommand(s, a);
    } else {
        // The parser admits seven commands and six are handled above, so this is dialog.
        // dialogCommand takes its options in the argument list, so they are put back behind the
        // dialog's name.
        std::vector<std::string> args = a.positional;
        if (!a.script.empty()) args.insert(args.end(), {"--script", a.script});
        if (!a.render.empty()) args.insert(args.end(), {"--render", a.render});
        status = dialogCommand(s, args);
    }
    // Closing a channel runs the driver, which needs the machine, so the channels go first and the
    // machine after them. Every command's status passes through here, failures included.
    closeChannels(s);
    win16::shutdownMachine();
    return status;
}
