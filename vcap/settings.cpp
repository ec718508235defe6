// vcap's view of the driver's settings: the values in effect as the driver's own dialogs show
// them, and changes made through those dialogs as a user makes them (a bar dragged, an entry
// picked, OK), so that the dialogs' rules apply and OK saves them as it always does. Also the
// formats the driver takes, asked of it format by format.
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>

#include "vcap/vcap.h"
#include "win16/dialog.h"
#include "win16/host.h"

namespace vcap {
namespace {

// A label as a key is matched: without '&' and the colon, in lower case.
std::string plainLabel(const std::string& s) {
    std::string out;
    for (char c : s)
        if (c != '&' && c != ':') out += char(std::tolower(uint8_t(c)));
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

std::string firstWord(const std::string& s) {
    size_t b = s.find_first_not_of(' ');
    if (b == std::string::npos) return "";
    return s.substr(b, s.find(' ', b) - b);
}

// The settings each dialog shows, by the label beside its control.
enum class Dlg { Setup, Format, Source };
struct Key {
    const char* name;   // the SYSTEM.INI key
    Dlg dialog;
    const char* label;  // the label of its control, plain
};
constexpr Key kKeys[] = {
    {"Interrupt", Dlg::Setup, "interrupt address"},   {"MemoryBase", Dlg::Setup, "base memory address"},
    {"PortBase", Dlg::Setup, "port base address"},    {"SizeGran", Dlg::Format, "image dimensions"},
    {"VideoFormat", Dlg::Format, "image format"},     {"VideoCable", Dlg::Source, ""},
    {"Hue", Dlg::Source, "hue"},                      {"Color", Dlg::Source, "color"},
    {"Contrast", Dlg::Source, "contrast"},            {"Red", Dlg::Source, "red"},
    {"Green", Dlg::Source, "green"},                  {"Blue", Dlg::Source, "blue"},
    {"HorzStart", Dlg::Source, "horz start"},         {"VertStart", Dlg::Source, "vert start"},
};

const Key* keyNamed(const std::string& name) {
    for (const Key& k : kKeys)
        if (strcasecmp(k.name, name.c_str()) == 0) return &k;
    return nullptr;
}

// Each labelled control of a dialog: the first combo box or scroll bar after its label not
// taken by an earlier one (the setup dialog lists its three labels before its three lists).
std::map<std::string, win16::ControlState> labelled(HWND h) {
    std::vector<win16::ControlState> all = win16::userReadAll(h);
    std::map<std::string, win16::ControlState> out;
    std::vector<bool> taken(all.size());
    for (size_t i = 0; i < all.size(); ++i) {
        if (all[i].kind != "text" || all[i].text.empty()) continue;
        for (size_t j = i + 1; j < all.size(); ++j) {
            if (taken[j] || (all[j].kind != "combo" && all[j].kind != "scrollbar")) continue;
            taken[j] = true;
            out[plainLabel(all[i].text)] = all[j];
            break;
        }
    }
    return out;
}

// A setting's value as its control shows it.
bool shownValue(const Key& k, HWND h, const std::map<std::string, win16::ControlState>& controls, std::string& value) {
    if (std::strcmp(k.name, "VideoCable") == 0) {
        for (const win16::ControlState& c : win16::userReadAll(h))
            if (c.kind == "radio" && c.checked) {
                value.assign(1, plainLabel(c.text) == "s-video" ? '1' : '0');
                return true;
            }
        return false;
    }
    auto it = controls.find(k.label);
    if (it == controls.end()) return false;
    const win16::ControlState& c = it->second;
    if (c.kind == "scrollbar") value = std::to_string(c.pos);
    else if (k.dialog == Dlg::Format && std::strcmp(k.name, "SizeGran") == 0)
        value = std::to_string(std::atoi(c.text.c_str()) / 80);
    else if (std::strcmp(k.name, "VideoFormat") == 0) value = std::to_string(c.selection);
    else value = firstWord(c.text);
    return !value.empty();
}

// Makes the control show the value, as a user would; false with the reason.
bool setValue(const Key& k, HWND h, const std::string& value, std::string& why) {
    std::map<std::string, win16::ControlState> controls = labelled(h);
    char* end = nullptr;
    long n = std::strtol(value.c_str(), &end, 10);
    bool number = !value.empty() && *end == '\0';
    if (std::strcmp(k.name, "VideoCable") == 0) {
        if (!number || (n != 0 && n != 1)) return why = "expected 0 (composite) or 1 (S-video)", false;
        for (const win16::ControlState& c : win16::userReadAll(h))
            if (c.kind == "radio" && (plainLabel(c.text) == "s-video") == (n == 1)) return win16::userPress(h, c.id);
        return why = "the dialog has no such input", false;
    }
    auto it = controls.find(k.label);
    if (it == controls.end()) return why = "the dialog shows no such setting", false;
    const win16::ControlState& c = it->second;
    if (c.kind == "scrollbar") {
        if (!number || n < c.min || n > c.max)
            return why = "expected " + std::to_string(c.min) + " to " + std::to_string(c.max), false;
        return win16::userDrag(h, c.id, int(n));
    }
    std::string choices;
    for (size_t i = 0; i < c.entries.size(); ++i) {
        const std::string& e = c.entries[i];
        std::string shown;
        if (std::strcmp(k.name, "SizeGran") == 0) shown = std::to_string(std::atoi(e.c_str()) / 80);
        else if (std::strcmp(k.name, "VideoFormat") == 0) shown = std::to_string(i);
        else shown = firstWord(e);
        if (strcasecmp(shown.c_str(), value.c_str()) == 0) return win16::userPickIndex(h, c.id, int(i));
        choices += (choices.empty() ? "" : ", ") + shown;
    }
    why = "expected one of " + choices;
    return false;
}

// Runs one of the driver's dialogs with 'act' playing the user; message boxes get their default
// button. The dialog's result, or -1 when there is none to run.
LRESULT runDialog(Session& s, Dlg which, const std::function<void(HWND)>& act) {
    HDRVR config = 0, channel = 0;
    if (which == Dlg::Setup) {
        config = OpenDriver(s.driverName.c_str(), s.section.empty() ? nullptr : s.section.c_str(), 0);
        if (!config) return -1;
    } else if (which == Dlg::Format) {
        if (!s.videoIn) s.videoIn = openChannel(s, VIDEO_IN);
        channel = s.videoIn;
    } else {
        if (!s.externalIn) s.externalIn = openChannel(s, VIDEO_EXTERNALIN);
        channel = s.externalIn;
    }
    if (!config && !channel) return -1;
    bool ran = false;
    win16::DialogUser previous = win16::setDialogUser([&](HWND h) {
        if (win16::isMessageBox(h)) return;   // closed: its default answer
        ran = true;
        act(h);
    });
    LRESULT r = config ? SendDriverMessage(config, DRV_CONFIGURE, 0, 0) : SendDriverMessage(channel, DVM_DIALOG, 0, 0);
    win16::setDialogUser(previous);
    if (config) CloseDriver(config, 0, 0);
    return ran ? r : -1;
}

} // namespace

void printSettingsInEffect(Session& s) {
    std::map<std::string, std::string> values;
    for (Dlg which : {Dlg::Setup, Dlg::Format, Dlg::Source}) {
        runDialog(s, which, [&](HWND h) {
            std::map<std::string, win16::ControlState> controls = labelled(h);
            for (const Key& k : kKeys) {
                std::string v;
                if (k.dialog == which && shownValue(k, h, controls, v)) values[k.name] = v;
            }
            win16::userPress(h, IDCANCEL);
        });
    }
    if (values.empty()) return;
    std::printf("Settings in effect:\n");
    for (const Key& k : kKeys)
        if (values.count(k.name)) std::printf("  %s=%s\n", k.name, values[k.name].c_str());
}

int setCommand(Session& s, const std::vector<std::string>& assignments) {
    // Every assignment is checked before a dialog runs: a bad one changes nothing.
    std::vector<std::pair<const Key*, std::string>> wanted;
    for (const std::string& a : assignments) {
        size_t eq = a.find('=');
        const Key* k = eq == std::string::npos ? nullptr : keyNamed(a.substr(0, eq));
        if (!k) {
            std::string keys;
            for (const Key& key : kKeys) keys += std::string(keys.empty() ? "" : ", ") + key.name;
            std::fprintf(stderr, "vcap: set: bad setting '%s' (expected KEY=VALUE, KEY one of %s)\n", a.c_str(), keys.c_str());
            return kUsage;
        }
        wanted.push_back({k, a.substr(eq + 1)});
    }
    size_t failedWrites = win16::profileWriteFailures().size();
    for (Dlg which : {Dlg::Setup, Dlg::Format, Dlg::Source}) {
        bool any = false;
        for (auto& w : wanted) any = any || w.first->dialog == which;
        if (!any) continue;
        std::string why;
        const Key* bad = nullptr;
        LRESULT r = runDialog(s, which, [&](HWND h) {
            for (auto& w : wanted) {
                if (w.first->dialog != which || bad) continue;
                std::string reason;
                if (!setValue(*w.first, h, w.second, reason)) {
                    bad = w.first;
                    why = reason.empty() ? "the dialog does not take it" : reason;
                }
            }
            win16::userPress(h, bad ? IDCANCEL : IDOK);
        });
        if (r < 0) return fail(std::string("set: the driver has no dialog for ") + wanted.front().first->name);
        if (bad) {
            std::fprintf(stderr, "vcap: set: %s: %s; nothing of that dialog was changed\n", bad->name, why.c_str());
            return kUsage;
        }
    }
    const std::vector<std::string>& writes = win16::profileWriteFailures();
    if (writes.size() > failedWrites) return fail("set: the settings were not saved: cannot write " + writes[failedWrites]);
    closeChannels(s);
    printSettingsInEffect(s);
    return kOk;
}

// The formats the driver takes: every 4:3 size in steps of 16 up to the card's 640 x 480, at
// each depth, asked with DVM_FORMAT; the format in force is put back.
std::vector<std::pair<int, std::vector<int>>> driverFormats(HDRVR in) {
    std::vector<std::pair<int, std::vector<int>>> out;
    BITMAPINFOHEADER current{};
    DWORD ret = 0;
    VIDEO_CONFIGURE_PARMS get{&ret, &current, sizeof current, nullptr, 0};
    if (SendDriverMessage(in, DVM_FORMAT, VIDEO_CONFIGURE_GET | VIDEO_CONFIGURE_CURRENT, LPARAM(&get)) != DV_ERR_OK)
        return out;
    for (int w = 16; w <= 640; w += 16) {
        std::vector<int> depths;
        for (int bits : {8, 16, 24}) {
            BITMAPINFOHEADER h{};
            h.biSize = sizeof h;
            h.biWidth = w;
            h.biHeight = w * 3 / 4;
            h.biPlanes = 1;
            h.biBitCount = WORD(bits);
            h.biCompression = BI_RGB;
            h.biSizeImage = rowBytes(h.biWidth, h.biBitCount) * DWORD(h.biHeight);
            VIDEO_CONFIGURE_PARMS p{&ret, &h, sizeof h, nullptr, 0};
            if (SendDriverMessage(in, DVM_FORMAT, VIDEO_CONFIGURE_SET, LPARAM(&p)) == DV_ERR_OK) depths.push_back(bits);
        }
        if (!depths.empty()) out.push_back({w, depths});
    }
    VIDEO_CONFIGURE_PARMS back{&ret, &current, sizeof current, nullptr, 0};
    SendDriverMessage(in, DVM_FORMAT, VIDEO_CONFIGURE_SET, LPARAM(&back));
    return out;
}

std::string sizesText(HDRVR in, int bits) {
    std::string out;
    for (auto& f : driverFormats(in))
        if (!bits || std::find(f.second.begin(), f.second.end(), bits) != f.second.end())
            out += (out.empty() ? "" : ", ") + std::to_string(f.first) + "x" + std::to_string(f.first * 3 / 4);
    return out;
}

int formatsCommand(Session& s) {
    s.videoIn = openChannel(s, VIDEO_IN);
    if (!s.videoIn) return kFailed;
    auto formats = driverFormats(s.videoIn);
    if (formats.empty()) return fail("the driver takes none of the formats asked (4:3 sizes up to 640 x 480 at 8, 16 and 24 bits)");
    std::printf("Formats the driver takes:\n");
    for (auto& f : formats) {
        std::string depths;
        for (int b : f.second) depths += (depths.empty() ? "" : ", ") + std::to_string(b);
        std::printf("  %d x %d: %s bits\n", f.first, f.first * 3 / 4, depths.c_str());
    }
    return kOk;
}

} // namespace vcap
