// Message boxes: MessageBox as the host answers it (a script, an answerer or the default button;
// a null text shows an empty box and a null caption "Error", as Windows does), and boxes built at
// run time as small dialogs of the dialog manager.
#include <algorithm>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "win16/dialog.h"
#include "win16/font.h"
#include "win16/host.h"
#include "win16/internal.h"

namespace win16 {
namespace {

// Answers message boxes in two separate ways. MessageBox opens no window: it takes an answer from
// the script, else from the answerer, else the default button, and files a record in boxes.
// dialogMessageBox lays out a small dialog in pixels, converts it to dialog units and runs it
// through the dialog manager, with boxProc turning button commands into the result. The script,
// answerer, echo flag and records are shared state that lasts between calls until
// resetMessageBoxes clears it, so they must be set before the box they are meant for.
std::vector<MessageBoxRecord> boxes;
std::deque<int> script;
std::function<int(const MessageBoxRecord&)> answerer;
bool echo = true;

const char* buttonName(int id) {
    switch (id) {
    case IDOK: return "OK";
    case IDCANCEL: return "Cancel";
    case IDABORT: return "Abort";
    case IDRETRY: return "Retry";
    case IDIGNORE: return "Ignore";
    case IDYES: return "Yes";
    case IDNO: return "No";
    default: return "?";
    }
}


constexpr int kTextId = -1;
constexpr int kIconId = 20;

std::map<HWND, UINT> gBoxes;   // open message boxes and their styles

struct Button {
    int id;
    const char* text;
};

// The low four bits of the style choose the button set; MB_OK and unlisted values fall to a single
// OK. Ids and order must stay in step with messageBoxButtons, which lists the same sets without
// captions.
std::vector<Button> buttonsOf(UINT type) {
    switch (type & 0xF) {
    case MB_OKCANCEL: return {{IDOK, "OK"}, {IDCANCEL, "Cancel"}};
    case MB_ABORTRETRYIGNORE: return {{IDABORT, "&Abort"}, {IDRETRY, "&Retry"}, {IDIGNORE, "&Ignore"}};
    case MB_YESNOCANCEL: return {{IDYES, "&Yes"}, {IDNO, "&No"}, {IDCANCEL, "Cancel"}};
    case MB_YESNO: return {{IDYES, "&Yes"}, {IDNO, "&No"}};
    case MB_RETRYCANCEL: return {{IDRETRY, "&Retry"}, {IDCANCEL, "Cancel"}};
    default: return {{IDOK, "OK"}};
    }
}

// Ends the dialog with the id of a button the box really has. Other command ids are swallowed, so
// IDCANCEL on a Yes/No box leaves it open: two buttons, neither of them Cancel.
BOOL boxProc(HWND hDlg, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_INITDIALOG) return TRUE;
    if (msg != WM_COMMAND) return FALSE;
    int id = int(wParam);
    auto it = gBoxes.find(hDlg);
    UINT type = it == gBoxes.end() ? MB_OK : it->second;
    std::vector<Button> buttons = buttonsOf(type);
    bool known = std::any_of(buttons.begin(), buttons.end(), [&](const Button& b) { return b.id == id; });
    if (!known && id == IDCANCEL && buttons.size() == 1) {
        // Esc or the close box on a box with one button: that button.
        EndDialog(hDlg, buttons[0].id);
        return TRUE;
    }
    if (known) EndDialog(hDlg, id);
    return TRUE;
}

// Pixels to dialog units, rounded up so that a control does not come out smaller than asked. With
// a base of 7, 60 pixels give (240 + 6) / 7 = 35 units, which is 61.25 pixels.
int toDluX(int px, int base) { return (px * 4 + base - 1) / base; }
int toDluY(int px, int base) { return (px * 8 + base - 1) / base; }

} // namespace

// The map of open dialog boxes is left alone, because its entries belong to windows and not to the
// scripted state.
void resetMessageBoxes() {
    boxes.clear();
    script.clear();
    answerer = nullptr;
    echo = true;
}

// This is the live list, not a copy: the next MessageBox call appends to it and may move its
// elements.
const std::vector<MessageBoxRecord>& messageBoxes() { return boxes; }
void clearMessageBoxes() { boxes.clear(); }
// Replaces what is left of an earlier script instead of adding to it.
void scriptMessageBoxes(std::deque<int> answers) { script = std::move(answers); }
void setMessageBoxAnswerer(std::function<int(const MessageBoxRecord&)> a) { answerer = std::move(a); }
void setMessageBoxEcho(bool on) { echo = on; }

std::vector<int> messageBoxButtons(UINT style) {
    switch (style & MB_TYPEMASK) {
    case MB_OKCANCEL: return {IDOK, IDCANCEL};
    case MB_ABORTRETRYIGNORE: return {IDABORT, IDRETRY, IDIGNORE};
    case MB_YESNOCANCEL: return {IDYES, IDNO, IDCANCEL};
    case MB_YESNO: return {IDYES, IDNO};
    case MB_RETRYCANCEL: return {IDRETRY, IDCANCEL};
    default: return {IDOK};
    }
}

int messageBoxDefault(UINT style) {
    std::vector<int> buttons = messageBoxButtons(style);
    // The default-button bits hold an index once shifted: MB_DEFBUTTON2 is 0x100 and gives 1. An
    // index past the set falls back to the first button, so MB_DEFBUTTON3 on a Yes/No box gives 2
    // and answers Yes.
    size_t n = (style & MB_DEFMASK) >> 8;
    return buttons[n < buttons.size() ? n : 0];
}

// True from the box's WM_INITDIALOG until dialogMessageBox sweeps the map after the dialog has
// returned.
bool isMessageBox(HWND hDlg) { return gBoxes.count(hDlg) != 0; }

int dialogMessageBox(HWND hWndOwner, LPCSTR text, LPCSTR caption, UINT type) {
    std::string body = text ? text : "";
    const int baseX = averageCharWidth(), baseY = kHeight;
    const int margin = 12, iconSize = 32, buttonW = 60, buttonH = 23, gap = 10;
    bool icon = (type & 0xF0) != 0;
    // The lines as the box's static control wraps them, at most 380 pixels wide.
    std::vector<std::string> lines = wrapText(body, 380, false);
    int textW = 0;
    // Measured in bold, the weight in which the renderer draws static text.
    for (const std::string& l : lines) textW = std::max(textW, textWidth(l, true));
    int textH = int(lines.size()) * kHeight;
    // With an icon the text starts at 12 + 32 + 12 = 56 pixels, without one at 12.
    int textX = margin + (icon ? iconSize + margin : 0);
    int topH = std::max(textH, icon ? iconSize : 0);
    std::vector<Button> buttons = buttonsOf(type);
    // Three buttons take 3 * 60 + 2 * 10 = 200 pixels, so such a box is at least 224 wide with its
    // margins, however short the text.
    int rowW = int(buttons.size()) * buttonW + (int(buttons.size()) - 1) * gap;
    int clientW = std::max(textX + textW + margin, rowW + 2 * margin);
    int buttonsY = margin + topH + margin;
    int clientH = buttonsY + buttonH + margin;

    std::vector<CONTROLRESOURCE> items;
    if (icon)
        items.push_back({WC_STATIC, "", kIconId, SS_ICON, int16_t(toDluX(margin, baseX)), int16_t(toDluY(margin, baseY)),
                         int16_t(toDluX(iconSize, baseX)), int16_t(toDluY(iconSize, baseY))});
    // Text shorter than the icon is centred beside it; otherwise topH equals textH and this is
    // just the margin.
    int textTop = margin + (topH - textH) / 2;
    items.push_back({WC_STATIC, body.c_str(), kTextId, SS_LEFT | SS_NOPREFIX, int16_t(toDluX(textX, baseX)),
                     int16_t(toDluY(textTop, baseY)), int16_t(toDluX(textW + 2, baseX)), int16_t(toDluY(textH, baseY))});
    int defIndex = (type & MB_DEFBUTTON3) ? 2 : (type & MB_DEFBUTTON2) ? 1 : 0;
    int x = (clientW - rowW) / 2;
    for (size_t i = 0; i < buttons.size(); ++i) {
        DWORD style = WS_TABSTOP | (int(i) == defIndex ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
        // The first button opens a new group, which keeps the row of buttons apart from the static
        // controls before it.
        if (i == 0) style |= WS_GROUP;
        items.push_back({WC_BUTTON, buttons[i].text, buttons[i].id, style, int16_t(toDluX(x, baseX)),
                         int16_t(toDluY(buttonsY, baseY)), int16_t(toDluX(buttonW, baseX)), int16_t(toDluY(buttonH, baseY))});
        x += buttonW + gap;
    }
    DIALOGRESOURCE t{0, WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT, 0, 0,
                     int16_t(toDluX(clientW, baseX)), int16_t(toDluY(clientH, baseY)), caption ? caption : "Error",
                     "MS Sans Serif", 8, items.data(), UINT(items.size())};
    // The box's procedure learns its style from WM_INITDIALOG's parameter.
    auto proc = [](HWND hDlg, UINT msg, WPARAM wParam, LPARAM lParam) -> BOOL {
        // The style is stored before any command can arrive, since boxProc looks it up to learn
        // which buttons exist. FALSE tells the dialog manager that the focus has been set here and
        // must not be moved to the first control.
        if (msg == WM_INITDIALOG) {
            gBoxes[hDlg] = UINT(lParam);
            // The default button takes the focus.
            for (const ControlState& c : userReadAll(hDlg))
                if (c.kind == "defbutton") SetFocus(c.hwnd);
            return FALSE;
        }
        return boxProc(hDlg, msg, wParam, lParam);
    };
    // An owner handle that is no longer a window is replaced by none. The items vector must not
    // change from here on, because the template points into it.
    int r = dialogBoxFromTemplate(0, &t, hWndOwner && IsWindow(hWndOwner) ? hWndOwner : 0, proc, LPARAM(type));
    // Drops every entry whose window is gone, not just this box's, while boxes still open keep
    // theirs. The erase returns the next iterator, so the loop advances by itself only when
    // nothing was removed.
    for (auto it = gBoxes.begin(); it != gBoxes.end();) {
        if (!IsWindow(it->first)) it = gBoxes.erase(it);
        else ++it;
    }
    return r;
}

} // namespace win16

using namespace win16;

extern "C" {

int WINAPI MessageBox(HWND hwndParent, LPCSTR lpszText, LPCSTR lpszTitle, UINT fuStyle) {
    MessageBoxRecord box;
    box.owner = hwndParent;
    box.text = lpszText ? lpszText : "";
    box.caption = lpszTitle ? lpszTitle : "Error";
    box.style = fuStyle;
    std::vector<int> buttons = messageBoxButtons(fuStyle);
    auto offered = [&](int a) { return std::find(buttons.begin(), buttons.end(), a) != buttons.end(); };
    // 0 is no button's id, so with neither script nor answerer the check below turns it into the
    // default.
    int answer = 0;
    if (!script.empty()) {
        // The entry is used up even when this box does not offer it; the default is then returned
        // and the next box gets the next entry.
        answer = script.front();
        script.pop_front();
    } else if (answerer) {
        answer = answerer(box);
    }
    // Guarantees that the caller gets a button of this box, whatever the script or the answerer
    // said.
    if (!offered(answer)) answer = messageBoxDefault(fuStyle);
    box.answer = answer;
    if (echo) {
        std::string b;
        for (int id : buttons) b += std::string(b.empty() ? "" : " ") + "[" + buttonName(id) + "]";
        std::fprintf(stderr, "%s: %s %s -> %s\n", box.caption.c_str(), box.text.c_str(), b.c_str(), buttonName(answer));
    }
    // Recorded last, because the move empties the strings that the echo prints. An answerer that
    // looks at messageBoxes() therefore does not find the current box there yet.
    boxes.push_back(std::move(box));
    return answer;
}

void WINAPI MessageBeep(UINT) {}

} // extern "C"
