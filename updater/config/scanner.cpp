#include "updater/config/scanner.h"

#include <array>
#include <string>
#include <string_view>

#include "platform/text.h"

namespace kivu::config {

namespace {

// What the scanner is waiting for before the kind of the node is known.
enum Mark : std::uint32_t {
    kLt = 1,           // just after '<'
    kBang = 2,         // just after "<!"
    kBangDash = 4,     // just after "<!-"
    kBangBracket = 8,  // just after "<!["
    kBlankRun = 0x10,
    kDoctype = 0x20,
    kSingleQuoted = 0x40,
    kDoubleQuoted = 0x80,
    kEquals = 0x100,  // after '=' inside a tag, before its value
};

void AppendDecimal(std::u16string& out, std::int32_t value) {
    std::string digits = std::to_string(value);
    out.append(digits.begin(), digits.end());
}

std::u16string Message(const char16_t* text, std::int32_t offset, const char16_t* tail = u"") {
    std::u16string message = text;
    AppendDecimal(message, offset);
    message += tail;
    return message;
}

const char16_t* KindWord(std::int32_t type, bool doctype) {
    if (doctype || type == kNodeDoctype) return u"Doctype";
    switch (type) {
        case kNodeElement: return u"Element tag";
        case kNodeEndTag: return u"Element end tag";
        case kNodeCData: return u"CDATA Section";
        case kNodeProcessingInstruction: return u"Processing instruction";
        case kNodeComment: return u"Comment";
        default: return u"tag";
    }
}

// What each character ends or starts, as bits of one table for ASCII; every unit from 0x80 up
// may start a name and ends nothing. The 0 unit that terminates the text ends every run.
enum CharClass : std::uint16_t {
    kSpace = 1,             // blank between tokens
    kEndsTagName = 2,       // a tag name: blank, '/', '>'
    kEndsText = 4,          // a text node: '<', '>' (which it keeps)
    kStopsName = 8,         // a name token of NextName (a stop is a token of its own)
    kStartsName = 0x10,     // an element's first character after '<'
    kEndsAttrName = 0x20,   // a name inside a tag: blank, '=', '>', '/', '?'
    kEndsAttrValue = 0x40,  // an unquoted value: blank, '>'
    kEndsMarkup = 0x80,     // comments, CDATA, instructions and end tags wait for '>'
    kEndsTagRun = 0x100,    // outside quotes and before any '=', a tag waits for '>' or '='
};
constexpr std::uint16_t kHighUnitClass = kStartsName;
constexpr std::uint16_t kEndsEveryRun =
    kEndsTagName | kEndsText | kStopsName | kEndsAttrName | kEndsAttrValue | kEndsMarkup | kEndsTagRun;

constexpr auto kClasses = [] {
    std::array<std::uint16_t, 0x80> table{};
    const auto mark = [&table](std::u16string_view characters, std::uint16_t bits) {
        for (char16_t c : characters) table[c] |= bits;
    };
    table[0] = kEndsEveryRun;
    mark(u" \t\n\r", kSpace | kEndsTagName | kStopsName | kEndsAttrName | kEndsAttrValue);
    mark(u"/", kEndsTagName | kEndsAttrName);
    mark(u">", kEndsTagName | kEndsText | kEndsAttrName | kEndsAttrValue | kEndsMarkup | kEndsTagRun);
    mark(u"<", kEndsText);
    mark(u"<>=\\/?!\"';", kStopsName);
    mark(u"=?", kEndsAttrName);
    mark(u"=", kEndsTagRun);
    for (char16_t c = u'A'; c <= u'Z'; ++c) table[c] |= kStartsName;
    for (char16_t c = u'a'; c < 0x80; ++c) table[c] |= kStartsName;  // with '{', '|', '}', '~' and DEL
    mark(u"_:", kStartsName);
    return table;
}();

inline bool Is(char16_t c, std::uint16_t classes) { return ((c < 0x80 ? kClasses[c] : kHighUnitClass) & classes) != 0; }
inline bool IsXmlSpace(char16_t c) { return Is(c, kSpace); }

// One call of NextNode: the node's state while its characters go by, and one member function
// per construct. The kind of a node is unknown until its first characters are read (Opening);
// then the scanner waits for the node's terminator (Closing), keeping track of quotes inside
// tags (TrackQuotes).
class NodeScan {
public:
    NodeScan(ScanCursor& cursor, ScanNode& node)
        : cursor_(cursor), node_(node), text_(cursor.text), start_(cursor.next) {}

    std::int32_t Run() {
        node_.start = start_;
        node_.flags = 0;
        node_.nameLength = 0;
        node_.name.clear();
        if (text_[start_] == 0) {
            node_.length = 0;
            node_.type = 0;
            return kNodeEndOfDocument;
        }
        if (Common()) return type_;
        for (std::int32_t i = start_;; ++i) {
            char16_t c = text_[i];
            SkipRun(i, c);
            if (c == 0) {
                EndOfText(i);
                break;
            }
            if (nameStart_ >= 0) {
                if (!Is(c, kEndsTagName)) continue;
                EndName(i);
            }
            const Step step = terminator_ == nullptr ? Opening(i, c) : Inside(i, c);
            if (step == Step::kStop) break;
        }
        cursor_.next = end_ + 1;
        node_.length = end_ + 1 - start_;
        node_.type = type_;
        return type_;
    }

private:
    enum class Step { kNext, kStop };

    // The commonest nodes of settings files, each read in one run with the outcome that the
    // character loop would give: blanks before a tag, text, a start tag without attributes and
    // an end tag. Anything else (false) is left to that loop, from the node's start.
    bool Common() {
        const auto nameRun = [this](std::int32_t k) {
            while (!Is(text_[k], kEndsTagName)) ++k;
            return k;
        };
        char16_t c = text_[start_];
        if (c == u'<') {
            c = text_[start_ + 1];
            if (c == u'/') {
                const std::int32_t k = nameRun(start_ + 2);
                if (text_[k] != u'>') return false;
                cursor_.tokenStart = start_ + 2;
                cursor_.tokenEnd = k - 1;
                return Finish(kNodeEndTag, k);
            }
            if (!Is(c, kStartsName)) return false;
            const std::int32_t k = nameRun(start_ + 2);
            if (text_[k] != u'>') return false;
            node_.nameLength = k - (start_ + 1);
            if (!(cursor_.flags & kScanNamesInPlace)) {
                node_.name.assign(text_ + start_ + 1, static_cast<std::size_t>(node_.nameLength));
            }
            return Finish(kNodeElement, k);
        }
        std::int32_t k = start_ + 1;
        if (IsXmlSpace(c)) {
            while (IsXmlSpace(c = text_[k])) ++k;
            if (c != u'<' && c != 0) return false;  // blanks that become text
            return Finish(kNodeWhitespace, k - 1);
        }
        // Text ends before '<' or the end, or with a '>' (which it keeps).
        while (!Is(c = text_[k], kEndsText)) ++k;
        return Finish(kNodeText, c == u'>' ? k : k - 1);
    }

    bool Finish(std::int32_t type, std::int32_t end) {
        type_ = type;
        cursor_.next = end + 1;
        node_.length = end + 1 - start_;
        node_.type = type;
        return true;
    }

    void Await(std::int32_t type, const char16_t* terminator) {
        type_ = type;
        terminator_ = terminator;
        terminatorLength_ = static_cast<std::int32_t>(std::char_traits<char16_t>::length(terminator));
    }
    void Fail(const char16_t* message) {
        Await(kNodeError, u">");
        node_.name = Message(message, start_);
    }

    // Fast paths: inside most nodes only a few characters matter, so runs of the others are
    // passed over in a tight loop with the same outcome as one by one.
    void SkipRun(std::int32_t& i, char16_t& c) {
        if (nameStart_ >= 0) {
            // A tag name ends at a blank, '/' or '>'.
            while (!Is(c, kEndsTagName)) c = text_[++i];
        } else if (terminator_ != nullptr) {
            if (type_ == kNodeText) {
                while (!Is(c, kEndsText)) c = text_[++i];
            } else if (type_ == kNodeComment || type_ == kNodeCData || type_ == kNodeProcessingInstruction ||
                       type_ == kNodeEndTag) {
                while (!Is(c, kEndsMarkup)) c = text_[++i];
            } else if (type_ == kNodeElement) {
                SkipTagRun(i, c);
            }
        } else if (terminator_ == nullptr && (marks_ & kBlankRun) && i > start_) {
            while (IsXmlSpace(c)) c = text_[++i];
        }
    }

    // Inside quotes only the closing quote matters; outside quotes and before any '=', only '>'
    // and '='. Every character passed over is remembered as the last.
    void SkipTagRun(std::int32_t& i, char16_t& c) {
        const std::int32_t from = i;
        if (marks_ & (kDoubleQuoted | kSingleQuoted)) {
            const char16_t quote = (marks_ & kDoubleQuoted) ? u'"' : u'\'';
            while (c != 0 && c != quote) c = text_[++i];
        } else if (!(marks_ & kEquals)) {
            while (!Is(c, kEndsTagRun)) c = text_[++i];
        }
        if (i > from) {
            beforeLast_ = i - 1 > from ? text_[i - 2] : last_;
            last_ = text_[i - 1];
        }
    }

    // The text ended inside the node: only text and blanks may end that way.
    void EndOfText(std::int32_t i) {
        end_ = i - 1;
        if (type_ != kNodeText && type_ != kNodeWhitespace) {
            node_.name = KindWord(type_, marks_ & kDoctype);
            node_.name += Message(u" at offset ", start_, u" unterminated");
            type_ = kNodeError;
        }
    }

    // The tag name ends before `i`: an end tag's name becomes the cursor's token, any other the
    // node's name.
    void EndName(std::int32_t i) {
        if (type_ == kNodeEndTag) {
            cursor_.tokenStart = nameStart_;
            cursor_.tokenEnd = i - 1;
        } else {
            node_.nameLength = i - nameStart_;
            if (type_ != kNodeElement || !(cursor_.flags & kScanNamesInPlace)) {
                node_.name.assign(text_ + nameStart_, static_cast<std::size_t>(i - nameStart_));
            }
        }
        nameStart_ = -1;
        last_ = beforeLast_ = 0;
    }

    // Before the node's kind is known: '<' and what follows it, or a run of blanks, or text.
    Step Opening(std::int32_t i, char16_t c) {
        if (i == start_) {
            if (c == u'<') {
                marks_ |= kLt;
            } else if (IsXmlSpace(c)) {
                type_ = kNodeWhitespace;
                marks_ |= kBlankRun;
            } else {
                Await(kNodeText, u"<");
            }
        } else if (marks_ & kBlankRun) {
            if (c == u'<') {
                end_ = i - 1;
                type_ = kNodeWhitespace;
                return Step::kStop;
            }
            if (!IsXmlSpace(c)) {
                marks_ &= ~kBlankRun;
                Await(kNodeText, u"<");
            }
        } else if (marks_ & kLt) {
            AfterLt(i, c);
        } else if (marks_ & kBang) {
            AfterBang(c);
        } else if (marks_ & kBangDash) {
            marks_ &= ~kBangDash;
            if (c == u'-') {
                Await(kNodeComment, u"-->");
            } else {
                Fail(u"Incorrect comment tag at offset ");
            }
        } else if (marks_ & kBangBracket) {
            marks_ &= ~kBangBracket;
            if (c == u'C') {
                Await(kNodeCData, u"]]>");
            } else {
                Fail(u"Incorrect tag at offset ");
            }
        } else if (marks_ & kDoctype) {
            if (c == u'<') {
                marks_ |= kLt;
            } else if (c == u'>') {
                end_ = i;
                type_ = kNodeDoctype;
                return Step::kStop;
            }
        }
        return Step::kNext;
    }

    void AfterLt(std::int32_t i, char16_t c) {
        marks_ &= ~kLt;
        if (Is(c, kStartsName)) {
            Await(kNodeElement, u">");
            nameStart_ = i;
        } else if (c == u'/') {
            Await(kNodeEndTag, u">");
            nameStart_ = i + 1;
        } else if (c == u'!') {
            marks_ |= kBang;
        } else if (c == u'?') {
            Await(kNodeProcessingInstruction, u"?>");
            nameStart_ = i + 1;
        } else {
            Fail(u"Incorrect tag name character at offset ");
        }
    }

    void AfterBang(char16_t c) {
        marks_ &= ~kBang;
        if (c == u'-') {
            marks_ |= kBangDash;
        } else if (c == u'[' && !(marks_ & kDoctype)) {
            marks_ |= kBangBracket;
        } else if (c == u'D' && !(marks_ & kDoctype)) {
            marks_ |= kDoctype;
        } else if (c == u'E' || c == u'A' || c == u'N') {
            Await(kNodeDoctype, u">");
        } else {
            Fail(u"Incorrect ! tag at offset ");
        }
    }

    // Once the kind is known: the terminator, text that ends at '<', and quotes inside tags.
    Step Inside(std::int32_t i, char16_t c) {
        const bool quoted = (marks_ & (kSingleQuoted | kDoubleQuoted)) != 0;
        if (c == u'>' && !quoted && Closes(i)) {
            if (marks_ & kDoctype) {
                // A declaration nested in the DOCTYPE is over; the DOCTYPE goes on.
                terminator_ = nullptr;
                terminatorLength_ = 0;
                return Step::kNext;
            }
            end_ = i;
            return Step::kStop;
        }
        if (c == u'<' && (type_ == kNodeText || type_ == kNodeError)) {
            end_ = i - 1;
            return Step::kStop;
        }
        TrackQuotes(c);
        return Step::kNext;
    }

    // Whether the '>' at `i` completes the terminator; an element's "/>" marks it empty.
    bool Closes(std::int32_t i) {
        if (terminatorLength_ == 1) {
            if (type_ == kNodeElement && last_ == u'/' &&
                (IsXmlSpace(beforeLast_) || beforeLast_ == u'"' || beforeLast_ == u'\'' || beforeLast_ == 0)) {
                node_.flags |= kNodeEmptyElement;
            }
            return true;
        }
        return i > terminatorLength_ &&
               std::char_traits<char16_t>::compare(text_ + i - (terminatorLength_ - 1), terminator_,
                                                   static_cast<std::size_t>(terminatorLength_ - 1)) == 0;
    }

    void TrackQuotes(char16_t c) {
        if (type_ == kNodeElement || type_ == kNodeError) {
            if (marks_ & kDoubleQuoted) {
                if (c == u'"') marks_ &= ~kDoubleQuoted;
            } else if (marks_ & kSingleQuoted) {
                if (c == u'\'') marks_ &= ~kSingleQuoted;
            } else if (c == u'=') {
                if (last_ == u'=') {
                    marks_ &= ~kEquals;
                } else {
                    marks_ |= kEquals;
                }
            } else if (marks_ & kEquals) {
                if (c == u'"') {
                    marks_ = (marks_ & ~kEquals) | kDoubleQuoted;
                } else if (c == u'\'') {
                    marks_ = (marks_ & ~kEquals) | kSingleQuoted;
                } else if (!IsXmlSpace(c)) {
                    marks_ &= ~kEquals;
                }
            }
            beforeLast_ = last_;
            last_ = c;
        } else if (type_ == kNodeDoctype) {
            if (c == u'"' && !(marks_ & kSingleQuoted)) marks_ ^= kDoubleQuoted;
            if (c == u'\'' && !(marks_ & kDoubleQuoted)) marks_ ^= kSingleQuoted;
        }
    }

    ScanCursor& cursor_;
    ScanNode& node_;
    const char16_t* text_;
    const std::int32_t start_;
    std::int32_t type_ = kNodeError;
    const char16_t* terminator_ = nullptr;
    std::int32_t terminatorLength_ = 0;
    std::uint32_t marks_ = 0;
    std::int32_t nameStart_ = -1;  // >= 0 while a tag name is being read
    char16_t last_ = 0;
    char16_t beforeLast_ = 0;
    std::int32_t end_ = start_;  // index of the node's last unit
};

}  // namespace

std::int32_t NextNode(ScanCursor& cursor, ScanNode& node) { return NodeScan(cursor, node).Run(); }

bool NextName(ScanCursor& cursor) {
    const char16_t* text = cursor.text;
    std::int32_t p = cursor.next;
    while (IsXmlSpace(text[p])) ++p;
    cursor.tokenStart = p;
    if (text[p] == 0) {
        cursor.tokenEnd = p - 1;
        cursor.next = p;
        return false;
    }
    std::int32_t q = p + 1;
    if (!Is(text[p], kStopsName)) {
        while (!Is(text[q], kStopsName)) ++q;
    }
    cursor.tokenEnd = q - 1;
    cursor.next = q;
    return true;
}

bool MatchNameByRules(const ScanCursor& cursor, const char16_t* name, std::int32_t nameLength) {
    const std::int32_t length = cursor.tokenEnd - cursor.tokenStart + 1;
    bool foldCase = (cursor.flags & kScanIgnoreCase) != 0;
    for (std::int32_t k = 0; k < length; ++k) {
        char16_t a = cursor.text[cursor.tokenStart + k];
        if (k >= nameLength) return false;
        char16_t b = name[k];
        if (a != b) {
            if (!foldCase || platform::AsciiLower(a) != platform::AsciiLower(b)) return false;
        } else if (a >= 128) {
            // Past the first non-ASCII character the comparison is exact.
            foldCase = false;
        }
    }
    const char16_t after = length < nameLength ? name[length] : u'\0';
    return after == 0 || after == u' ' || after == u'=' || after == u'/' || after == u'[' || after == u']';
}

bool MatchName(const ScanCursor& cursor, const char16_t* name) {
    return MatchName(cursor, name, static_cast<std::int32_t>(std::char_traits<char16_t>::length(name)));
}

std::u16string TokenText(const ScanCursor& cursor) {
    if (cursor.tokenEnd < cursor.tokenStart) return {};
    return std::u16string(cursor.text + cursor.tokenStart,
                          static_cast<std::size_t>(cursor.tokenEnd - cursor.tokenStart + 1));
}

namespace {

// One token inside a tag, made the cursor's current one: a quoted value (without its quotes),
// or a run up to the next stop (a stop alone is a token). Returns the token's first character,
// 0 at the end of the text.
char16_t ReadTagToken(ScanCursor& cursor, bool afterEquals, bool& quoted) {
    const char16_t* text = cursor.text;
    std::int32_t p = cursor.next;
    while (IsXmlSpace(text[p])) ++p;
    quoted = false;
    const char16_t first = text[p];
    if (first == 0) {
        cursor.next = p;
        return 0;
    }
    cursor.flags &= ~kScanQuotedToken;
    if (first == u'"' || first == u'\'') {
        std::int32_t q = p + 1;
        while (text[q] != 0 && text[q] != first) ++q;
        cursor.tokenStart = p + 1;
        cursor.tokenEnd = q - 1;
        cursor.next = text[q] == 0 ? q : q + 1;
        cursor.flags |= kScanQuotedToken;
        quoted = true;
        return first;
    }
    const std::uint16_t stops = afterEquals ? kEndsAttrValue : kEndsAttrName;
    std::int32_t q = p + 1;
    if (!Is(first, stops)) {
        while (!Is(text[q], stops)) ++q;
    }
    cursor.tokenStart = p;
    cursor.tokenEnd = q - 1;
    cursor.next = q;
    return first;
}

}  // namespace

bool SeekAttribute(ScanCursor& cursor, const char16_t* name) {
    bool afterEquals = false;
    bool seenTagName = false;
    bool matched = false;
    bool valueOfMatch = false;

    for (;;) {
        const std::int32_t before = cursor.next;
        bool quoted = false;
        const char16_t first = ReadTagToken(cursor, afterEquals, quoted);
        if (first == 0) break;
        const bool isValue = afterEquals || quoted;
        afterEquals = false;
        if (isValue) {
            if (matched) {
                valueOfMatch = true;
                break;
            }
            continue;
        }
        if (first == u'>' || first == u'/' || first == u'?') {
            cursor.next = before;  // the tag ends: the caller reads on from its end
            break;
        }
        if (first == u'=') {
            afterEquals = true;
            continue;
        }
        if (!seenTagName) {
            seenTagName = true;
            continue;
        }
        if (matched) break;  // a second name without a value for the matched one
        if (MatchName(cursor, name)) {
            matched = true;
            cursor.savedStart = cursor.tokenStart;
            cursor.savedSkip = cursor.tokenEnd;
        }
    }

    if (!matched) return false;
    if (!valueOfMatch) {
        // A name without a value: the name itself is the token, as the reader expects.
        cursor.tokenStart = cursor.savedStart;
        cursor.tokenEnd = cursor.savedSkip;
        cursor.next = cursor.savedSkip + 1;
        cursor.flags &= ~kScanQuotedToken;
    }
    return true;
}

}  // namespace kivu::config
