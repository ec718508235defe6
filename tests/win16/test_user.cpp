// wsprintf with the format codes a driver uses, message boxes answered by a script or the host,
// windows and the message queue.
#include <cstring>
#include <string>

#include "tests/win16/fixture.h"
#include "win16/user.h"

using win16_test::Win16Test;

namespace {

using Win16User = Win16Test;

// Checks formatted text, message box answers, and windows with their queued messages. The
// formatting helper prints into 1100 bytes of '#', more than the 1024 that wsprintf may fill, and
// checks the returned count against the text before handing it back. The message box test depends
// on call order: scripted answers are used up one per box, and the boxes are recorded in the order
// they were shown.
template <class... A> std::string format(const char* fmt, A... args) {
    char buf[1100];
    std::memset(buf, '#', sizeof buf);
    int n = wsprintf(buf, fmt, args...);
    EXPECT_EQ(n, int(std::strlen(buf))) << fmt;
    return buf;
}

TEST_F(Win16User, WsprintfWritesWhatWindowsWrites) {
    EXPECT_EQ(format("%X", 0xC800), "C800");
    EXPECT_EQ(format("%04X-%04X", 0xC800, 0xC8FF), "C800-C8FF");
    EXPECT_EQ(format("%04X", 0xA), "000A");
    EXPECT_EQ(format("%x|%#x|%#X", 0xab, 0xab, 0xab), "ab|0xab|0XAB");
    EXPECT_EQ(format("%d", 10), "10");
    EXPECT_EQ(format("Version:  %d.%d.%d.%d", 1, 0, 0, 0), "Version:  1.0.0.0");
    EXPECT_EQ(format("1:%s 2:%s", "ON", "OFF"), "1:ON 2:OFF");
    // A width counts the sign, so -42 in %05d has two zeros, and a precision on a string cuts it.
    EXPECT_EQ(format("[%5d|%-5d|%05d|%-5s|%5s|%.2s]", 42, 42, -42, "ab", "ab", "abc"), "[   42|42   |-0042|ab   |   ab|ab]");
    // Without 'l' a number is a 16-bit int.
    EXPECT_EQ(format("%d %u %x", 65535, 70000, 0x12345), "-1 4464 2345");
    EXPECT_EQ(format("%ld %lu %lX %li", -70000, 3000000000u, 0x12345678, 100000), "-70000 3000000000 12345678 100000");
    EXPECT_EQ(format("%c%c 100%%", 'o', 'k'), "ok 100%");
    EXPECT_EQ(format("%s", static_cast<const char*>(nullptr)), "(null)");
    EXPECT_EQ(format("tail %"), "tail %");
    // At most 1024 characters with the null.
    std::string longText(2000, 'x');
    // The 2000 letters already fill the 1023 places, so the exclamation mark is lost.
    EXPECT_EQ(format("%s!", longText.c_str()).size(), 1023u);
    EXPECT_EQ(wsprintf(nullptr, "%d", 1), 0);
}

TEST_F(Win16User, MessageBoxesAreAnsweredByTheScriptThenTheHostThenTheDefaultButton) {
    win16::scriptMessageBoxes({IDCANCEL, IDNO, IDOK});
    EXPECT_EQ(MessageBox(0, "Changed", "Zenvale Kinovex", MB_OKCANCEL | MB_ICONEXCLAMATION), IDCANCEL);
    EXPECT_EQ(MessageBox(0, "Save?", "Zenvale Kinovex", MB_YESNOCANCEL), IDNO);
    // An answer the box does not offer becomes its default button.
    EXPECT_EQ(MessageBox(0, "Retry?", "Zenvale Kinovex", MB_RETRYCANCEL | MB_DEFBUTTON2), IDCANCEL);
    // Returning 0 means the host has no answer, and the box falls back to its default, here the
    // second button, No.
    win16::setMessageBoxAnswerer([](const win16::MessageBoxRecord& box) { return box.text == "host" ? IDYES : 0; });
    EXPECT_EQ(MessageBox(0, "host", "c", MB_YESNO | MB_DEFBUTTON2), IDYES);
    EXPECT_EQ(MessageBox(0, "other", "c", MB_YESNO | MB_DEFBUTTON2), IDNO);
    // A null text is recorded as empty and a null caption as "Error", as the last checks show.
    EXPECT_EQ(MessageBox(7, nullptr, nullptr, MB_OK), IDOK);
    auto& boxes = win16::messageBoxes();
    ASSERT_EQ(boxes.size(), 6u);
    EXPECT_EQ(boxes[0].text, "Changed");
    EXPECT_EQ(boxes[0].caption, "Zenvale Kinovex");
    EXPECT_EQ(boxes[0].style, MB_OKCANCEL | MB_ICONEXCLAMATION);
    EXPECT_EQ(boxes[0].answer, IDCANCEL);
    EXPECT_EQ(boxes[5].owner, 7);
    EXPECT_EQ(boxes[5].text, "");
    EXPECT_EQ(boxes[5].caption, "Error");
}

TEST_F(Win16User, WindowsTakePostedMessagesInOrderAndBadHandlesAreRefused) {
    HWND w = CreateWindow("Host", "view", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, 0, 0, 0, nullptr);
    // For a child window the menu argument carries its control id, which the dialog item calls
    // below look up.
    HWND child = CreateWindow("EDIT", "12", WS_CHILD, 0, 0, 10, 10, w, HMENU(320), 0, nullptr);
    ASSERT_TRUE(IsWindow(w) && IsWindow(child));
    EXPECT_EQ(GetDlgItem(w, 320), child);
    EXPECT_EQ(GetDlgItemInt(w, 320, nullptr, FALSE), 12);
    SetDlgItemInt(w, 320, 63, FALSE);
    char text[8];
    EXPECT_EQ(GetWindowText(child, text, sizeof text), 2);
    EXPECT_STREQ(text, "63");
    ASSERT_TRUE(PostMessage(w, WM_USER + 1, 1, 10));
    ASSERT_TRUE(PostMessage(child, WM_USER + 2, 2, 20));
    ASSERT_TRUE(PostMessage(w, WM_USER + 3, 3, 30));
    MSG m;
    // PM_NOREMOVE leaves the message queued, so the first removal below gets the same one again.
    ASSERT_TRUE(PeekMessage(&m, w, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(m.message, WM_USER + 1);
    ASSERT_TRUE(PeekMessage(&m, w, 0, 0, PM_REMOVE));
    ASSERT_TRUE(PeekMessage(&m, w, 0, 0, PM_REMOVE));
    // The filter on w passes over the child's message, so the second removal yields the third one
    // posted.
    EXPECT_EQ(m.lParam, 30);
    // Destroying a window destroys its children and drops their messages.
    EXPECT_TRUE(DestroyWindow(w));
    EXPECT_FALSE(IsWindow(child));
    // The child's message was still queued until its window went; a null window would have matched
    // it.
    EXPECT_FALSE(PeekMessage(&m, 0, 0, 0, PM_REMOVE));
    EXPECT_FALSE(PostMessage(w, WM_USER, 0, 0));
    EXPECT_FALSE(DestroyWindow(w));
    EXPECT_EQ(SendMessage(w, WM_GETTEXT, 8, LPARAM(text)), 0);
    EXPECT_EQ(CreateWindow("EDIT", "", WS_CHILD, 0, 0, 1, 1, w, 0, 0, nullptr), 0);
}

} // namespace
