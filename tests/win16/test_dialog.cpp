// The dialog manager driven as a user drives it: the messages a dialog procedure receives, the
// controls' state afterwards, the keyboard and the mouse, message boxes and scripts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "win16/dialog.h"

namespace {

// A small dialog with one control of every kind, in the font of the driver's templates.
const CONTROLRESOURCE kItems[] = {
    {WC_BUTTON, "Input", 30, BS_GROUPBOX, 7, 2, 74, 54},
    {WC_BUTTON, "&First", 31, BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP, 12, 18, 54, 10},
    {WC_BUTTON, "&Second", 32, BS_AUTORADIOBUTTON, 12, 30, 54, 10},
    {WC_BUTTON, "OK", IDOK, BS_DEFPUSHBUTTON | WS_GROUP | WS_TABSTOP, 88, 6, 38, 14},
    {WC_BUTTON, "Cancel", IDCANCEL, BS_PUSHBUTTON | WS_TABSTOP, 88, 24, 38, 14},
    {WC_STATIC, "&Level:", IDC_STATIC, SS_RIGHT, 2, 64, 40, 10},
    {WC_SCROLLBAR, nullptr, 40, SBS_HORZ | WS_TABSTOP, 44, 62, 64, 12},
    {WC_EDIT, nullptr, 41, ES_LEFT | WS_BORDER | WS_TABSTOP, 112, 62, 14, 12},
    {WC_STATIC, "&Size:", IDC_STATIC, SS_LEFT, 2, 80, 60, 8},
    {WC_COMBOBOX, nullptr, 50, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, 44, 78, 80, 50},
    {WC_STATIC, "centred", 60, SS_CENTER, 2, 96, 126, 8},
};
// The item count comes from the array, so a new row needs no change here, but the tests that index
// the controls or expect 11 of them do.
const DIALOGRESOURCE kTemplate = {1, WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT,
                                  10, 10, 130, 110, "Test Dialog", "MS Sans Serif", 8, kItems,
                                  UINT(sizeof kItems / sizeof kItems[0])};

// One message as testProc received it, with lParam still packed. For WM_COMMAND the high word is
// the notification code; for WM_HSCROLL it is the bar's handle, and the low word is the thumb
// position.
struct Msg {
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
};
// Filled by testProc in order of arrival. run() empties it at the start, not at the end, so a test
// can still read it after the dialog is gone; tests also clear it midway to look at one action
// alone.
std::vector<Msg> gLog;
// Lives outside the dialog, so its last value can be checked after the dialog has ended. A test
// that does not go through run() has to set it itself.
int gLevel = 10;

// A procedure in the manner of the driver's: it keeps a level 0-63 in a bar and a box.
BOOL testProc(HWND hDlg, UINT msg, WPARAM wParam, LPARAM lParam) {
    // Logged before it is handled, so a message sent from inside a handler comes after the one
    // that caused it: EN_KILLFOCUS first, then the WM_USER + 200 it leads to.
    gLog.push_back({msg, wParam, lParam});
    switch (msg) {
    case WM_INITDIALOG:
        // The range goes first: a new scroll bar control has an empty range, which could not hold
        // the position 10.
        SetScrollRange(GetDlgItem(hDlg, 40), SB_CTL, 0, 63, FALSE);
        SetScrollPos(GetDlgItem(hDlg, 40), SB_CTL, gLevel, TRUE);
        SetDlgItemInt(hDlg, 41, UINT(gLevel), FALSE);
        // The list is not sorted, so the entries keep this order and index 1, selected next, is
        // "medium".
        for (const char* s : {"small", "medium", "large"}) SendDlgItemMessage(hDlg, 50, CB_ADDSTRING, 0, LPARAM(s));
        SendDlgItemMessage(hDlg, 50, CB_SETCURSEL, 1, 0);
        CheckRadioButton(hDlg, 31, 32, 31);
        return TRUE;
    // In the 16-bit layout wParam is the scroll code alone, and lParam carries the thumb position
    // below the bar's handle.
    case WM_HSCROLL: {
        int v = gLevel;
        switch (int(wParam)) {
        case SB_LINEUP: v -= 1; break;
        case SB_LINEDOWN: v += 1; break;
        case SB_PAGEUP: v -= 7; break;
        case SB_PAGEDOWN: v += 7; break;
        // Only tracking takes the position from the message. SB_THUMBPOSITION and SB_ENDSCROLL
        // fall to the default and store the unchanged level again, so a drag to 50 stays at 50
        // through all three messages.
        case SB_THUMBTRACK: v = LOWORD(lParam); break;
        default: break;
        }
        // Steps may leave the range and are brought back here: 60 and a page down give 67, kept as
        // 63; 0 and a line up give -1, kept as 0.
        gLevel = v < 0 ? 0 : v > 63 ? 63 : v;
        // The bar does not move by itself. Its position and the number in the box change only
        // because the procedure sets both from the same level.
        SetScrollPos(HWND(HIWORD(lParam)), SB_CTL, gLevel, TRUE);
        SetDlgItemInt(hDlg, 41, UINT(gLevel), FALSE);
        return TRUE;
    }
    case WM_COMMAND:
        switch (int(wParam)) {
        case IDOK: EndDialog(hDlg, 1); return TRUE;
        case IDCANCEL: EndDialog(hDlg, 2); return TRUE;
        case 41:
            // The number is taken when the focus leaves, not at each EN_CHANGE: typing "12" passes
            // through "1", which would otherwise be stored and written back into the box while the
            // user is still typing.
            if (HIWORD(lParam) == EN_KILLFOCUS) {
                BOOL ok;
                UINT v = GetDlgItemInt(hDlg, 41, &ok, FALSE);
                // The value is read as unsigned, so only the upper end needs a check: 80 becomes
                // 63.
                gLevel = v > 63 ? 63 : int(v);
                // SendMessage calls this procedure again at once, so bar and box show the
                // corrected level before EN_KILLFOCUS has been dealt with.
                SendMessage(hDlg, WM_USER + 200, 0, 0);
            }
            return TRUE;
        // FALSE leaves the message to the dialog manager. Clicks on the radio buttons end up here,
        // and their marks change all the same through the automatic style.
        default: return FALSE;
        }
    case WM_USER + 200:
        SetScrollPos(GetDlgItem(hDlg, 40), SB_CTL, gLevel, TRUE);
        SetDlgItemInt(hDlg, 41, UINT(gLevel), FALSE);
        return TRUE;
    case WM_ENDSESSION:
        // A nonzero wParam means that the session really ends. The code 7 differs from those of OK
        // and Cancel, so a test can tell which way the dialog closed.
        if (wParam) EndDialog(hDlg, 7);
        return TRUE;
    default: return FALSE;
    }
}

// Runs the dialog with a user; returns the end code.
int run(win16::DialogUser user) {
    gLog.clear();
    gLevel = 10;
    // The callback is the user: it gets the open dialog's handle, and the assertions inside it run
    // while the controls still exist.
    win16::setDialogUser(std::move(user));
    int r = win16::dialogBoxFromTemplate(0, &kTemplate, 0, testProc, 0);
    // Callbacks often hold references to a test's local variables, so none may stay installed once
    // the test is over.
    win16::setDialogUser(nullptr);
    return r;
}

std::vector<UINT> commandsOf(int id) {
    std::vector<UINT> codes;
    // Keeps the order of arrival, so the result can be compared with a whole expected sequence of
    // notifications.
    for (const Msg& m : gLog)
        if (m.msg == WM_COMMAND && int(m.wParam) == id) codes.push_back(HIWORD(m.lParam));
    return codes;
}

// An unknown control is reported as a failure with its id, and the caller goes on with a default
// state, so a wrong id may bring further failures after the first.
win16::ControlState read(HWND hDlg, int id) {
    win16::ControlState s;
    EXPECT_TRUE(win16::userRead(hDlg, id, s)) << id;
    return s;
}

TEST(Dialog, TemplatePlacesControlsInDialogUnitsOfItsFont) {
    // The font's base units are 6 x 13: x * 6 / 4 and y * 13 / 8 pixels, rounded.
    run([](HWND hDlg) {
        win16::DialogGeometry g;
        ASSERT_TRUE(win16::dialogGeometry(hDlg, g));
        EXPECT_EQ(g.clientW, 195);   // 130 * 6 / 4
        EXPECT_EQ(g.clientH, 179);   // 110 * 13 / 8 = 178.75
        // 12 * 6 / 4 is exactly 18. 18 * 13 / 8 = 29.25 goes down to 29, while the height's 178.75
        // went up to 179: rounding is to the nearest, not by cutting off.
        EXPECT_EQ(win16::dluToPixelsX(hDlg, 12), 18);
        EXPECT_EQ(win16::dluToPixelsY(hDlg, 18), 29);
        EXPECT_EQ(win16::dialogCaption(hDlg), "Test Dialog");
        auto all = win16::userReadAll(hDlg);
        // Controls come back in template order, so the indices below are rows of kItems: 3 is OK,
        // 6 the bar, 7 the box, 9 the combo box. A row inserted in kItems shifts them.
        ASSERT_EQ(all.size(), 11u);
        EXPECT_EQ(all[0].kind, "group");
        EXPECT_EQ(all[1].kind, "radio");
        EXPECT_EQ(all[3].kind, "defbutton");
        EXPECT_EQ(all[4].kind, "button");
        EXPECT_EQ(all[5].kind, "text");
        EXPECT_EQ(all[6].kind, "scrollbar");
        EXPECT_EQ(all[7].kind, "edit");
        EXPECT_EQ(all[9].kind, "combo");
        EXPECT_EQ(all[9].entries, (std::vector<std::string>{"small", "medium", "large"}));
        EXPECT_EQ(all[9].text, "medium");
        EXPECT_EQ(all[6].min, 0);
        EXPECT_EQ(all[6].max, 63);
        EXPECT_EQ(all[6].pos, 10);
        EXPECT_EQ(all[7].text, "10");
        // WM_INITDIALOG returned TRUE: the first tab stop has the focus.
        EXPECT_TRUE(all[1].focused);
    });
    ASSERT_FALSE(gLog.empty());
    EXPECT_EQ(gLog[0].msg, WM_INITDIALOG);
    EXPECT_EQ(GetDlgCtrlID(HWND(gLog[0].wParam)), 0) << "the dialog is gone, and its controls";
    HWND first = 0;
    // A handle can be looked up only while the dialog is open, hence the second run. It also
    // clears the log, so gLog[0] below belongs to the same dialog as this handle.
    run([&](HWND h) { first = GetDlgItem(h, 31); });
    EXPECT_EQ(HWND(gLog[0].wParam), first) << "wParam names the first tab stop";
}

// Each way out has its own code in testProc: 1 for OK, 2 for Cancel and 7 for the end of the
// session. The value returned by run() thus shows which message ended the dialog.
TEST(Dialog, PressingButtonsEndsWithTheirCodes) {
    EXPECT_EQ(run([](HWND h) { EXPECT_TRUE(win16::userPress(h, IDOK)); }), 1);
    ASSERT_EQ(commandsOf(IDOK), std::vector<UINT>{BN_CLICKED});
    EXPECT_EQ(run([](HWND h) { EXPECT_TRUE(win16::userPress(h, IDCANCEL)); }), 2);
    // A user that goes away leaves the dialog to the close box: IDCANCEL.
    EXPECT_EQ(run([](HWND) {}), 2);
    // The close box goes through the procedure as an ordinary IDCANCEL command, and exactly once.
    EXPECT_EQ(commandsOf(IDCANCEL).size(), 1u);
    EXPECT_EQ(run([](HWND h) { EXPECT_TRUE(win16::userEndSession(h)); }), 7);
    // Nothing acts on an ended dialog.
    EXPECT_EQ(run([](HWND h) {
                  EXPECT_TRUE(win16::userPress(h, IDOK));
                  // EndDialog has been called, but the callback is still running. Further actions
                  // are refused, and the code stays the 1 set by OK.
                  EXPECT_FALSE(win16::userPress(h, IDCANCEL));
                  EXPECT_FALSE(win16::userDrag(h, 40, 3));
              }),
              1);
}

TEST(Dialog, ScrollCodesAndThumbReachTheProcedureWithTheBar) {
    run([](HWND h) {
        HWND bar = GetDlgItem(h, 40);
        gLog.clear();
        // From level 10 a page is 7 steps, which gives the 17 expected below in both the bar and
        // the box.
        ASSERT_TRUE(win16::userScroll(h, 40, SB_PAGEDOWN));
        ASSERT_GE(gLog.size(), 2u);
        EXPECT_EQ(gLog[0].msg, WM_HSCROLL);
        EXPECT_EQ(int(gLog[0].wParam), SB_PAGEDOWN);
        EXPECT_EQ(HWND(HIWORD(gLog[0].lParam)), bar);
        // The end code can be the last entry only because the procedure's own SetDlgItemInt adds
        // no EN_CHANGE to the log.
        EXPECT_EQ(int(gLog.back().wParam), SB_ENDSCROLL);
        EXPECT_EQ(read(h, 40).pos, 17);
        EXPECT_EQ(read(h, 41).text, "17");
        gLog.clear();
        ASSERT_TRUE(win16::userDrag(h, 40, 50));
        std::vector<int> codes;
        for (const Msg& m : gLog)
            if (m.msg == WM_HSCROLL) codes.push_back(int(m.wParam));
        // The log is filtered to scroll messages first, so other messages during the drag would
        // not disturb the comparison.
        EXPECT_EQ(codes, (std::vector<int>{SB_THUMBTRACK, SB_THUMBPOSITION, SB_ENDSCROLL}));
        EXPECT_EQ(LOWORD(gLog[0].lParam), 50);
        EXPECT_EQ(read(h, 40).pos, 50);
        // The thumb cannot be dragged past the range.
        ASSERT_TRUE(win16::userDrag(h, 40, 99));
        EXPECT_EQ(read(h, 40).pos, 63);
        // Tracking needs a position, which this call has no argument for; userDrag is the way to
        // move the thumb.
        EXPECT_FALSE(win16::userScroll(h, 40, SB_THUMBTRACK));
        EXPECT_FALSE(win16::userScroll(h, 41, SB_LINEUP)) << "not a scroll bar";
    });
}

TEST(Dialog, TypingIntoAnEditBoxAndLeavingItNotifiesInOrder) {
    run([](HWND h) {
        gLog.clear();
        ASSERT_TRUE(win16::userType(h, 41, "80"));
        std::vector<UINT> codes = commandsOf(41);
        // There is one EN_CHANGE for each of the two characters typed. The procedure then rewrites
        // the box to 63, and that change by program adds no third one.
        ASSERT_EQ(codes, (std::vector<UINT>{EN_SETFOCUS, EN_CHANGE, EN_CHANGE, EN_KILLFOCUS}));
        // The procedure clamped the typed value when the box lost the focus.
        EXPECT_EQ(read(h, 41).text, "63");
        EXPECT_EQ(read(h, 40).pos, 63);
        EXPECT_FALSE(read(h, 41).focused);
        EXPECT_TRUE(read(h, 50).focused) << "the focus went on to the next tab stop";
        // Clicking a button after typing: the box reports losing the focus before the click.
        gLog.clear();
        ASSERT_TRUE(win16::userFocus(h, 41));
        ASSERT_TRUE(win16::userKey(h, "5"));
        ASSERT_TRUE(win16::userPress(h, IDCANCEL));
        std::vector<std::pair<int, UINT>> order;
        for (const Msg& m : gLog)
            if (m.msg == WM_COMMAND) order.push_back({int(m.wParam), HIWORD(m.lParam)});
        ASSERT_GE(order.size(), 2u);
        // Only the last two commands are compared, since the focus and change notifications of the
        // box come before them.
        EXPECT_EQ(order[order.size() - 2], std::make_pair(41, UINT(EN_KILLFOCUS)));
        EXPECT_EQ(order.back(), std::make_pair(int(IDCANCEL), UINT(BN_CLICKED)));
    });
    // The typed 5 was stored although the dialog was cancelled: leaving the box came before the
    // click that ended the dialog. The key also replaced the old "63" instead of being added to
    // it.
    EXPECT_EQ(gLevel, 5);
}

TEST(Dialog, AutoRadioButtonsCheckOneOfTheirGroup) {
    run([](HWND h) {
        EXPECT_EQ(read(h, 31).checked, 1);
        // WS_GROUP on "&First" opens the group and WS_GROUP on OK closes it, so checking 32 clears
        // 31 and touches nothing else. testProc has no part in it.
        ASSERT_TRUE(win16::userPress(h, 32));
        EXPECT_EQ(read(h, 31).checked, 0);
        EXPECT_EQ(read(h, 32).checked, 1);
        EXPECT_EQ(IsDlgButtonChecked(h, 32), 1u);
        EXPECT_EQ(commandsOf(32), std::vector<UINT>{BN_CLICKED});
        // Disabled: the user cannot press it, the procedure can still check it.
        EnableWindow(GetDlgItem(h, 31), FALSE);
        EXPECT_FALSE(win16::userPress(h, 31));
        EXPECT_FALSE(read(h, 31).enabled);
        // Works by program on a disabled button, and clears 32 because the range 31 to 32 is
        // treated as one group.
        CheckRadioButton(h, 31, 32, 31);
        EXPECT_EQ(read(h, 32).checked, 0);
        EXPECT_EQ(EnableWindow(GetDlgItem(h, 31), TRUE), TRUE) << "it was disabled";
    });
}

TEST(Dialog, PickingAComboEntrySelectsItAndNotifies) {
    run([](HWND h) {
        ASSERT_TRUE(win16::userPick(h, 50, "large"));
        EXPECT_EQ(SendDlgItemMessage(h, 50, CB_GETCURSEL, 0, 0), 2);
        EXPECT_EQ(read(h, 50).text, "large");
        std::vector<UINT> codes = commandsOf(50);
        // Only the presence of the change notification is required; which others surround it, and
        // in what order, is left open.
        EXPECT_NE(std::find(codes.begin(), codes.end(), CBN_SELCHANGE), codes.end());
        // A text that is not in the list is refused.
        EXPECT_FALSE(win16::userPick(h, 50, "huge"));
        ASSERT_TRUE(win16::userPick(h, 50, " Small "));   // spaces and case do not matter
        EXPECT_EQ(read(h, 50).selection, 0);
    });
}

TEST(Dialog, ComboBoxMessages) {
    run([](HWND h) {
        HWND c = GetDlgItem(h, 50);
        char buf[32];
        EXPECT_EQ(SendMessage(c, CB_GETCOUNT, 0, 0), 3);
        // The result is the text's length without the terminating zero. Indices run from 0 to 2,
        // so 3 in the next lookup is the first one out of range.
        EXPECT_EQ(SendMessage(c, CB_GETLBTEXT, 2, LPARAM(buf)), 5);
        EXPECT_STREQ(buf, "large");
        EXPECT_EQ(SendMessage(c, CB_GETLBTEXT, 3, LPARAM(buf)), CB_ERR);
        EXPECT_EQ(SendMessage(c, CB_SETCURSEL, 7, 0), CB_ERR);
        EXPECT_EQ(SendMessage(c, CB_GETCURSEL, 0, 0), CB_ERR) << "an index out of range removes the selection";
        // A start index of -1 searches from the top. This message compares the whole text without
        // regard to case, while CB_SELECTSTRING below is content with a beginning, "la", and also
        // selects what it finds.
        EXPECT_EQ(SendMessage(c, CB_FINDSTRINGEXACT, WPARAM(-1), LPARAM("MEDIUM")), 1);
        EXPECT_EQ(SendMessage(c, CB_SELECTSTRING, WPARAM(-1), LPARAM("la")), 2);
        EXPECT_EQ(SendMessage(c, CB_SETITEMDATA, 1, 0x1234), TRUE);
        EXPECT_EQ(SendMessage(c, CB_GETITEMDATA, 1, 0), 0x1234);
        // A drop-down list's window text is its selected entry, here the "large" that
        // CB_SELECTSTRING has just chosen.
        EXPECT_EQ(GetWindowText(c, buf, sizeof buf), 5);
        EXPECT_STREQ(buf, "large");
        EXPECT_EQ(SendMessage(c, CB_RESETCONTENT, 0, 0), TRUE);
        EXPECT_EQ(SendMessage(c, CB_GETCOUNT, 0, 0), 0);
    });
}

TEST(Dialog, NumbersInControls) {
    struct Case {
        const char* text;
        BOOL isSigned;
        UINT value;
        BOOL ok;
    };
    // Numbers are 16 bits wide. 65536 is one too many for unsigned and 40000 is above the signed
    // limit of 32767, so both fail with 0. -5 is accepted only as signed, and comes back as 65536
    // - 5 = 0xFFFB. Leading blanks are skipped, but a trailing letter spoils the whole number.
    const Case cases[] = {
        {"42", FALSE, 42, TRUE},    {"  7", FALSE, 7, TRUE},    {"", FALSE, 0, FALSE},      {"12a", FALSE, 0, FALSE},
        {"65535", FALSE, 65535, TRUE}, {"65536", FALSE, 0, FALSE}, {"-5", FALSE, 0, FALSE}, {"-5", TRUE, 0xFFFB, TRUE},
        {"40000", TRUE, 0, FALSE},
    };
    run([&](HWND h) {
        for (const Case& c : cases) {
            SetDlgItemText(h, 41, c.text);
            // 2 is neither TRUE nor FALSE, so the check below also proves that the flag was
            // written.
            BOOL ok = 2;
            EXPECT_EQ(GetDlgItemInt(h, 41, &ok, c.isSigned), c.value) << c.text;
            EXPECT_EQ(ok, c.ok) << c.text;
        }
        // The same 16 bits are shown in two ways, depending on the last argument: -1 when signed,
        // 65535 when not.
        SetDlgItemInt(h, 41, 0xFFFF, TRUE);
        EXPECT_EQ(read(h, 41).text, "-1");
        SetDlgItemInt(h, 41, 0xFFFF, FALSE);
        EXPECT_EQ(read(h, 41).text, "65535");
    });
}

TEST(Dialog, BadHandlesGetFailureResults) {
    EXPECT_EQ(SendMessage(0x7777, WM_GETTEXTLENGTH, 0, 0), 0);
    EXPECT_EQ(GetDlgItem(0x7777, 1), 0);
    // Has no result to check; the point is that the call returns.
    EndDialog(0x7777, 1);
    EXPECT_EQ(EnableWindow(0x7777, TRUE), FALSE);
    EXPECT_EQ(GetScrollPos(0x7777, SB_CTL), 0);
    EXPECT_EQ(IsWindow(0x7777), FALSE);
    // Preset, so that the empty string below shows the buffer being cleared on failure rather than
    // left alone.
    char buf[8] = "xx";
    EXPECT_EQ(GetDlgItemText(0x7777, 1, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "");
    // -1 is none of the codes testProc passes to EndDialog, so a dialog that never opened cannot
    // be mistaken for one that was closed.
    EXPECT_EQ(win16::dialogBoxFromTemplate(0, &kTemplate, 0x7777, testProc, 0), -1) << "unknown owner";
    EXPECT_EQ(win16::dialogBoxFromTemplate(0, nullptr, 0, testProc, 0), -1);
    EXPECT_EQ(DialogBox(0, MAKEINTRESOURCE(999), 0, testProc), -1) << "no such template";
    // A closed dialog's handles are gone.
    HWND kept = 0;
    // Carries the handle out of the callback, to be tried again after the dialog has been
    // destroyed.
    run([&](HWND h) { kept = h; });
    EXPECT_FALSE(IsWindow(kept));
    EXPECT_FALSE(win16::userPress(kept, IDOK));
}

TEST(Dialog, KeyboardMovesTheFocusAndPressesButtons) {
    // Tab order: radio group (at its checked button), OK, Cancel, bar, box, combo.
    run([](HWND h) {
        EXPECT_TRUE(read(h, 31).focused);
        ASSERT_TRUE(win16::userKey(h, "Down"));   // arrows move and check within the group
        EXPECT_TRUE(read(h, 32).focused);
        EXPECT_EQ(read(h, 32).checked, 1);
        // The radio group counts as one stop, so Tab leaves it for OK instead of going to its
        // other button.
        ASSERT_TRUE(win16::userKey(h, "Tab"));
        EXPECT_TRUE(read(h, IDOK).focused);
        ASSERT_TRUE(win16::userKey(h, "Tab"));
        // Two presses from OK: over Cancel to the bar.
        ASSERT_TRUE(win16::userKey(h, "Tab"));
        EXPECT_TRUE(read(h, 40).focused);
        ASSERT_TRUE(win16::userKey(h, "PgDn"));
        EXPECT_EQ(read(h, 40).pos, 17);
        ASSERT_TRUE(win16::userKey(h, "Shift-Tab"));
        EXPECT_TRUE(read(h, IDCANCEL).focused);
        ASSERT_TRUE(win16::userKey(h, "Shift-Tab"));
        // Backwards from Cancel: OK first, then the radio group.
        ASSERT_TRUE(win16::userKey(h, "Shift-Tab"));
        EXPECT_TRUE(read(h, 32).focused) << "back into the group at its checked button";
        // Alt and a label's letter: the control after the label; typing replaces its text.
        ASSERT_TRUE(win16::userKey(h, "Alt-L"));
        ASSERT_TRUE(win16::userKey(h, "Tab"));
        EXPECT_TRUE(read(h, 41).focused);
        ASSERT_TRUE(win16::userKey(h, "3"));
        EXPECT_EQ(read(h, 41).text, "3");
        // Two controls have the letter: the search starts after the focus and wraps, so the
        // first press reaches "&Size:" (its combo box), the second "&Second", a button: pressed.
        ASSERT_TRUE(win16::userKey(h, "Alt-S"));
        EXPECT_TRUE(read(h, 50).focused);
        EXPECT_EQ(read(h, 32).checked, 1);
        ASSERT_TRUE(win16::userKey(h, "Alt-F"));   // "&First": checked
        EXPECT_EQ(read(h, 31).checked, 1);
        ASSERT_TRUE(win16::userKey(h, "Alt-S"));   // from "&First" on: "&Second", pressed
        EXPECT_EQ(read(h, 32).checked, 1);
        EXPECT_TRUE(read(h, 32).focused);
        ASSERT_TRUE(win16::userKey(h, "Alt-S"));   // and on to "&Size:" again
        EXPECT_TRUE(read(h, 50).focused);
        // From the combo box the search wraps round to "&Second". The focus is in the radio group
        // again, which is why the next two Tabs reach OK and Cancel.
        ASSERT_TRUE(win16::userKey(h, "Alt-S"));
        EXPECT_EQ(read(h, 41).text, "3") << "EN_KILLFOCUS: the procedure read 3";
        EXPECT_EQ(read(h, 40).pos, 3);
        ASSERT_TRUE(win16::userKey(h, "Tab"));     // OK
        ASSERT_TRUE(win16::userKey(h, "Tab"));     // Cancel: Enter presses the focused button
        ASSERT_TRUE(win16::userKey(h, "Enter"));
    });
    EXPECT_EQ(gLog.back().msg, WM_COMMAND);
    EXPECT_EQ(int(gLog.back().wParam), IDCANCEL);
    // The focus starts on a radio button, which is no push button, so Enter goes to the default
    // one, OK.
    EXPECT_EQ(run([](HWND h) { ASSERT_TRUE(win16::userKey(h, "Enter")); }), 1) << "the default button";
    EXPECT_EQ(run([](HWND h) { ASSERT_TRUE(win16::userKey(h, "Esc")); }), 2);
    // In a combo box the arrows change the selection.
    run([](HWND h) {
        ASSERT_TRUE(win16::userFocus(h, 50));
        // The selection starts at "medium", index 1. The first Down reaches the last entry, and
        // the second stays there without wrapping to the top.
        ASSERT_TRUE(win16::userKey(h, "Down"));
        EXPECT_EQ(read(h, 50).selection, 2);
        ASSERT_TRUE(win16::userKey(h, "Down"));
        EXPECT_EQ(read(h, 50).selection, 2);
        // A letter jumps to the entry that begins with it: "small", index 0.
        ASSERT_TRUE(win16::userKey(h, "s"));
        EXPECT_EQ(read(h, 50).selection, 0);
    });
}

TEST(Dialog, MouseOnScrollBarButtonsAndList) {
    run([](HWND h) {
        // Mouse positions are dots within the client area. The bar starts at 44 * 6 / 4 = 66 and
        // is 64 * 6 / 4 = 96 wide.
        int bx = win16::dluToPixelsX(h, 44), by = win16::dluToPixelsY(h, 62) + 5;
        int bw = win16::dluToPixelsX(h, 64);
        // Left arrow: one line; the shaft right of the thumb: a page.
        ASSERT_TRUE(win16::userMouse(h, win16::Mouse::Down, bx + 3, by));
        ASSERT_TRUE(win16::userMouse(h, win16::Mouse::Up, bx + 3, by));
        EXPECT_EQ(read(h, 40).pos, 9);
        // 71 dots into the bar. The right arrow begins at 96 - 17 = 79, and with position 9 the
        // thumb ends at about 40, so this is free shaft: a page, from 9 to 16.
        ASSERT_TRUE(win16::userMouse(h, win16::Mouse::Down, bx + bw - 25, by));
        ASSERT_TRUE(win16::userMouse(h, win16::Mouse::Up, bx + bw - 25, by));
        EXPECT_EQ(read(h, 40).pos, 16);
        // Held down, the right arrow repeats after a pause: 25 passes, then every 5.
        ASSERT_TRUE(win16::userMouse(h, win16::Mouse::Down, bx + bw - 3, by));
        EXPECT_EQ(read(h, 40).pos, 17);
        for (int pass = 1; pass <= 35; ++pass) ASSERT_TRUE(win16::userMouseHeld(h));
        EXPECT_EQ(read(h, 40).pos, 20) << "repeated at passes 25, 30 and 35";
        ASSERT_TRUE(win16::userMouse(h, win16::Mouse::Up, bx + bw - 3, by));
        // Once the button is up there is nothing left to repeat.
        EXPECT_FALSE(win16::userMouseHeld(h));
        // Puts the thumb back at a known position, from which its place in dots is worked out
        // next.
        ASSERT_TRUE(win16::userDrag(h, 40, 16));
        // The thumb dragged to the right end: the top of the range.
        int thumbX = bx + 17 + (bw - 51) * 16 / 63 + 8;
        ASSERT_TRUE(win16::userMouse(h, win16::Mouse::Down, thumbX, by));
        // 40 dots beyond the bar's end: the bar keeps following the mouse while the button is
        // down, and the position stops at 63.
        ASSERT_TRUE(win16::userMouse(h, win16::Mouse::Move, bx + bw + 40, by));
        ASSERT_TRUE(win16::userMouse(h, win16::Mouse::Up, bx + bw + 40, by));
        EXPECT_EQ(read(h, 40).pos, 63);
        // The combo box opens on a click and takes the entry clicked in its list.
        int cx = win16::dluToPixelsX(h, 44) + 20, cy = win16::dluToPixelsY(h, 78) + 8;
        ASSERT_TRUE(win16::userMouse(h, win16::Mouse::Down, cx, cy));
        ASSERT_TRUE(win16::userMouse(h, win16::Mouse::Up, cx, cy));
        int listTop = win16::dluToPixelsY(h, 78) + 20 - 1 + 1;
        // Rows are 13 dots high, so two rows and 5 dots down lies in the third entry, "large". The
        // entry is already taken when the button goes down.
        ASSERT_TRUE(win16::userMouse(h, win16::Mouse::Down, cx, listTop + 13 * 2 + 5));
        EXPECT_EQ(read(h, 50).text, "large");
        // A button pressed and released outside does nothing.
        int okx = win16::dluToPixelsX(h, 100), oky = win16::dluToPixelsY(h, 12);
        ASSERT_TRUE(win16::userMouse(h, win16::Mouse::Down, okx, oky));
        // The release decides. (2, 2) is far from OK, so the press is dropped and the dialog stays
        // open; the same press released on the button ends it.
        ASSERT_TRUE(win16::userMouse(h, win16::Mouse::Up, 2, 2));
        EXPECT_FALSE(win16::dialogEnded(h));
        ASSERT_TRUE(win16::userMouse(h, win16::Mouse::Down, okx, oky));
        ASSERT_TRUE(win16::userMouse(h, win16::Mouse::Up, okx, oky));
        EXPECT_TRUE(win16::dialogEnded(h));
    });
}

TEST(Dialog, RenderedAsTheScreenShowsIt) {
    run([](HWND h) {
        win16::Image img;
        ASSERT_TRUE(win16::renderDialog(h, img));
        win16::DialogGeometry g;
        ASSERT_TRUE(win16::dialogGeometry(h, g));
        // The image covers the whole window with frame and caption, so positions in dialog units
        // need clientX and clientY added.
        ASSERT_EQ(img.width, g.width);
        ASSERT_EQ(img.height, g.height);
        EXPECT_EQ(img.at(0, 0), 0x000000u) << "black outer edge";
        EXPECT_EQ(img.at(2, g.height / 2), 0x000080u) << "the modal frame in the caption's colour";
        EXPECT_EQ(img.at(g.width / 2 + 60, g.clientY - 4), 0x000080u) << "caption";
        EXPECT_EQ(img.at(g.clientX + 2, g.clientY + g.clientH - 2), 0xFFFFFFu) << "client area";
        // The caption's text is white on the caption.
        int white = 0;
        for (int x = g.clientX + 20; x < g.clientX + g.clientW; ++x)
            for (int y = g.clientY - 18; y < g.clientY - 1; ++y) white += img.at(x, y) == 0xFFFFFF;
        EXPECT_GT(white, 60);
        // Inside OK: the grey face, black text; the default button's border is two lines.
        int okX = g.clientX + win16::dluToPixelsX(h, 88), okY = g.clientY + win16::dluToPixelsY(h, 6);
        // The second column from the left tells the two kinds of button apart: black here in OK's
        // double border, not black in Cancel's single one.
        EXPECT_EQ(img.at(okX + 1, okY + 5), 0x000000u);
        EXPECT_EQ(img.at(okX + 5, okY + 10), 0xC0C0C0u);
        int cancelY = g.clientY + win16::dluToPixelsY(h, 24);
        EXPECT_NE(img.at(okX + 1, cancelY + 5), 0x000000u) << "an ordinary button has one line";
        int ink = 0;
        for (int x = okX; x < okX + win16::dluToPixelsX(h, 38); ++x)
            for (int y = okY; y < okY + win16::dluToPixelsY(h, 14); ++y) ink += img.at(x, y) == 0;
        EXPECT_GT(ink, 2 * 60);
        // The checked radio button has its dot; the other none.
        int rx = g.clientX + win16::dluToPixelsX(h, 12) + 6;
        int r1 = g.clientY + win16::dluToPixelsY(h, 18) + win16::dluToPixelsY(h, 10) / 2;
        int r2 = g.clientY + win16::dluToPixelsY(h, 30) + win16::dluToPixelsY(h, 10) / 2;
        EXPECT_EQ(img.at(rx, r1), 0x000000u);
        EXPECT_EQ(img.at(rx, r2), 0xFFFFFFu);
        // The pictures go into the build directory for looking at; the test checks only that they
        // could be written.
        ASSERT_TRUE(win16::writeDialogPng(h, VCR_BINARY_DIR "/win16_test_dialog.png"));
        // With the list dropped, its entries lie over what is below the combo box.
        int cx = win16::dluToPixelsX(h, 44) + 20, cy = win16::dluToPixelsY(h, 78) + 8;
        // Opens the list. The earlier image was drawn with it closed, so comparing the same dots
        // in both images shows what the list covers.
        ASSERT_TRUE(win16::userMouse(h, win16::Mouse::Down, cx, cy));
        ASSERT_TRUE(win16::writeDialogPng(h, VCR_BINARY_DIR "/win16_test_dialog_dropped.png"));
        win16::Image open;
        ASSERT_TRUE(win16::renderDialog(h, open));
        // The list (as in the lists below: under the field's 20 dots, as wide as the box but for
        // its button, rows of 13): the selected "medium", second, in the caption's blue where the
        // dialog was white; "large" under it white; the frame's left line black.
        win16::ControlState combo;
        ASSERT_TRUE(win16::userRead(h, 50, combo));
        int left = g.clientX + win16::dluToPixelsX(h, combo.x) + 1, top = g.clientY + win16::dluToPixelsY(h, combo.y) + 20;
        int right = g.clientX + win16::dluToPixelsX(h, combo.x + combo.cx) - 17 - 1;
        // 4 dots from the right edge lies beyond the text, so the row's background is read. The
        // second row spans 13 to 25 dots below the top, and 19 is inside it; the third starts at
        // 26, and 28 is inside that.
        int px = right - 4, medium = top + 13 + 6, large = top + 26 + 2;
        EXPECT_EQ(img.at(px, medium), 0xFFFFFFu) << "the dialog there before";
        EXPECT_EQ(open.at(px, medium), 0x000080u) << "the selected entry";
        EXPECT_EQ(open.at(px, large), 0xFFFFFFu) << "the entry below it";
        EXPECT_EQ(img.at(left - 1, large), 0xFFFFFFu) << "the dialog there before";
        EXPECT_EQ(open.at(left - 1, large), 0x000000u) << "the list's frame";
    });
}

// A combo box's entry is read whole, in its field and in its list: drawn in a narrower weight
// or closer where the bold text would not fit. So a box two units wider shows the same dots.
const char* const kLongEntries[] = {"256 color (palettized)", "32,768 color (RGB)", "16.8 million color (RGB)",
                                    "C000 to C0FF (4K)", "160 x 120"};
// The two boxes differ in width alone, 80 units against 82, or 120 dots against 123. If text were
// cut off at the narrow width, the wider box would show more of it.
const CONTROLRESOURCE kComboItems[] = {
    {WC_BUTTON, "OK", IDOK, BS_DEFPUSHBUTTON | WS_TABSTOP, 4, 4, 38, 14},
    {WC_COMBOBOX, nullptr, 71, CBS_DROPDOWNLIST | WS_TABSTOP, 4, 24, 80, 70},
    {WC_COMBOBOX, nullptr, 72, CBS_DROPDOWNLIST | WS_TABSTOP, 4, 100, 82, 70},
};
const DIALOGRESOURCE kComboTemplate = {2, WS_POPUP | WS_VISIBLE | WS_CAPTION | DS_MODALFRAME | DS_SETFONT, 10, 10, 100, 190,
                                       "Lists", "MS Sans Serif", 8, kComboItems, 3};

BOOL comboProc(HWND hDlg, UINT msg, WPARAM wParam, LPARAM) {
    if (msg == WM_INITDIALOG) {
        // Both boxes get the same entries in the same order, so one index means the same text in
        // each.
        for (int id : {71, 72})
            for (const char* e : kLongEntries) SendDlgItemMessage(hDlg, id, CB_ADDSTRING, 0, LPARAM(e));
        return TRUE;
    }
    // Cancel is accepted although the template has no such button, because closing the dialog
    // sends it too.
    if (msg == WM_COMMAND && (wParam == IDOK || wParam == IDCANCEL)) {
        EndDialog(hDlg, 1);
        return TRUE;
    }
    return FALSE;
}

// The black dots in a rectangle of dialog units of the client area.
int inkIn(HWND h, const win16::Image& img, int x, int y, int cx, int cy) {
    win16::DialogGeometry g;
    win16::dialogGeometry(h, g);
    int left = g.clientX + win16::dluToPixelsX(h, x), top = g.clientY + win16::dluToPixelsY(h, y);
    int right = left + win16::dluToPixelsX(h, cx), bottom = top + win16::dluToPixelsY(h, cy);
    int ink = 0;
    // Stops at the image's right and bottom edges, so a rectangle reaching past them is counted
    // only as far as it is visible. Pure black alone counts as ink.
    for (int py = top; py < bottom && py < img.height; ++py)
        for (int px = left; px < right && px < img.width; ++px) ink += img.at(px, py) == 0;
    return ink;
}

TEST(Dialog, ComboEntriesAreNotCutOff) {
    // The user is installed by hand because run() opens the other template with testProc.
    win16::setDialogUser([](HWND h) {
        for (int i = 0; i < int(sizeof kLongEntries / sizeof kLongEntries[0]); ++i) {
            SCOPED_TRACE(kLongEntries[i]);
            SendDlgItemMessage(h, 71, CB_SETCURSEL, WPARAM(i), 0);
            SendDlgItemMessage(h, 72, CB_SETCURSEL, WPARAM(i), 0);
            win16::Image img;
            ASSERT_TRUE(win16::renderDialog(h, img));
            // The fields without their buttons (17 dots at the right).
            int narrow = inkIn(h, img, 5, 25, 80 - 1 - 12, 10), wide = inkIn(h, img, 5, 101, 82 - 1 - 12, 10);
            // Without a least amount of ink, two empty fields would count as equal and pass.
            EXPECT_GT(narrow, 40);
            EXPECT_EQ(narrow, wide);
        }
        // The dropped lists, one after the other.
        int rows[2] = {0, 0};
        // The loop above left the last entry selected in both boxes, so the same row is
        // highlighted in each list and the counts can be compared.
        for (int k = 0; k < 2; ++k) {
            int id = 71 + k;
            ASSERT_TRUE(win16::userFocus(h, id));
            ASSERT_TRUE(win16::userKey(h, "Alt-Down"));
            win16::Image img;
            ASSERT_TRUE(win16::renderDialog(h, img));
            win16::ControlState c;
            ASSERT_TRUE(win16::userRead(h, id, c));
            // Inside the list's frame: below the field (20 dots), as wide as the box but for its
            // button, five rows of 13.
            win16::DialogGeometry g;
            win16::dialogGeometry(h, g);
            int left = g.clientX + win16::dluToPixelsX(h, c.x) + 1, top = g.clientY + win16::dluToPixelsY(h, c.y) + 20;
            int right = g.clientX + win16::dluToPixelsX(h, c.x + c.cx) - 17 - 1;
            for (int y = top; y < top + 5 * 13; ++y)
                for (int x = left; x < right; ++x) rows[k] += img.at(x, y) == 0;
            // The same key that opened the list closes it again, before the next box is looked at.
            ASSERT_TRUE(win16::userKey(h, "Alt-Down"));
        }
        EXPECT_EQ(rows[0], rows[1]) << "the entries in the lists";
        win16::userPress(h, IDOK);
    });
    win16::dialogBoxFromTemplate(0, &kComboTemplate, 0, comboProc, 0);
    win16::setDialogUser(nullptr);
}

BOOL boxOnOkProc(HWND hDlg, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_COMMAND && wParam == IDOK) {
        // Opens a second dialog from inside the first one's command handler. The handler waits
        // here for the answer, and the outer dialog ends only afterwards.
        int a = win16::dialogMessageBox(hDlg, "First line.\nSecond line.", "Zenvale Kinovex", MB_OKCANCEL | MB_ICONEXCLAMATION);
        // 5 is used by nothing else, so it proves that the box was answered with something other
        // than OK; testProc's own Cancel would have given 2.
        EndDialog(hDlg, a == IDOK ? 1 : 5);
        return TRUE;
    }
    // Everything but OK behaves as in testProc, so the script can work the bar, the box and the
    // lists as usual.
    return testProc(hDlg, msg, wParam, lParam);
}

TEST(Dialog, ScriptsPlayAcrossMessageBoxes) {
    std::vector<win16::ScriptLine> lines;
    std::string error;
    ASSERT_TRUE(win16::parseScript("# a comment\n"
                                   "drag 40 33   # the thumb\n"
                                   "type 41 \"12\"\n"
                                   "pick 50 \"large\"\n"
                                   "press \"&Second\"\n"
                                   "show 40\n"
                                   "show\n"
                                   "press OK\n"
                                   "show\n"
                                   "answer cancel\n",
                                   lines, error))
        << error;
    win16::Script s;
    // Copied, because the same vector is handed to parseScript again further down.
    s.lines = lines;
    std::string out;
    s.print = [&](const std::string& l) { out += l + "\n"; };
    // The script is captured by reference, so how far it got and whether it failed can be read
    // after the dialog has closed.
    win16::setDialogUser([&](HWND h) { win16::playScript(h, s); });
    // The bar and the box start from this value, and run(), which would set it, is not used here.
    gLevel = 10;
    int r = win16::dialogBoxFromTemplate(0, &kTemplate, 0, boxOnOkProc, 0);
    win16::setDialogUser(nullptr);
    EXPECT_FALSE(s.failed) << out;
    // "press OK" opened the message box and "answer cancel" refused it, which boxOnOkProc turns
    // into 5.
    EXPECT_EQ(r, 5) << out;
    // The drag set 33, but typing 12 and leaving the box came later in the script, so the bar
    // shows 12.
    EXPECT_NE(out.find("40 scrollbar pos 12 range 0-63\n"), std::string::npos) << out;
    EXPECT_NE(out.find("50 combo \"large\" selection 2 of 3"), std::string::npos) << out;
    EXPECT_NE(out.find("32 radio \"&Second\" checked"), std::string::npos) << out;
    EXPECT_NE(out.find("message box \"Zenvale Kinovex\":\n  First line.\n  Second line.\n"), std::string::npos) << out;
    EXPECT_NE(out.find("dialog \"Zenvale Kinovex\"\n"), std::string::npos) << "show inside the box: " << out;

    struct Bad {
        const char* text;
        const char* error;
    };
    const Bad bad[] = {{"jump 1", "line 1: unknown action \"jump\""},
                       {"\npress", "line 2: \"press\" takes 1 argument(s)"},
                       {"type 41 \"open", "line 1: unterminated quote"}};
    for (const Bad& b : bad) {
        EXPECT_FALSE(win16::parseScript(b.text, lines, error));
        EXPECT_EQ(error, b.error);
    }
    // A line that cannot be played stops the script and says why.
    ASSERT_TRUE(win16::parseScript("pick 50 \"huge\"\npress OK\n", lines, error));
    win16::Script f;
    f.lines = lines;
    out.clear();
    f.print = [&](const std::string& l) { out += l + "\n"; };
    // The failed pick stops the script before "press OK", so the dialog is closed as if the user
    // had gone away: 2, not 1.
    EXPECT_EQ(run([&](HWND h) { win16::playScript(h, f); }), 2);
    EXPECT_TRUE(f.failed);
    // Already points behind the line that failed. It counts from 0, while the printed message
    // counts from 1.
    EXPECT_EQ(f.next, 1u);
    EXPECT_NE(out.find("script line 1: pick:"), std::string::npos) << out;
    // The line is well formed, so parsing accepts it. The failure comes when it is played, with
    // only the dialog open and no box to answer.
    ASSERT_TRUE(win16::parseScript("answer ok\n", lines, error));
    win16::Script g;
    g.lines = lines;
    out.clear();
    g.print = [&](const std::string& l) { out += l + "\n"; };
    run([&](HWND h) { win16::playScript(h, g); });
    EXPECT_NE(out.find("no message box is open"), std::string::npos) << out;
}

} // namespace
