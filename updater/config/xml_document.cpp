/*
 * Builds and queries the element table of an XmlDocument. Parse resets the table, and TreeBuilder
 * walks the scanner's nodes once, linking each element to its parent and siblings by index. Parse
 * then records whether the document is well-formed and joins the reader's status with the parser's
 * message in result_. The table is a directory of 65536-entry segments that Grow extends; entry 0
 * stands for the document and is the parent of the root. Rewind, SeekChild and Descend move a
 * three-index cursor down the tree, and ElementText reads content back from the text, decoding
 * references with DecodeText.
 */
#include "updater/config/xml_document.h"

#include <algorithm>
#include <string>

#include "platform/text.h"
#include "updater/config/name_tables.h"
#include "updater/config/scanner.h"
#include "updater/config/text_file.h"
#include "updater/config/wide_number.h"

namespace kivu::config {

namespace {

// std::to_string gives ASCII digits, so each char widens to one UTF-16 unit.
void AppendDecimal(std::u16string& out, std::int32_t value) {
    std::string digits = std::to_string(value);
    out.append(digits.begin(), digits.end());
}

// The code of a named reference (already folded to lower case), or 0. For the names that
// differ from another only in letter case (Aacute, aacute), a name written all in lower case
// yields its own character, the last of the twins in the bucket; any other spelling yields
// the first match, so that AMP still gives &.
std::int32_t EntityCode(const std::u16string& folded, bool writtenLowerCase) {
    std::uint32_t sum = 0;
    for (char16_t c : folded) sum += c;
    std::int32_t code = 0;
    // An entry holds a one-digit name length, four decimal digits of code, then the name; a 0 unit
    // ends the bucket, which is chosen by the sum of the folded units modulo 130.
    for (const char16_t* entry = kEntityBuckets[sum % 130]; *entry != 0;) {
        std::size_t length = static_cast<std::size_t>(entry[0] - u'0');
        if (length == folded.size() && folded.compare(0, length, entry + 5, length) == 0) {
            code = 0;
            for (int k = 1; k < 5; ++k) code = code * 10 + (entry[k] - u'0');
            // A name not written all in lower case returns its first match; otherwise the scan
            // goes on, and the last match's code is kept.
            if (!writtenLowerCase) return code;
        }
        entry += 5 + length;
    }
    return code;
}

}  // namespace

XmlDocument::XmlDocument() {
    // Parsing the empty text sets up a segment and entry 0, so Entry and Element work before any
    // load; it leaves result_ at "Empty document" and parsed_ true.
    Parse();
    flags_ = 0;
}

std::vector<std::int32_t> XmlDocument::SegmentSizes() const {
    std::vector<std::int32_t> sizes;
    // Every segment but the last is full; for example, a capacity of 70000 gives sizes 65536 and
    // 4464.
    for (std::int32_t left = capacity_; left > 0; left -= kSegmentEntries) {
        sizes.push_back(std::min(left, kSegmentEntries));
    }
    return sizes;
}

void XmlDocument::Grow(std::int32_t wanted) {
    // wanted 0 asks for half as many entries again as are in use; a request that does not raise
    // capacity does nothing.
    std::int32_t n = wanted == 0 ? nextEntry_ + nextEntry_ / 2 : wanted;
    if (capacity_ >= n) return;
    const std::int32_t last = capacity_ > 0 ? (capacity_ - 1) >> 16 : 0;
    std::int32_t segment = (n - 1) >> 16;
    // For example, from capacity 1000 a request for 200000 is cut to 131072, filling only the
    // second segment.
    if (segment > last + 1) {
        // One call adds at most one segment.
        segment = last + 1;
        n = (last + 2) * kSegmentEntries;
    }
    // The directory grows to twice the needed segment plus four, moving the existing segment
    // pointers across.
    if (segment >= directoryCapacity_) {
        const std::int32_t slots = 2 * segment + 4;
        auto directory = std::make_unique<std::unique_ptr<ElementEntry[]>[]>(static_cast<std::size_t>(slots));
        for (std::int32_t k = 0; k < directoryCapacity_; ++k) directory[k] = std::move(segments_[k]);
        segments_ = std::move(directory);
        directoryCapacity_ = slots;
    }
    const std::int32_t lastHeld = capacity_ - last * kSegmentEntries;  // entries in segment `last`
    // A short last segment is reallocated at full size before a new segment opens. This keeps
    // every segment but the last at 65536 entries, so Entry's index & 0xFFFF stays inside it.
    if (segment > last && lastHeld < kSegmentEntries) {
        auto full = std::make_unique<ElementEntry[]>(kSegmentEntries);
        std::copy_n(segments_[last].get(), lastHeld, full.get());
        segments_[last] = std::move(full);
    }
    // The target segment is allocated anew; when it is the current last segment its entries are
    // copied over, so growing reallocates it and any reference into it no longer holds.
    const std::int32_t size = n - segment * kSegmentEntries;
    auto block = std::make_unique<ElementEntry[]>(static_cast<std::size_t>(size));
    if (segment == last && lastHeld > 0) std::copy_n(segments_[last].get(), lastHeld, block.get());
    segments_[segment] = std::move(block);
    capacity_ = n;
}

// Builds the element table in one pass over the scanner's nodes.
class XmlDocument::TreeBuilder {
public:
    explicit TreeBuilder(XmlDocument& document)
        : doc_(document), cursor_(document.text_.c_str(), document.flags_ | kScanNamesInPlace) {
        open_.reserve(6);
    }

    std::int32_t Run() {
        // result_ is cleared so that Report keeps only the first problem of this parse; the
        // returned root candidate is the first element started, or 0 if there was none.
        doc_.result_.clear();
        ScanNode node;
        for (;;) {
            switch (NextNode(cursor_, node)) {
                case kNodeElement: StartElement(node); break;
                case kNodeEndTag: EndElement(node); break;
                case kNodeError:
                    // A scanner error marks the document and the innermost open element, and its
                    // message arrives in node.name.
                    Problem();
                    Report(node.name);
                    break;
                case kNodeEndOfDocument:
                    while (depth_ > 0) CloseNotEnded(nullptr);
                    return first_;
                default: break;
            }
        }
    }

private:
    // An open element: where its name stands in the text, so that no name is copied.
    struct OpenTag {
        std::int32_t nameStart;
        std::int32_t nameLength;
        std::int32_t element;
    };

    std::u16string Name(const OpenTag& tag) const {
        return std::u16string(doc_.text_.c_str() + tag.nameStart, static_cast<std::size_t>(tag.nameLength));
    }

    ElementEntry& E(std::int32_t index) { return doc_.Entry(index); }

    void Report(const std::u16string& message) {
        if (doc_.result_.empty()) doc_.result_ = message;
    }

    void Problem() {
        // top_ is 0 outside any element, so a problem there marks entry 0 a second time.
        E(0).flags |= kDocumentNotWellFormed;
        E(top_).flags |= kElementHasProblem;
    }

    void StartElement(const ScanNode& node) {
        if (depth_ >= kMaxNestingDepth || node.length > kMaxStartTagLength) {
            // Left out of the table: its text stays part of its parent's.
            Problem();
            std::u16string message = u"Element '" + Name({node.start + 1, node.nameLength, 0}) + u"' at offset ";
            AppendDecimal(message, node.start);
            message += depth_ >= kMaxNestingDepth ? u" is nested deeper than " : u" has a start tag longer than ";
            AppendDecimal(message, depth_ >= kMaxNestingDepth ? kMaxNestingDepth : kMaxStartTagLength);
            message += depth_ >= kMaxNestingDepth ? u" levels" : u" characters";
            Report(message);
            return;
        }
        // Grow runs before any reference into the table is taken, since it may reallocate the
        // segment holding it.
        if (doc_.nextEntry_ == doc_.capacity_) doc_.Grow(0);
        const std::int32_t index = doc_.nextEntry_++;
        if (first_ == 0) first_ = index;
        ElementEntry& element = E(index);
        // The entry is reset in full, because a second Parse reuses the table with its old
        // entries.
        element = ElementEntry{};
        element.parent = parent_;
        ElementEntry& parent = E(parent_);
        // Siblings are chained by next, and the first child's previous points at the last child,
        // so appending is constant time. With children 5 and 7, adding 9 sets 7.next = 9,
        // 9.previous = 7 and 5.previous = 9.
        if (parent.firstChild == 0) {
            parent.firstChild = index;
            element.previous = index;
            element.flags |= kElementFirstChild;
        } else {
            ElementEntry& firstChild = E(parent.firstChild);
            const std::int32_t lastChild = firstChild.previous;
            E(lastChild).next = index;
            element.previous = lastChild;
            firstChild.previous = index;
        }
        // The nesting level is kept in the low 16 bits of flags; depth is below 1000 here, so it
        // fits.
        element.flags |= static_cast<std::uint32_t>(depth_) & kElementLevelMask;
        element.start = node.start;
        element.tagLengths = static_cast<std::uint32_t>(node.length) & 0x3FFFFF;
        // An empty-element tag is its whole element and is never pushed, so it cannot receive
        // children.
        if (node.flags & kNodeEmptyElement) {
            element.length = node.length;
            return;
        }
        // open_ is indexed by depth; a slot left by a closed element is overwritten rather than
        // popped.
        const auto slot = static_cast<std::size_t>(depth_);
        if (slot == open_.size()) {
            if (open_.size() == open_.capacity()) open_.reserve(open_.capacity() * 2 + 6);
            open_.emplace_back();
        }
        // The tag's name begins just after its '<'.
        open_[slot] = {node.start + 1, node.nameLength, index};
        ++depth_;
        parent_ = top_ = index;
    }

    void EndElement(const ScanNode& node) {
        // Open names are matched from the innermost outward. With a/b/c open and </b>, k stops at
        // 2, c is closed as not ended, and b takes this end tag.
        std::int32_t k = depth_;
        while (k > 0) {
            const OpenTag& tag = open_[static_cast<std::size_t>(k - 1)];
            if (MatchName(cursor_, doc_.text_.c_str() + tag.nameStart, tag.nameLength)) break;
            --k;
        }
        // An end tag matching no open element is reported and dropped, and the open elements stay
        // as they are.
        if (k == 0) {
            Problem();
            std::u16string message = u"No start tag for end tag '" + TokenText(cursor_) + u"' at offset ";
            AppendDecimal(message, node.start);
            Report(message);
            return;
        }
        const std::int32_t matched = open_[static_cast<std::size_t>(k - 1)].element;
        ElementEntry& element = E(matched);
        // length spans from the start tag's '<' to the end of this end tag, and the end tag's
        // length goes in the top 10 bits.
        element.length = node.start + node.length - element.start;
        element.tagLengths = (element.tagLengths & 0x3FFFFF) | (static_cast<std::uint32_t>(node.length) << 22);
        while (depth_ > k) CloseNotEnded(&node);
        // CloseNotEnded has already lowered depth_ to k; the matched element is then closed, and
        // new elements go to its parent.
        depth_ = k - 1;
        parent_ = top_ = element.parent;
    }

    // Closes the innermost open element as not ended; its children become its siblings.
    void CloseNotEnded(const ScanNode* endTag) {
        E(0).flags |= kDocumentNotWellFormed;
        OpenTag& top = open_[static_cast<std::size_t>(depth_ - 1)];
        const std::int32_t index = top.element;
        ElementEntry& element = E(index);
        // Dropping the end-tag bits and shrinking the element to its start tag makes ElementText
        // find it empty.
        element.tagLengths &= 0x3FFFFF;
        element.length = element.StartTagLength();
        element.flags |= kElementNotEnded;
        // The problem flag moves to the parent, which now holds this element's former content.
        if (element.flags & kElementHasProblem) {
            element.flags &= ~kElementHasProblem;
            E(element.parent).flags |= kElementHasProblem;
        }
        std::int32_t previous = index;
        // Being the innermost open element, the closed element is its parent's last child, so its
        // children are chained after it in order, each one re-parented.
        for (std::int32_t child = element.firstChild; child != 0;) {
            ElementEntry& entry = E(child);
            const std::int32_t following = entry.next;
            entry.parent = element.parent;
            entry.flags &= ~kElementFirstChild;
            E(previous).next = child;
            entry.previous = previous;
            previous = child;
            child = following;
        }
        if (element.firstChild != 0) {
            // The parent's last-child link follows the children that moved up.
            E(E(element.parent).firstChild).previous = previous;
        }
        element.firstChild = 0;
        --depth_;
        top_ = element.parent;

        // The first-message rule of Report is kept here: the message names the end tag that forced
        // the close, or else says the element was not ended.
        if (doc_.result_.empty()) {
            std::u16string message;
            if (endTag != nullptr) {
                message = u"End tag '" + TokenText(cursor_) + u"' at offset ";
                AppendDecimal(message, endTag->start + 1);
                message += u" does not match start tag '" + Name(top) + u"' at offset ";
                AppendDecimal(message, element.start);
            } else {
                message = u"Element '" + Name(top) + u"' at offset ";
                AppendDecimal(message, element.start);
                message += u" not ended";
            }
            doc_.result_ = message;
        }
    }

    XmlDocument& doc_;
    ScanCursor cursor_;
    std::vector<OpenTag> open_;
    std::int32_t parent_ = 0;  // where new elements are appended
    std::int32_t top_ = 0;     // the innermost open element
    std::int32_t depth_ = 0;
    std::int32_t first_ = 0;
};

bool XmlDocument::Parse() {
    // On entry result_ holds the reader's status; it is saved because the builder clears result_
    // for its own messages.
    const std::u16string loaderStatus = result_;
    nextEntry_ = 1;
    // The first estimate is one entry per 64 text units plus 8; StartElement grows the table by
    // half when it runs out.
    Grow(static_cast<std::int32_t>(text_.size() / 64) + 8);
    Entry(0) = ElementEntry{};
    if (text_.empty()) {
        result_ = u"Empty document";
    } else {
        const std::int32_t root = TreeBuilder(*this).Run();
        // Entry 0 spans the whole text.
        Entry(0).length = static_cast<std::int32_t>(text_.size());
        if (root == 0) {
            result_ = u"No root element";
        } else {
            Entry(0).firstChild = root;
            if (Entry(root).next != 0) result_ = u"Root element has sibling";
        }
    }
    Rewind();
    parsed_ = true;
    parseProblem_ = result_;
    // The reader's status comes first: statuses "A" and "No root element" give "A No root
    // element".
    if (!loaderStatus.empty()) result_ = result_.empty() ? loaderStatus : loaderStatus + u" " + result_;
    const ElementEntry& document = Entry(0);
    // A well-formed document needs no flagged problem, a root, and no sibling after the root.
    wellFormed_ =
        !(document.flags & kDocumentNotWellFormed) && document.firstChild != 0 && Entry(document.firstChild).next == 0;
    return wellFormed_;
}

std::u16string XmlDocument::ProblemInWords() const {
    // Before Parse has run, any problem belongs to the reading, so the reader's result_ is
    // returned.
    if (!parsed_) return result_.empty() ? u"it cannot be read" : result_;
    if (wellFormed_) return {};
    if (text_.empty()) return u"the file is empty";
    std::u16string words = u"the file is not well-formed XML, perhaps cut short";
    if (!parseProblem_.empty()) words += u" (" + parseProblem_ + u")";
    return words;
}

bool XmlDocument::ReadFile(const std::u16string& path) {
    // Clearing parsed_ makes ProblemInWords report reading problems until Parse runs again.
    parsed_ = wellFormed_ = false;
    return ReadWholeFile(path, text_, result_, flags_);
}

bool XmlDocument::LoadFile(const std::u16string& path) { return ReadFile(path) && Parse(); }

void XmlDocument::Rewind() { parentIndex_ = mainIndex_ = childIndex_ = 0; }

bool XmlDocument::SeekChild(const std::u16string& name) {
    // After Rewind, mainIndex_ is 0, so the cursor drops to the first child of parentIndex_ (the
    // root under entry 0). Later calls continue after childIndex_, or begin at mainIndex_'s first
    // child. An empty name matches any element.
    if (mainIndex_ == 0) {
        const std::int32_t first = Entry(parentIndex_).firstChild;
        if (first != 0) {
            mainIndex_ = first;
            parentIndex_ = Entry(first).parent;
            childIndex_ = 0;
        }
    }
    std::int32_t candidate = childIndex_ != 0 ? Entry(childIndex_).next : Entry(mainIndex_).firstChild;
    for (; candidate != 0; candidate = Entry(candidate).next) {
        // A fresh cursor set just past the candidate's '<' lets NextName read the tag name from
        // the text.
        ScanCursor cursor(text_.c_str(), flags_);
        cursor.next = Entry(candidate).start + 1;
        NextName(cursor);
        if (name.empty() || MatchName(cursor, name.c_str())) {
            childIndex_ = candidate;
            mainIndex_ = Entry(candidate).parent;
            parentIndex_ = Entry(mainIndex_).parent;
            return true;
        }
    }
    return false;
}

void XmlDocument::Descend() {
    // Once a position is set, the found child becomes main, so the next SeekChild searches its
    // children. If childIndex_ is 0, mainIndex_ becomes 0, and the next SeekChild restarts at
    // parentIndex_'s first child.
    if (mainIndex_ == 0) return;
    parentIndex_ = mainIndex_;
    mainIndex_ = childIndex_;
    childIndex_ = 0;
}

std::u16string XmlDocument::LookupValue(const std::u16string& section, const std::u16string& key, bool* found) {
    if (found != nullptr) *found = false;
    Rewind();
    // A section without the key is not followed by the next section of the same name; only
    // a section nested inside it is searched.
    while (SeekChild(section)) {
        Descend();
        // With <r><s><t/></s></r> and key k: SeekChild(s) finds s, and the key search among s's
        // children fails. The next SeekChild(s) then looks among s's children too, finds none and
        // ends the loop.
        if (SeekChild(key)) {
            if (found != nullptr) *found = true;
            return ElementText(childIndex_);
        }
    }
    return {};
}

std::u16string XmlDocument::ElementText(std::int32_t index) const {
    if (index <= 0 || index >= nextEntry_) return {};
    const ElementEntry& element = Entry(index);
    // Elements with children, and those that are only a start tag (empty or not ended), give empty
    // text; end is clipped to the text's size.
    if (element.firstChild != 0 || element.length == element.StartTagLength()) return {};
    const std::int32_t begin = element.start + element.StartTagLength();
    const std::int32_t end = std::min<std::int32_t>(element.start + element.length - element.EndTagLength(),
                                                    static_cast<std::int32_t>(text_.size()));
    if (end <= begin) return {};
    const char16_t* text = text_.c_str();
    // Content with no '<' is decoded in one piece. Otherwise the scanner walks the nodes, and only
    // text and CDATA are kept.
    if (std::find(text + begin, text + end, u'<') == text + end) return DecodeText(text + begin, end - begin);

    std::u16string result;
    ScanCursor cursor(text, flags_);
    cursor.next = begin;
    ScanNode node;
    while (cursor.next < end) {
        const std::int32_t type = NextNode(cursor, node);
        if (type == kNodeEndOfDocument) break;
        const std::int32_t nodeEnd = std::min(node.start + node.length, end);
        if (type == kNodeText) {
            result += DecodeText(text + node.start, nodeEnd - node.start);
        } else if (type == kNodeCData && nodeEnd - node.start >= 12) {
            // 9 is the length of "<![CDATA[" and 12 adds "]]>", so only the section's content is
            // copied, undecoded.
            result.append(text + node.start + 9, static_cast<std::size_t>(nodeEnd - node.start - 12));
        }
    }
    return result;
}

std::u16string XmlDocument::DecodeText(const char16_t* units, std::int32_t count) {
    std::u16string out;
    out.reserve(static_cast<std::size_t>(std::max(count, 0)));
    for (std::int32_t i = 0; i < count; ++i) {
        const char16_t c = units[i];
        if (c != u'&') {
            out.push_back(c);
            continue;
        }
        // The name runs to a ';' within the next 10 characters, all of them ASCII.
        std::int32_t semicolon = -1;
        // "&amp;" finds its ';' at i + 4. A '&' with no ';' within 10 units, or with a non-ASCII
        // unit first, stays as text.
        for (std::int32_t j = i + 1; j < count && j <= i + 10; ++j) {
            if (units[j] == u';') {
                semicolon = j;
                break;
            }
            if (units[j] >= 128) break;
        }
        if (semicolon < 0) {
            out.push_back(c);
            continue;
        }
        std::u16string name(units + i + 1, units + semicolon);
        bool lowerCase = true;
        // Letters are folded to lower case, and lowerCase records whether any changed; EntityCode
        // needs this to choose between names that differ only in case.
        for (char16_t& n : name) {
            if (platform::AsciiLower(n) != n) {
                n = platform::AsciiLower(n);
                lowerCase = false;
            }
        }
        std::int64_t code = 0;
        // After folding, "&#X41;" also takes the hex branch and gives 'A'. ParseWideLong clamps
        // huge numbers to INT32_MAX, which lies above 0x10FFFF and is rejected.
        if (name.size() >= 2 && name[0] == u'#' && name[1] == u'x') {
            code = ParseWideLong(name.c_str() + 2, 16);
        } else if (!name.empty() && name[0] == u'#') {
            code = ParseWideLong(name.c_str() + 1, 10);
        } else {
            code = EntityCode(name, lowerCase);
        }
        // No character, or a number that is no character at all: the '&' stays plain.
        if (code <= 0 || code > 0x10FFFF) {
            out.push_back(c);
            continue;
        }
        platform::AppendUtf16(out, static_cast<char32_t>(code));
        // i moves to the ';', and the loop's increment steps past it.
        i = semicolon;
    }
    return out;
}

}  // namespace kivu::config
