// The dialog in a window: the mouse and keys a person uses there reach the dialog, on SDL's
// offscreen display.
#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <functional>

#include "win16/dialog.h"

#ifdef HAVE_SDL2
#include <SDL.h>

namespace {

// The order is also the Tab order that the key test walks: OK, Cancel, bar 40, box 41. The mouse
// test aims at these rectangles, so moving a control means changing its click points too.
const CONTROLRESOURCE kItems[] = {
    {WC_BUTTON, "OK", IDOK, BS_DEFPUSHBUTTON | WS_TABSTOP, 88, 6, 38, 14},
    {WC_BUTTON, "Cancel", IDCANCEL, BS_PUSHBUTTON | WS_TABSTOP, 88, 24, 38, 14},
    {WC_SCROLLBAR, nullptr, 40, SBS_HORZ | WS_TABSTOP, 4, 62, 64, 12},
    {WC_EDIT, nullptr, 41, ES_LEFT | WS_BORDER | WS_TABSTOP, 72, 62, 20, 12},
};
// The closing 4 is the number of entries in kItems and has to change along with them.
const DIALOGRESOURCE kTemplate = {1, WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT,
                                  0, 0, 130, 80, "Window Test", "MS Sans Serif", 8, kItems, 4};

// Set back to 5 at each WM_INITDIALOG, so every dialog starts alike. It is a global so that a test
// can still read it once the dialog has closed.
int gLevel = 0;
std::vector<std::pair<int, UINT>> gCommands;

BOOL proc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_INITDIALOG:
        SetScrollRange(GetDlgItem(h, 40), SB_CTL, 0, 20, FALSE);
        gLevel = 5;
        SetScrollPos(GetDlgItem(h, 40), SB_CTL, gLevel, TRUE);
        return TRUE;
    case WM_HSCROLL:
        if (wParam == SB_LINEDOWN) ++gLevel;
        if (wParam == SB_LINEUP) --gLevel;
        // The bar does not move its own thumb. The high word of lParam holds the bar's handle, and
        // without this call GetScrollPos would still answer 5 after the clicks.
        SetScrollPos(HWND(HIWORD(lParam)), SB_CTL, gLevel, TRUE);
        return TRUE;
    case WM_COMMAND:
        gCommands.push_back({int(wParam), HIWORD(lParam)});
        // Adding 10 turns IDOK (1) into 11 and IDCANCEL (2) into 12, so a test sees that the
        // result passed through this procedure and is not a bare control id.
        if (wParam == IDOK || wParam == IDCANCEL) EndDialog(h, int(wParam) + 10);
        return TRUE;
    default: return FALSE;
    }
}

// SDL_Event is a union, so only the member that belongs to the type is filled. SDL_PushEvent
// copies the event into its queue, which is why a local variable will do.
void pushMouse(Uint32 type, int x, int y) {
    SDL_Event e{};
    e.type = type;
    if (type == SDL_MOUSEMOTION) {
        e.motion.x = x;
        e.motion.y = y;
        e.motion.state = SDL_BUTTON_LMASK;
    } else {
        e.button.button = SDL_BUTTON_LEFT;
        e.button.x = x;
        e.button.y = y;
        e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
    }
    SDL_PushEvent(&e);
}

// Sends the key press alone, without a release. Characters for an edit control go through
// pushText, because SDL reports typed text as a separate event.
void pushKey(SDL_Keycode k, Uint16 mod = 0) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.keysym.sym = k;
    e.key.keysym.mod = mod;
    SDL_PushEvent(&e);
}

void pushText(const char* t) {
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    std::snprintf(e.text.text, sizeof e.text.text, "%s", t);
    SDL_PushEvent(&e);
}

// Runs the dialog in a window; each idle pass takes the next step (pushing host events).
int runWindow(std::deque<std::function<void(HWND)>> steps, HWND& seen) {
    // SDL reads this variable when its video part starts, so it has to be set before the first
    // call that may start it. A result of -100 makes the calling test skip.
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    if (!win16::dialogWindowAvailable()) return -100;
    HWND* current = &seen;
    win16::DialogWindowOptions o;
    o.scale = 2;
    int spare = 50;   // passes after the last step before the test closes the window itself
    o.idle = [&] {
        // A step waits until the dialog's handle is known. It is copied out before pop_front,
        // which destroys the queue's own element. Tests put their checks in a later step than the
        // input, so that the pushed events have been handled by then.
        if (!steps.empty() && *current) {
            auto step = steps.front();
            steps.pop_front();
            step(*current);
        } else if (steps.empty() && --spare == 0) {
            // Reached once, on the 50th pass after the last step, as spare then turns negative.
            // ADD_FAILURE does not return, so the quit event still goes out and the test ends
            // instead of hanging.
            ADD_FAILURE() << "the dialog is still open after its steps";
            SDL_Event e{};
            e.type = SDL_QUIT;
            SDL_PushEvent(&e);
        }
    };
    win16::DialogUser window = win16::windowDialogUser(o);
    if (!window) return -101;
    // The handle is stored before the window runs, because the idle function takes no step while
    // it is 0.
    win16::setDialogUser([&](HWND h) {
        seen = h;
        window(h);
    });
    gCommands.clear();
    int r = win16::dialogBoxFromTemplate(0, &kTemplate, 0, proc, 0);
    // The installed function refers to locals of this call, so it must be removed before they go
    // out of scope.
    win16::setDialogUser(nullptr);
    return r;
}

// Window coordinates (scale 2) of a point in dialog units of the dialog's client area.
int wx(HWND h, int dlu) {
    // The margin of 16 and the client offset are in unscaled dots, so the sum is doubled last: a
    // clientX of 3 and 132 pixels for the units give 2 * (16 + 3 + 132) = 302. The 2 must match
    // o.scale in runWindow.
    win16::DialogGeometry g;
    win16::dialogGeometry(h, g);
    return 2 * (16 + g.clientX + win16::dluToPixelsX(h, dlu));
}
int wy(HWND h, int dlu) {
    win16::DialogGeometry g;
    win16::dialogGeometry(h, g);
    return 2 * (16 + g.clientY + win16::dluToPixelsY(h, dlu));
}

TEST(DialogWindow, MouseClicksReachButtonsAndBars) {
    HWND h = 0;
    int r = runWindow({[](HWND h) {
                           // The bar's right arrow, twice.
                           for (int i = 0; i < 2; ++i) {
                               // The bar covers 4 to 68 across and 62 to 74 down, so (66, 68) lies
                               // in its right arrow. Each click sends SB_LINEDOWN, taking the
                               // level from 5 to 7.
                               pushMouse(SDL_MOUSEBUTTONDOWN, wx(h, 66), wy(h, 68));
                               pushMouse(SDL_MOUSEBUTTONUP, wx(h, 66), wy(h, 68));
                           }
                       },
                       [](HWND h) {
                           EXPECT_EQ(GetScrollPos(GetDlgItem(h, 40), SB_CTL), 7);
                           // (100, 12) is inside OK, which covers 88 to 126 across and 6 to 20
                           // down.
                           pushMouse(SDL_MOUSEBUTTONDOWN, wx(h, 100), wy(h, 12));
                           pushMouse(SDL_MOUSEBUTTONUP, wx(h, 100), wy(h, 12));
                       }},
                      h);
    if (r == -100) GTEST_SKIP() << "no offscreen display";
    EXPECT_EQ(r, IDOK + 10);
    EXPECT_EQ(gLevel, 7);
}

TEST(DialogWindow, KeysTypeAndMoveTheFocus) {
    HWND h = 0;
    int r = runWindow({[](HWND) {
                           pushKey(SDLK_TAB);   // OK -> Cancel
                           pushKey(SDLK_TAB);   // -> bar
                           // With the focus on the bar, the right arrow key counts as one
                           // SB_LINEDOWN, so the next step finds 6.
                           pushKey(SDLK_RIGHT);
                           pushKey(SDLK_TAB);   // -> box
                           pushText("4");
                           pushText("2");
                       },
                       [](HWND h) {
                           char buf[8];
                           GetDlgItemText(h, 41, buf, sizeof buf);
                           EXPECT_STREQ(buf, "42");
                           EXPECT_EQ(gLevel, 6);
                           pushKey(SDLK_ESCAPE);
                       }},
                      h);
    if (r == -100) GTEST_SKIP() << "no offscreen display";
    EXPECT_EQ(r, IDCANCEL + 10);
}

TEST(DialogWindow, ClosingTheWindowIsCancel) {
    HWND h = 0;
    int r = runWindow({[](HWND) {
                          SDL_Event e{};
                          e.type = SDL_QUIT;
                          SDL_PushEvent(&e);
                      }},
                      h);
    if (r == -100) GTEST_SKIP() << "no offscreen display";
    EXPECT_EQ(r, IDCANCEL + 10);
}

// A dialog whose window would be larger than a 1024 x 768 screen at two host pixels a dot opens
// at one; a small one keeps two. The window holds the desktop: the dialog with a margin of 16
// around it and room for a dropped list below.
TEST(DialogWindow, TheWindowFitsTheScreen) {
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    if (!win16::dialogWindowAvailable()) GTEST_SKIP() << "no offscreen display";
    struct Case {
        int cx, cy;      // dialog units
        int scale;       // host pixels a dot
    } cases[] = {{130, 110, 2}, {400, 300, 1}};
    for (const Case& c : cases) {
        DIALOGRESOURCE big = kTemplate;
        big.cx = c.cx;
        big.cy = c.cy;
        int w = 0, h = 0, passes = 0;
        win16::DialogGeometry g;
        HWND seen = 0;
        win16::DialogWindowOptions o;
        o.scale = 2;
        o.idle = [&] {
            // Two passes go by before anything is measured, then the third reads the sizes and
            // asks the window to close.
            if (++passes < 3) return;
            // The window's id is not known here, so low ids are tried until one yields a width.
            // SDL returns null for an id without a window.
            for (Uint32 id = 1; id < 64 && !w; ++id)
                if (SDL_Window* win = SDL_GetWindowFromID(id)) SDL_GetWindowSize(win, &w, &h);
            // Read while the dialog still exists, since the comparisons below run after it has
            // closed.
            win16::dialogGeometry(seen, g);
            SDL_Event e{};
            e.type = SDL_QUIT;
            SDL_PushEvent(&e);
        };
        win16::DialogUser window = win16::windowDialogUser(o);
        ASSERT_TRUE(window);
        win16::setDialogUser([&](HWND d) {
            seen = d;
            window(d);
        });
        win16::dialogBoxFromTemplate(0, &big, 0, proc, 0);
        win16::setDialogUser(nullptr);
        EXPECT_LE(w, 1024);
        EXPECT_LE(h, 768);
        // 32 is the margin on both sides. A dialog 268 dots wide at scale 2 needs 2 * (268 + 32) =
        // 600. The height has 16 above and 80 below.
        EXPECT_EQ(w, c.scale * (g.width + 32)) << c.cx;
        EXPECT_EQ(h, c.scale * (g.height + 16 + 80)) << c.cy;
    }
}

} // namespace
#endif
