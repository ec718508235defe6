// Scripts of user actions for dialogs: parsed once, played line by line across the dialogs and
// message boxes that open while they run.
#include <cctype>
#include <cstdlib>

#include "win16/dialog.h"
#include "win16/dialog_internal.h"

namespace win16 {
namespace {

// One script action and the inclusive bounds on how many words may follow it. parseScript enforces
// these bounds, and playLine relies on them when it indexes l.args without checking its size.
struct Verb {
    const char* name;
    int minArgs, maxArgs;
};

// A verb added here also needs a branch in playLine. Without one it parses, then ends at the
// shared "does not take it" failure.
constexpr Verb kVerbs[] = {
    {"press", 1, 1}, {"pick", 2, 2},   {"scroll", 2, 2},     {"drag", 2, 2}, {"type", 2, 2},   {"key", 1, 1},
    {"focus", 1, 1}, {"endsession", 0, 0}, {"show", 0, 1}, {"render", 1, 1}, {"answer", 1, 1},
};

const Verb* verbOf(const std::string& v) {
    for (const Verb& k : kVerbs)
        if (v == k.name) return &k;
    return nullptr;
}

// Accepts a decimal number only if it fills the whole string, so "12a" fails. The range spans both
// signed and unsigned 16-bit values: -32768 and 65535 pass, 65536 does not. On failure v keeps its
// old value.
bool number(const std::string& s, int& v) {
    if (s.empty()) return false;
    char* end = nullptr;
    long n = std::strtol(s.c_str(), &end, 10);
    if (*end || n < -32768 || n > 65535) return false;
    v = int(n);
    return true;
}

// A control named by its id or by its text.
bool resolve(HWND hDlg, const std::string& ref, int& id) {
    // A number wins over text and is not checked against the dialog here, so a control labelled
    // "12" can't be reached by that label.
    if (number(ref, id)) return true;
    std::string want = dlg::plain(ref);
    for (const ControlState& c : userReadAll(hDlg)) {
        // Both sides go through dlg::plain so that they compare in the same form. The first match
        // in userReadAll's order wins, and a combo can be named only by its id.
        if (c.kind != "combo" && dlg::plain(c.text) == want) {
            id = c.id;
            return true;
        }
    }
    return false;
}

// Gives -1 for an unknown word, since SB_LINEUP is itself 0 and must stay a valid result.
int scrollCode(const std::string& s) {
    static const struct {
        const char* name;
        int code;
    } kCodes[] = {{"lineup", SB_LINEUP}, {"linedown", SB_LINEDOWN}, {"pageup", SB_PAGEUP}, {"pagedown", SB_PAGEDOWN},
                  {"top", SB_TOP},       {"bottom", SB_BOTTOM},     {"left", SB_LINEUP}, {"right", SB_LINEDOWN}};
    for (auto& c : kCodes)
        if (s == c.name) return c.code;
    return -1;
}

int answerId(const std::string& s) {
    static const struct {
        const char* name;
        int id;
    } kAnswers[] = {{"ok", IDOK},       {"cancel", IDCANCEL}, {"abort", IDABORT}, {"retry", IDRETRY},
                    {"ignore", IDIGNORE}, {"yes", IDYES},     {"no", IDNO}};
    for (auto& a : kAnswers)
        if (s == a.name) return a.id;
    return -1;
}

void showBox(HWND hDlg, Script& s) {
    std::string text;
    // Each non-empty text overwrites the one before, so the last such control supplies the
    // message.
    for (const ControlState& c : userReadAll(hDlg))
        if (c.kind == "text" && !c.text.empty()) text = c.text;
    std::string out = "message box \"" + dialogCaption(hDlg) + "\":";
    size_t start = 0;
    // Indents every line of the message: "a\nb" gives two lines, and an empty text still gives one
    // blank one.
    while (true) {
        size_t nl = text.find('\n', start);
        out += "\n  " + text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
    if (s.print) s.print(out);
}

// Plays one line; false with the reason when it cannot be done.
bool playLine(HWND hDlg, Script& s, const ScriptLine& l, std::string& why) {
    const std::string& v = l.verb;
    auto control = [&](int& id) {
        if (resolve(hDlg, l.args[0], id)) return true;
        why = "no control \"" + l.args[0] + "\"";
        return false;
    };
    int id = 0;
    // Handled before any control lookup, because the argument is a button word such as "ok" and
    // not a control of the dialog.
    if (v == "answer") {
        if (!isMessageBox(hDlg)) {
            why = "no message box is open";
            return false;
        }
        int a = answerId(dlg::plain(l.args[0]));
        if (a < 0 || !userPress(hDlg, a)) {
            why = "the message box has no button \"" + l.args[0] + "\"";
            return false;
        }
        return true;
    }
    // The comma expression stores the reason and then yields false, so why is set only when the
    // call fails.
    if (v == "endsession") return userEndSession(hDlg) || (why = "the dialog has ended", false);
    if (v == "key") return userKey(hDlg, l.args[0]) || (why = "the key does nothing here", false);
    if (v == "render") {
        if (writeDialogPng(hDlg, l.args[0])) return true;
        why = "cannot write " + l.args[0];
        return false;
    }
    if (v == "show") {
        if (l.args.empty()) {
            if (s.print) s.print("dialog \"" + dialogCaption(hDlg) + "\"");
            for (const ControlState& c : userReadAll(hDlg))
                if (s.print) s.print("  " + describeControl(c));
            return true;
        }
        ControlState c;
        if (!control(id) || !userRead(hDlg, id, c)) {
            // The control lambda has already given its reason if the lookup failed; why is still
            // empty only when userRead refused the id.
            if (why.empty()) why = "no control " + l.args[0];
            return false;
        }
        if (s.print) s.print(describeControl(c));
        return true;
    }
    // The verbs from here on all take a control as their first argument.
    if (!control(id)) return false;
    bool ok = false;
    if (v == "press") ok = userPress(hDlg, id);
    else if (v == "focus") ok = userFocus(hDlg, id);
    else if (v == "pick") {
        int index;
        // "#3" picks by index 3, while a lone "#" or "#abc" is matched as entry text. In a script
        // the argument must be quoted, as in pick 5 "#3", because parseScript takes a bare # at
        // the start of a word for a comment.
        if (l.args[1].size() > 1 && l.args[1][0] == '#' && number(l.args[1].substr(1), index))
            ok = userPickIndex(hDlg, id, index);
        else
            ok = userPick(hDlg, id, l.args[1]);
    } else if (v == "scroll") {
        int code = scrollCode(dlg::plain(l.args[1]));
        if (code < 0) {
            why = "unknown scroll code \"" + l.args[1] + "\"";
            return false;
        }
        ok = userScroll(hDlg, id, code);
    } else if (v == "drag") {
        int pos;
        if (!number(l.args[1], pos)) {
            why = "not a position: \"" + l.args[1] + "\"";
            return false;
        }
        ok = userDrag(hDlg, id, pos);
    } else if (v == "type") {
        ok = userType(hDlg, id, l.args[1]);
    }
    if (!ok) why = "control " + l.args[0] + " does not take it (missing entry, wrong kind, disabled or hidden)";
    return ok;
}

} // namespace

// On failure, lines still holds what was parsed before the bad line, so callers must go by the
// result. On success, error is left untouched.
bool parseScript(const std::string& text, std::vector<ScriptLine>& lines, std::string& error) {
    lines.clear();
    int number = 0;
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t nl = text.find('\n', pos);
        std::string raw = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        // Moving past size() ends the loop after the last line. Text ending in a newline gets one
        // more, empty pass, which adds nothing.
        pos = nl == std::string::npos ? text.size() + 1 : nl + 1;
        ++number;
        std::vector<std::string> words;
        size_t i = 0;
        bool comment = false;
        while (i < raw.size() && !comment) {
            char c = raw[i];
            // The cast matters: isspace is undefined for negative char values, which bytes above
            // 127 can be.
            if (std::isspace(uint8_t(c))) {
                ++i;
            } else if (c == '#') {
                comment = true;
            } else if (c == '"') {
                std::string w;
                ++i;
                bool closed = false;
                while (i < raw.size()) {
                    // A backslash makes the next character literal, so \" is a quote and \n is
                    // just the letter n. This holds only inside quotes.
                    if (raw[i] == '\\' && i + 1 < raw.size()) {
                        w += raw[i + 1];
                        i += 2;
                    } else if (raw[i] == '"') {
                        closed = true;
                        ++i;
                        break;
                    } else {
                        w += raw[i++];
                    }
                }
                if (!closed) {
                    error = "line " + std::to_string(number) + ": unterminated quote";
                    return false;
                }
                // An empty quoted word is kept and counts as an argument, so type 5 "" passes the
                // count check.
                words.push_back(w);
            } else {
                size_t j = i;
                while (j < raw.size() && !std::isspace(uint8_t(raw[j]))) ++j;
                words.push_back(raw.substr(i, j - i));
                i = j;
            }
        }
        if (words.empty()) continue;
        ScriptLine l;
        l.number = number;
        l.verb = words[0];
        l.args.assign(words.begin() + 1, words.end());
        const Verb* v = verbOf(l.verb);
        if (!v) {
            error = "line " + std::to_string(number) + ": unknown action \"" + l.verb + "\"";
            return false;
        }
        if (int(l.args.size()) < v->minArgs || int(l.args.size()) > v->maxArgs) {
            error = "line " + std::to_string(number) + ": \"" + l.verb + "\" takes " + std::to_string(v->minArgs) +
                    (v->maxArgs != v->minArgs ? " or " + std::to_string(v->maxArgs) : "") + " argument(s)";
            return false;
        }
        lines.push_back(l);
    }
    return true;
}

void playScript(HWND hDlg, Script& s) {
    if (isMessageBox(hDlg)) showBox(hDlg, s);
    while (!s.failed && s.next < s.lines.size() && !dialogEnded(hDlg)) {
        if (s.beforeLine) s.beforeLine(hDlg);
        // next advances before the line is played, so a nested call with the same Script, for a
        // dialog this line opens, goes on with the following line instead of repeating this one. l
        // refers into s.lines, which must not change meanwhile.
        const ScriptLine& l = s.lines[s.next++];
        std::string why;
        if (!playLine(hDlg, s, l, why)) {
            // Also stops any outer playScript loop that shares this Script.
            s.failed = true;
            std::string text = "script line " + std::to_string(l.number) + ": " + l.verb + ": " + why;
            if (s.error) s.error(text);
            else if (s.print) s.print(text);
        }
    }
}

} // namespace win16
