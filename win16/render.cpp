// Draws a dialog as the screen shows it, in the default colours of the system: a modal frame in
// the caption's colour, the caption with its system-menu box, a white client area, grey
// three-dimensional buttons and scroll bars, and the text in the dialog font, bold.
#include <algorithm>
#include <cstring>

#include "win16/controls.h"
#include "win16/dialog.h"
#include "win16/dialog_internal.h"
#include "win16/font.h"
#include "win16/host.h"

namespace win16 {
namespace {


// Turns the state of a dialog's windows into pixels of an Image. renderDialogAt works from back to
// front: frame and caption, white client area, the visible children through a function for their
// kind, and last a dropped combo list over everything. Drawing goes through Canvas, which shifts
// coordinates by an origin and discards what falls outside its clip; a function that needs a
// tighter clip copies the canvas and intersects the two. dialogGeometry supplies the sizes on
// which both renderDialog, which makes the image, and renderDialogAt depend.
constexpr uint32_t kBlack = 0x000000;
constexpr uint32_t kWhite = 0xFFFFFF;
constexpr uint32_t kFace = 0xC0C0C0;       // button face, scroll bar, system-menu box
constexpr uint32_t kShadow = 0x808080;     // button shadow, grey text
constexpr uint32_t kCaption = 0x000080;    // active caption and the modal frame
constexpr uint32_t kHighlight = 0x000080;  // selected text
constexpr uint32_t kTrack = 0xC0C0C0;      // a scroll bar's shaft

// The image is held by reference, so a copied Canvas draws into the same pixels while its origin
// and clip can be changed freely. Rectangles are half open: right and bottom are the first column
// and row outside.
struct Canvas {
    Image& img;
    int ox = 0, oy = 0;               // origin of the coordinates in the image
    Rect clip{0, 0, 0, 0};            // in image coordinates

    void pixel(int x, int y, uint32_t c) {
        x += ox;
        y += oy;
        // This is the one bounds check before the write, so a clip must never reach outside the
        // image. That is why the canvases made in renderDialogAt are limited to the image's width
        // and height.
        if (x < clip.left || x >= clip.right || y < clip.top || y >= clip.bottom) return;
        img.pixels[size_t(y) * size_t(img.width) + size_t(x)] = c;
    }
    // An empty or inverted rectangle draws nothing, so callers need not test for one.
    void fill(Rect r, uint32_t c) {
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x) pixel(x, y, c);
    }
    void hline(int x0, int x1, int y, uint32_t c) {
        for (int x = x0; x < x1; ++x) pixel(x, y, c);
    }
    void vline(int x, int y0, int y1, uint32_t c) {
        for (int y = y0; y < y1; ++y) pixel(x, y, c);
    }
    void frame(Rect r, uint32_t c) {
        hline(r.left, r.right, r.top, c);
        hline(r.left, r.right, r.bottom - 1, c);
        vline(r.left, r.top, r.bottom, c);
        vline(r.right - 1, r.top, r.bottom, c);
    }
    // Every other dot, as the focus rectangle is drawn.
    void dotted(Rect r) {
        for (int x = r.left; x < r.right; ++x) {
            // The pattern counts from the rectangle's own corner, not from the screen: left 10 and
            // right 15 give dots at 10, 12 and 14.
            if (((x - r.left) & 1) == 0) {
                pixel(x, r.top, kBlack);
                pixel(x, r.bottom - 1, kBlack);
            }
        }
        for (int y = r.top; y < r.bottom; ++y) {
            if (((y - r.top) & 1) == 0) {
                pixel(r.left, y, kBlack);
                pixel(r.right - 1, y, kBlack);
            }
        }
    }
    // Text on one line from (x, y), the cell's top; '&' underlines the next character unless
    // prefixes are off. Returns the width drawn.
    int text(int x, int y, const std::string& s, uint32_t c, bool prefix = true, bool bold = true) {
        Rect cl = clip;
        int start = x;
        bool underline = false;
        for (size_t i = 0; i < s.size(); ++i) {
            char ch = s[i];
            // "&&" draws one '&', while a single '&' draws nothing and marks the next character. A
            // single '&' at the very end just disappears.
            if (prefix && ch == '&') {
                if (i + 1 < s.size() && s[i + 1] == '&') {
                    ++i;
                } else {
                    underline = true;
                    continue;
                }
                ch = '&';
            }
            drawChar(img.pixels.data(), img.width, img.width, img.height, x + ox, y + oy, ch, c, bold, cl.left, cl.top,
                     cl.right, cl.bottom);
            int adv = charAdvance(ch, bold);
            // The line stops one column short of the advance, so a character 7 wide is underlined
            // over 6 columns and the mark does not touch its neighbour.
            if (underline) hline(x, x + adv - 1, y + kAscent + 1, c);
            underline = false;
            x += adv;
        }
        return x - start;
    }
    // A text without prefixes in at most width dots: bold where it fits, else regular, else
    // regular with as many of the columns between letters left out, spread evenly, as it takes,
    // so that an entry is read whole.
    void textFit(int x, int y, const std::string& s, uint32_t c, int width) {
        if (textWidth(s, true) <= width) {
            text(x, y, s, c, false, true);
            return;
        }
        if (textWidth(s, false) <= width) {
            text(x, y, s, c, false, false);
            return;
        }
        int gaps = 0;
        // Every character but a space can give up one column, the last one included.
        for (char ch : s) gaps += ch != ' ';
        // At most one column per character can go. A text that is still too wide after that runs
        // past width, and the caller's clip cuts it.
        int excess = std::min(gaps, textWidth(s, false) - width), gap = 0;
        for (char ch : s) {
            drawChar(img.pixels.data(), img.width, img.width, img.height, x + ox, y + oy, ch, c, false, clip.left, clip.top,
                     clip.right, clip.bottom);
            x += charAdvance(ch, false);
            // With 5 gaps and an excess of 2, the quotient gap * 2 / 5 goes 0, 0, 0, 1, 1, 2, so
            // the third and the fifth letter lose a column.
            if (ch != ' ' && gaps > 0) {
                // Bresenham over the gaps: 'excess' of them lose their column.
                if ((gap + 1) * excess / gaps != gap * excess / gaps) --x;
                ++gap;
            }
        }
    }
};

// A raised grey box: the face, white on the top and left, the shadow on the bottom and right.
void bevel(Canvas& cv, Rect r, bool pressed, int depth) {
    cv.fill(r, kFace);
    // Pressed, the box has just a shadow along the top and left; depth plays no part.
    if (pressed) {
        cv.hline(r.left, r.right, r.top, kShadow);
        cv.vline(r.left, r.top, r.bottom, kShadow);
        return;
    }
    // One ring per step, working inwards. The white lines stop a pixel early, so the top right and
    // bottom left corners belong to the shadow.
    for (int i = 0; i < depth; ++i) {
        cv.hline(r.left + i, r.right - i - 1, r.top + i, kWhite);
        cv.vline(r.left + i, r.top + i, r.bottom - i - 1, kWhite);
        cv.hline(r.left + i, r.right - i, r.bottom - 1 - i, kShadow);
        cv.vline(r.right - 1 - i, r.top + i, r.bottom - i, kShadow);
    }
}

// A solid triangle pointing left, right or down, centred on (cx, cy).
void arrow(Canvas& cv, int cx, int cy, char dir, uint32_t c) {
    const int n = 4;
    // Pointing down, the rows are 7, 5, 3 and 1 pixels wide. Sideways, the columns grow 1, 3, 5, 7
    // from the tip, which lies two pixels from cx. Any dir other than 'd' and 'l' points right.
    for (int i = 0; i < n; ++i) {
        if (dir == 'd') cv.hline(cx - (n - 1 - i), cx + (n - i), cy - n / 2 + i, c);
        else if (dir == 'l') cv.vline(cx - n / 2 + i, cy - i, cy + i + 1, c);
        else cv.vline(cx + n / 2 - i, cy - i, cy + i + 1, c);
    }
}

void pushButton(Canvas& cv, const Window& b, bool isDefault, bool focused) {
    Rect r = b.rc;
    // Border and bevel need this much room; anything smaller is left undrawn.
    if (r.width() < 4 || r.height() < 4) return;
    // A black border with its corners cut; the default button's is twice as thick.
    cv.hline(r.left + 1, r.right - 1, r.top, kBlack);
    cv.hline(r.left + 1, r.right - 1, r.bottom - 1, kBlack);
    cv.vline(r.left, r.top + 1, r.bottom - 1, kBlack);
    cv.vline(r.right - 1, r.top + 1, r.bottom - 1, kBlack);
    Rect in{r.left + 1, r.top + 1, r.right - 1, r.bottom - 1};
    // The second black ring takes its pixel from the face, so the button's outer size stays the
    // same.
    if (isDefault) {
        cv.frame(in, kBlack);
        in = {in.left + 1, in.top + 1, in.right - 1, in.bottom - 1};
    }
    bevel(cv, in, b.pushed, 2);
    int tw = visibleWidth(b.text);
    // A pushed button shifts its label one pixel right and down, so that it seems to move with the
    // face.
    int tx = in.left + (in.width() - tw) / 2 + (b.pushed ? 1 : 0);
    int ty = in.top + (in.height() - kHeight) / 2 + (b.pushed ? 1 : 0);
    Canvas inner = cv;
    // The clip is in image coordinates, hence the added origin. It keeps a long label, and the
    // focus rectangle around it, off the two pixels of bevel; intersecting with the old clip keeps
    // both inside the client area too.
    Rect c{in.left + 2 + cv.ox, in.top + 2 + cv.oy, in.right - 2 + cv.ox, in.bottom - 2 + cv.oy};
    inner.clip = {std::max(cv.clip.left, c.left), std::max(cv.clip.top, c.top), std::min(cv.clip.right, c.right),
                  std::min(cv.clip.bottom, c.bottom)};
    inner.text(tx, ty, b.text, b.enabled ? kBlack : kShadow);
    if (focused) inner.dotted({tx - 2, ty, tx + tw + 2, ty + kHeight});
}

void radioButton(Canvas& cv, const Window& b, bool focused) {
    Rect r = b.rc;
    const int d = 12;   // the circle's diameter
    int top = r.top + (r.height() - d) / 2;
    int left = r.left;
    // Rows of the circle: how far each row reaches from the centre line.
    static const int kSpan[12] = {2, 4, 5, 5, 6, 6, 6, 6, 5, 5, 4, 2};
    // Row y covers kSpan[y] pixels on both sides of the centre line, so the first row is 4 wide
    // and the middle ones 12.
    for (int y = 0; y < d; ++y) {
        int half = kSpan[y];
        int x0 = left + 6 - half, x1 = left + 6 + half;
        cv.hline(x0, x1, top + y, kWhite);
        // The first and last rows are solid black. Treating them apart also keeps the look at the
        // rows above and below inside the table.
        bool edge = y == 0 || y == d - 1;
        if (edge) {
            cv.hline(x0, x1, top + y, kBlack);
        } else {
            cv.pixel(x0, top + y, kBlack);
            cv.pixel(x1 - 1, top + y, kBlack);
            // Where the outline steps, close the gap with the row above or below.
            int prev = kSpan[y - 1], next = kSpan[y + 1];
            // Row 1 reaches 4 and row 0 just 2, so k takes 2 and 3 and blackens columns 3 and 2 on
            // the left and 8 and 9 on the right. Without this the outline would have holes at its
            // steps.
            for (int k = prev; k < half; ++k) {
                cv.pixel(left + 6 - k - 1, top + y, kBlack);
                cv.pixel(left + 6 + k, top + y, kBlack);
            }
            // The same for the lower half, where the row below is the shorter one.
            for (int k = next; k < half; ++k) {
                cv.pixel(left + 6 - k - 1, top + y, kBlack);
                cv.pixel(left + 6 + k, top + y, kBlack);
            }
        }
    }
    if (b.check) {
        static const int kDot[4] = {1, 2, 2, 1};
        // The dot fills rows 4 to 7 of the circle, 2, 4, 4 and 2 pixels wide.
        for (int y = 0; y < 4; ++y) cv.hline(left + 6 - kDot[y], left + 6 + kDot[y], top + 4 + y, kBlack);
    }
    int tx = left + d + 4;
    int ty = r.top + (r.height() - kHeight) / 2;
    cv.text(tx, ty, b.text, b.enabled ? kBlack : kShadow);
    if (focused) cv.dotted({tx - 1, ty, tx + visibleWidth(b.text) + 1, ty + kHeight});
}

void checkBox(Canvas& cv, const Window& b, bool focused) {
    Rect r = b.rc;
    const int d = 12;
    int top = r.top + (r.height() - d) / 2;
    Rect box{r.left, top, r.left + d, top + d};
    cv.fill(box, kWhite);
    cv.frame(box, kBlack);
    if (b.check) {
        // Both diagonals of the cross run from 1 to 10, inside the black border.
        for (int i = 1; i < d - 1; ++i) {
            cv.pixel(box.left + i, box.top + i, kBlack);
            cv.pixel(box.right - 1 - i, box.top + i, kBlack);
        }
    }
    int tx = r.left + d + 4;
    int ty = r.top + (r.height() - kHeight) / 2;
    cv.text(tx, ty, b.text, b.enabled ? kBlack : kShadow);
    if (focused) cv.dotted({tx - 1, ty, tx + visibleWidth(b.text) + 1, ty + kHeight});
}

void groupBox(Canvas& cv, const Window& g) {
    Rect r = g.rc;
    // The top edge runs through the middle of the caption's height, so the caption sits on the
    // line. The inside is not filled, so controls painted earlier within the box stay visible.
    int lineY = r.top + kHeight / 2;
    cv.frame({r.left, lineY, r.right, r.bottom}, kBlack);
    if (!g.text.empty()) {
        int tw = visibleWidth(g.text);
        // Must come after the frame and before the text: it wipes the piece of line behind the
        // caption, with two white pixels to spare on either side.
        cv.fill({r.left + 8, r.top, r.left + 8 + tw + 4, r.top + kHeight}, kWhite);
        cv.text(r.left + 10, r.top, g.text, g.enabled ? kBlack : kShadow);
    }
}

void staticText(Canvas& cv, const Window& s) {
    Canvas c = cv;
    Rect r{s.rc.left + cv.ox, s.rc.top + cv.oy, s.rc.right + cv.ox, s.rc.bottom + cv.oy};
    // Lines that do not fit the control's height are cut here; the loop below does not count them.
    c.clip = {std::max(cv.clip.left, r.left), std::max(cv.clip.top, r.top), std::min(cv.clip.right, r.right),
              std::min(cv.clip.bottom, r.bottom)};
    bool prefix = !(s.style & SS_NOPREFIX);
    // The low four bits are the static control's type, one value and not separate flags, so they
    // are compared whole.
    DWORD align = s.style & 0xF;
    std::vector<std::string> lines =
        align == SS_LEFTNOWORDWRAP ? std::vector<std::string>{s.text} : wrapText(s.text, s.rc.width(), prefix);
    int y = s.rc.top;
    for (const std::string& line : lines) {
        int w = visibleWidth(line, prefix);
        int x = s.rc.left;
        // A line wider than the control gets a start left of it and is cut at both ends by the
        // clip.
        if (align == SS_CENTER) x = s.rc.left + (s.rc.width() - w) / 2;
        else if (align == SS_RIGHT) x = s.rc.right - w;
        c.text(x, y, line, s.enabled ? kBlack : kShadow, prefix);
        y += kHeight;
    }
}

void editBox(Canvas& cv, const Window& e, bool focused) {
    Rect r = e.rc;
    cv.fill(r, kWhite);
    if (e.style & WS_BORDER) cv.frame(r, kBlack);
    Canvas c = cv;
    // One pixel in from the edge, so that scrolled text cannot run over the border.
    Rect in{r.left + 1 + cv.ox, r.top + 1 + cv.oy, r.right - 1 + cv.ox, r.bottom - 1 + cv.oy};
    c.clip = {std::max(cv.clip.left, in.left), std::max(cv.clip.top, in.top), std::min(cv.clip.right, in.right),
              std::min(cv.clip.bottom, in.bottom)};
    int tx = r.left + 3;
    int ty = r.top + (r.height() - kHeight) / 2;
    int tw = visibleWidth(e.text, false);
    // Text wider than the box scrolls so that its end stays in sight.
    if (tw > r.width() - 6) tx -= tw - (r.width() - 6);
    // The highlight goes down first and the text over it in white.
    if (focused && e.allSelected && !e.text.empty()) {
        c.fill({tx, ty, tx + tw, ty + kHeight}, kHighlight);
        c.text(tx, ty, e.text, kWhite, false);
    } else {
        c.text(tx, ty, e.text, e.enabled ? kBlack : kShadow, false);
    }
    // The caret stands after the last character; with everything selected there is none.
    if (focused && !e.allSelected) c.vline(tx + tw, ty, ty + kHeight, kBlack);   // the caret
}

void comboBox(Canvas& cv, const Window& c, bool focused) {
    int fh = comboFieldHeight();
    // The field's height comes from comboFieldHeight and not from the bottom of c.rc.
    Rect f{c.rc.left, c.rc.top, c.rc.right, c.rc.top + fh};
    cv.fill(f, kWhite);
    cv.frame(f, kBlack);
    // The button: the arrow over a bar, on the right inside the border.
    Rect b{f.right - kScrollArrow, f.top, f.right, f.bottom};
    cv.vline(b.left, b.top, b.bottom, kBlack);
    Rect bf{b.left + 1, b.top + 1, b.right - 1, b.bottom - 1};
    // While the list is open the button looks pressed.
    bevel(cv, bf, c.dropped, 2);
    int ax = bf.left + bf.width() / 2 - (c.dropped ? 0 : 1) + (c.dropped ? 1 : 0);
    int ay = bf.top + bf.height() / 2 - 2 + (c.dropped ? 1 : 0);
    arrow(cv, ax, ay, 'd', c.enabled ? kBlack : kShadow);
    // The bar is 7 pixels wide like the arrow's top row, and two blank rows separate it from the
    // tip.
    cv.hline(ax - 3, ax + 4, ay + 4, c.enabled ? kBlack : kShadow);
    // The selected entry in the field, highlighted while the box has the focus.
    Canvas t = cv;
    Rect in{f.left + 1 + cv.ox, f.top + 1 + cv.oy, b.left + cv.ox, f.bottom - 1 + cv.oy};
    t.clip = {std::max(cv.clip.left, in.left), std::max(cv.clip.top, in.top), std::min(cv.clip.right, in.right),
              std::min(cv.clip.bottom, in.bottom)};
    // A negative selection means that no entry is chosen, and the field stays empty.
    std::string s = c.selection >= 0 ? c.entries[size_t(c.selection)] : "";
    int ty = f.top + (fh - kHeight) / 2;
    // Once the list is open, the highlight is left to the selected row there.
    if (focused && !c.dropped) {
        Rect hl{f.left + 2, ty - 1, b.left - 1, ty + kHeight + 1};
        t.fill(hl, kHighlight);
        t.textFit(f.left + 3, ty, s, kWhite, b.left - 1 - (f.left + 3));
        t.dotted(hl);
    } else {
        t.textFit(f.left + 3, ty, s, c.enabled ? kBlack : kShadow, b.left - 1 - (f.left + 3));
    }
}

void droppedList(Canvas& cv, const Window& c) {
    Rect lr = comboListRect(c);
    int rows = comboListRows(c);
    int n = int(c.entries.size());
    bool scroll = n > rows;
    Rect all = lr;
    // The scroll bar is added to the right of the list's rectangle, so the rows keep their full
    // width.
    if (scroll) all.right += kScrollArrow;
    cv.fill(all, kWhite);
    cv.frame(all, kBlack);
    // Stops at the last entry when fewer than a full page remain below listTop.
    for (int i = 0; i < std::min(rows, n - c.listTop); ++i) {
        int e = c.listTop + i;
        int y = lr.top + 1 + i * kHeight;
        Rect row{lr.left + 1, y, lr.right - 1, y + kHeight};
        bool sel = e == c.selection;
        if (sel) cv.fill(row, kHighlight);
        Canvas t = cv;
        Rect rc{row.left + cv.ox, row.top + cv.oy, row.right + cv.ox, row.bottom + cv.oy};
        t.clip = {std::max(cv.clip.left, rc.left), std::max(cv.clip.top, rc.top), std::min(cv.clip.right, rc.right),
                  std::min(cv.clip.bottom, rc.bottom)};
        // The width passed is what remains after two pixels on the left and one on the right, so
        // long entries are squeezed before the clip has to cut them.
        t.textFit(row.left + 2, y, c.entries[size_t(e)], sel ? kWhite : kBlack, row.right - 1 - (row.left + 2));
    }
    if (scroll) {
        // A vertical scroll bar beside the entries.
        Rect sb{lr.right - 1, lr.top, lr.right - 1 + kScrollArrow + 1, lr.bottom};
        // The bar starts on the column of the list's right border, so the two share one black
        // line, and it ends where the widened background ends.
        cv.frame(sb, kBlack);
        Rect up{sb.left + 1, sb.top + 1, sb.right - 1, sb.top + kScrollArrow};
        Rect dn{sb.left + 1, sb.bottom - kScrollArrow, sb.right - 1, sb.bottom - 1};
        cv.fill({sb.left + 1, up.bottom, sb.right - 1, dn.top}, kTrack);
        bevel(cv, up, false, 1);
        bevel(cv, dn, false, 1);
        cv.hline(up.left, up.right, up.bottom, kBlack);
        cv.hline(dn.left, dn.right, dn.top - 1, kBlack);
        int cx = up.left + up.width() / 2;
        // An upward triangle, rows 1, 3, 5 and 7 wide, drawn by hand because arrow has no such
        // direction.
        for (int i = 0; i < 4; ++i) cv.hline(cx - i, cx + i + 1, up.top + up.height() / 2 - 2 + i, kBlack);
        for (int i = 0; i < 4; ++i) cv.hline(cx - (3 - i), cx + (3 - i) + 1, dn.top + dn.height() / 2 - 2 + i, kBlack);
        // The rows between the two arrow buttons, less the black line under the upper one.
        int track = dn.top - up.bottom - 1;
        // In a short list the thumb shrinks to the track, which leaves it no room to move.
        int thumb = std::min(kScrollArrow - 2, track);
        // The free part of the track is shared out over the positions of listTop. With 20 entries,
        // 8 rows and 46 free pixels, listTop 6 puts the thumb 46 * 6 / 12 = 23 pixels down and
        // listTop 12 puts it at the end.
        int ty = up.bottom + 1 + (n - rows > 0 ? (track - thumb) * c.listTop / (n - rows) : 0);
        Rect th{sb.left + 1, ty, sb.right - 1, ty + thumb};
        bevel(cv, th, false, 1);
        cv.hline(th.left, th.right, th.top - 1, kBlack);
        cv.hline(th.left, th.right, th.bottom, kBlack);
    }
}

void scrollBar(Canvas& cv, const Window& s, bool focused) {
    Rect r = s.rc;
    // On a bar narrower than two arrows each gets half the width, so they do not overlap.
    int arrowW = std::min(kScrollArrow, r.width() / 2);
    cv.fill(r, kTrack);
    cv.frame(r, kBlack);
    Rect left{r.left + 1, r.top + 1, r.left + arrowW - 1, r.bottom - 1};
    Rect right{r.right - arrowW + 1, r.top + 1, r.right - 1, r.bottom - 1};
    bevel(cv, left, s.holdCode == SB_LINEUP, 1);
    bevel(cv, right, s.holdCode == SB_LINEDOWN, 1);
    cv.vline(r.left + arrowW - 1, r.top, r.bottom, kBlack);
    cv.vline(r.right - arrowW, r.top, r.bottom, kBlack);
    uint32_t ink = s.enabled ? kBlack : kShadow;
    arrow(cv, left.left + left.width() / 2 - 1, left.top + left.height() / 2, 'l', ink);
    arrow(cv, right.left + right.width() / 2, right.top + right.height() / 2, 'r', ink);
    // A disabled bar, or one whose range is a single value, shows its shaft without a thumb.
    // Leaving here also keeps thumbRect from being asked about an empty range.
    if (!s.enabled || s.scrollMax == s.scrollMin) return;
    // During a drag the thumb is placed by trackPos, so it can stand away from the scrollPos still
    // in force.
    Rect th = thumbRect(s, s.tracking ? s.trackPos : s.scrollPos);
    Rect tb{th.left, th.top + 1, th.right, th.bottom - 1};
    // The two lines lie just outside the thumb and run the bar's full height.
    cv.vline(tb.left - 1, r.top, r.bottom, kBlack);
    cv.vline(tb.right, r.top, r.bottom, kBlack);
    bevel(cv, tb, false, 1);
    if (focused) {
        // A focused bar blinks its thumb; drawn here as the thumb's inner dotted rectangle.
        cv.dotted({tb.left + 2, tb.top + 2, tb.right - 2, tb.bottom - 2});
    }
}

void sysMenuBox(Canvas& cv, Rect r) {
    cv.fill(r, kFace);
    // The white bar is 13 by 3 pixels.
    int w = 13, h = 3;
    int x = r.left + (r.width() - w) / 2, y = r.top + (r.height() - h) / 2;
    // Three overlapping rectangles, so the order matters: the shadow sticks out one pixel to the
    // right and below, black covers the rest of it as an outline, and white fills the middle.
    cv.fill({x + 1, y + 1, x + w + 2, y + h + 2}, kShadow);
    cv.fill({x - 1, y - 1, x + w + 1, y + h + 1}, kBlack);
    cv.fill({x, y, x + w, y + h}, kWhite);
}

void exclamationIcon(Canvas& cv, Rect r) {
    // A yellow disc with a black edge and a black exclamation mark, 32 x 32.
    int cx = r.left + 16, cy = r.top + 16;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            // The centre of 32 pixels falls between two of them, so distances are doubled to stay
            // whole: x from 0 to 31 gives dx from -31 to 31.
            int dx = 2 * x - 31, dy = 2 * y - 31;
            int d2 = dx * dx + dy * dy;
            // In row 15, x = 0 gives 961 + 1 = 962 and lies outside 31 * 31, x = 1 and 2 give 842
            // and 730 and are black, and x = 3 gives 626 and is yellow. The edge is two pixels
            // thick there.
            if (d2 <= 31 * 31) cv.pixel(r.left + x, r.top + y, d2 >= 27 * 27 ? kBlack : 0xFFFF00);
        }
    cv.fill({cx - 2, cy - 10, cx + 2, cy + 4}, kBlack);
    cv.fill({cx - 2, cy + 6, cx + 2, cy + 10}, kBlack);
}

} // namespace

// Sizes of the whole window and the place of its client area within it, in pixels. For a handle
// that is not a dialog it returns false and leaves g as it was.
bool dialogGeometry(HWND hDlg, DialogGeometry& g) {
    Window* d = dlg::dialogOf(hDlg);
    if (!d) return false;
    int edge = dlg::kBorder + dlg::kFrame + dlg::kBorder;
    // WS_CAPTION is made of two bits, so the whole mask is compared; a plain test would also
    // accept a window with a border alone.
    bool caption = (d->style & WS_CAPTION) == WS_CAPTION;
    g.clientX = edge;
    // The extra pixel is the black line under the caption.
    g.clientY = edge + (caption ? dlg::kCaption + 1 : 0);
    g.clientW = d->dialog->clientW;
    g.clientH = d->dialog->clientH;
    g.width = g.clientW + 2 * edge;
    g.height = g.clientY + g.clientH + edge;
    return true;
}

// Rounds to the nearest pixel by adding half the divisor: 35 units with a base of 7 give (245 + 2)
// / 4 = 61. The product is formed in 64 bits so that a large x cannot overflow. A handle that is
// not a dialog gives 0.
int dluToPixelsX(HWND hDlg, int x) {
    Window* d = dlg::dialogOf(hDlg);
    if (!d) return 0;
    long long p = (long long)x * d->dialog->baseX;
    return int((p + 2) / 4);
}

// Heights count in eighths of the base, so half the divisor is 4: 12 units with a base of 13 give
// (156 + 4) / 8 = 20.
int dluToPixelsY(HWND hDlg, int y) {
    Window* d = dlg::dialogOf(hDlg);
    if (!d) return 0;
    long long p = (long long)y * d->dialog->baseY;
    return int((p + 4) / 8);
}

// Draws the dialog into img with its window's top left at (x, y); a dropped list may reach past
// the dialog's bottom as far as the image goes.
bool renderDialogAt(HWND hDlg, Image& img, int x, int y) {
    Window* d = dlg::dialogOf(hDlg);
    DialogGeometry g;
    if (!d || !dialogGeometry(hDlg, g)) return false;
    // The origin is the window's corner, and the clip is the whole image in case the window lies
    // partly outside it.
    Canvas cv{img, x, y, {0, 0, img.width, img.height}};
    Rect outer{0, 0, g.width, g.height};
    // The modal frame: black, the band in the caption's colour, black.
    cv.fill(outer, kCaption);
    cv.frame(outer, kBlack);
    Rect inner{dlg::kBorder + dlg::kFrame, dlg::kBorder + dlg::kFrame, g.width - dlg::kBorder - dlg::kFrame,
               g.height - dlg::kBorder - dlg::kFrame};
    cv.frame(inner, kBlack);
    if ((d->style & WS_CAPTION) == WS_CAPTION) {
        Rect cap{g.clientX, inner.top + 1, g.clientX + g.clientW, inner.top + 1 + dlg::kCaption};
        cv.fill(cap, kCaption);
        cv.hline(cap.left, cap.right, cap.bottom, kBlack);
        int textLeft = cap.left;
        if (d->style & WS_SYSMENU) {
            Rect box{cap.left, cap.top, cap.left + dlg::kCaption, cap.bottom};
            sysMenuBox(cv, box);
            cv.vline(box.right, cap.top, cap.bottom, kBlack);
            // The title is centred in what the system-menu box leaves free, not in the whole
            // caption.
            textLeft = box.right + 1;
        }
        int tw = visibleWidth(d->text, false);
        int tx = textLeft + (cap.right - textLeft - tw) / 2;
        Canvas t = cv;
        // A title wider than its room gets a tx left of textLeft; this clip keeps it off the
        // system-menu box. The limits 0, width and height guard the image's own edges.
        t.clip = {std::max(0, textLeft + x), std::max(0, cap.top + y), std::min(img.width, cap.right + x),
                  std::min(img.height, cap.bottom + y)};
        t.text(tx, cap.top + (dlg::kCaption - kHeight) / 2, d->text, kWhite, false);
    }
    // The origin moves to the client area's corner, so the children's rectangles can be used as
    // they are.
    Canvas client{img, x + g.clientX, y + g.clientY, {}};
    client.clip = {std::max(0, x + g.clientX), std::max(0, y + g.clientY), std::min(img.width, x + g.clientX + g.clientW),
                   std::min(img.height, y + g.clientY + g.clientH)};
    client.fill({0, 0, g.clientW, g.clientH}, kWhite);
    // The button Enter would press wears the thick border.
    HWND defButton = 0;
    // A push button with the focus takes over the thick border: with the focus on a plain Cancel
    // button, Cancel wears it, and with the focus in an edit box it returns to the DefPush button.
    // If several have that style, the last child in the list wins.
    HWND focus = d->dialog->focus;
    std::vector<HWND> children = childrenOf(hDlg);
    Window* f = findWindow(focus);
    bool focusPush = f && f->builtin == Builtin::Button &&
                     (buttonKind(f->style) == ButtonKind::Push || buttonKind(f->style) == ButtonKind::DefPush);
    for (HWND h : children) {
        Window* c = findWindow(h);
        if (focusPush ? h == focus : c->builtin == Builtin::Button && buttonKind(c->style) == ButtonKind::DefPush) defButton = h;
    }
    // An open list is just remembered here, since children later in the order would paint over it.
    const Window* dropped = nullptr;
    for (HWND h : children) {
        Window* c = findWindow(h);
        // Hidden children are skipped, but the loop above has already counted them, so a hidden
        // default button leaves no visible one with the thick border.
        if (!c || !c->visible) continue;
        bool focused = focus == h;
        switch (c->builtin) {
        case Builtin::Button:
            switch (buttonKind(c->style)) {
            case ButtonKind::Push:
            case ButtonKind::DefPush: pushButton(client, *c, h == defButton, focused); break;
            case ButtonKind::Radio: radioButton(client, *c, focused); break;
            case ButtonKind::Check: checkBox(client, *c, focused); break;
            case ButtonKind::Group: groupBox(client, *c); break;
            }
            break;
        case Builtin::Edit: editBox(client, *c, focused); break;
        case Builtin::ComboBox:
            comboBox(client, *c, focused);
            if (c->dropped) dropped = c;
            break;
        case Builtin::ScrollBar: scrollBar(client, *c, focused); break;
        case Builtin::Static:
            // Any icon control gets the exclamation mark, whatever its id or text.
            if ((c->style & 0xF) == SS_ICON) {
                exclamationIcon(client, c->rc);   // the box's icon
            } else {
                staticText(client, *c);
            }
            break;
        default: break;
        }
    }
    if (dropped) {
        // The list lies over everything and may leave the dialog.
        Canvas over{img, x + g.clientX, y + g.clientY, {0, 0, img.width, img.height}};
        // Uses the client origin but the whole image as its clip, unlike the canvas for the
        // children.
        droppedList(over, *dropped);
    }
    return true;
}

bool renderDialog(HWND hDlg, Image& out) {
    DialogGeometry g;
    if (!dialogGeometry(hDlg, g)) return false;
    // Must come before drawing, because renderDialogAt clips to the image's size. The image is
    // exactly as large as the window, so a dropped list is cut at the dialog's edge; call
    // renderDialogAt with a larger image to see it whole.
    out.resize(g.width, g.height, kWhite);
    return renderDialogAt(hDlg, out, 0, 0);
}

// Nothing is written when the handle is not a dialog; otherwise the result is that of writePng.
bool writeDialogPng(HWND hDlg, const std::string& path) {
    Image img;
    if (!renderDialog(hDlg, img)) return false;
    return writePng(path, img.pixels.data(), img.width, img.height);
}

} // namespace win16
