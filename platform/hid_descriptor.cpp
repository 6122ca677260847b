/*
 * Parses a HID report descriptor into one HidCollection per top-level collection, shaped like a
 * Windows-style capability summary. ItemReader splits the bytes into short items; DescriptorParser
 * keeps the global state, with a push and pop stack, and the local usages, which each main item
 * consumes and then clears. A Collection item at depth zero opens a new record; input, output and
 * feature fields add their bits to per-report-id totals and append capability records. After the
 * last item Summarise turns the bit totals into report byte lengths and counts the records.
 * Usages, push depth, collections, records and field sizes all have caps.
 */
#include "platform/hid_descriptor.h"

#include <algorithm>
#include <array>
#include <map>

namespace kivu::platform {

namespace {

// Global item state: it outlives main items and is saved and restored by Push and Pop.
struct Globals {
    std::uint16_t usagePage = 0;
    std::int32_t logicalMin = 0;
    std::int32_t logicalMax = 0;
    // Both are capped at kMaxFieldValue when set, so their casts to 16 bits in Field keep the
    // value.
    std::uint32_t reportSize = 0;
    std::uint32_t reportCount = 0;
    std::uint8_t reportId = 0;
};

constexpr std::size_t kMaxLocalUsages = 256;

// Local item state, cleared after every main item.
struct Locals {
    // Counts every Usage, even past kMaxLocalUsages; only the first 256 are stored.
    std::uint32_t usageCount = 0;
    std::array<std::uint16_t, kMaxLocalUsages> usages{};  // the first ones, in order
    std::uint16_t firstUsage = 0;
    std::uint16_t firstUsagePage = 0;  // from an extended (32-bit) usage; 0 when none
    bool hasMin = false, hasMax = false;
    std::uint16_t usageMin = 0, usageMax = 0;
};

// Pushes beyond this depth are dropped, so a later Pop restores an earlier level.
constexpr std::size_t kMaxPushDepth = 32;
constexpr std::uint32_t kMaxFieldValue = 0xFFFF;

// Bits per report id and report kind inside one top-level collection.
struct ReportBits {
    // Indexed by HidReportType and keyed by report id, which is 0 when the descriptor declares
    // none.
    std::map<std::uint8_t, std::uint64_t> bits[3];
};

// The longest report of one kind in whole bytes, plus the id byte: 60 bits under id 1 and 8 under
// id 2 give 8 + 1 = 9. An empty map gives 0, meaning no report of that kind.
std::uint16_t ReportByteLength(const std::map<std::uint8_t, std::uint64_t>& bits) {
    std::uint64_t longest = 0;
    for (const auto& [id, count] : bits) longest = std::max(longest, (count + 7) / 8);
    if (bits.empty()) return 0;
    // Windows counts the report id byte even for a collection without report ids.
    return static_cast<std::uint16_t>(std::min<std::uint64_t>(longest + 1, 0xFFFF));
}

// Item types and the tags that the parser acts on; the others are read and passed over.
enum class ItemType { kMain = 0, kGlobal = 1, kLocal = 2, kReserved = 3 };
enum MainTag { kInput = 0x8, kOutput = 0x9, kCollection = 0xA, kFeature = 0xB, kEndCollection = 0xC };
enum GlobalTag {
    kUsagePage = 0,
    kLogicalMinimum = 1,
    kLogicalMaximum = 2,
    kReportSize = 7,
    kReportId = 8,
    kReportCount = 9,
    kPush = 10,
    kPop = 11,
};
enum LocalTag { kUsage = 0, kUsageMinimum = 1, kUsageMaximum = 2 };

// `value` is the data read little-endian and unsigned; `signedValue` is the same data
// sign-extended from the item's own size.
struct Item {
    ItemType type = ItemType::kReserved;
    int tag = 0;
    std::size_t size = 0;  // data bytes: 0, 1, 2 or 4
    std::uint32_t value = 0;
    std::int32_t signedValue = 0;
};

// Reads short items one by one and steps over long ones; stops at a truncated item.
class ItemReader {
public:
    explicit ItemReader(std::span<const std::uint8_t> d) : d_(d) {}

    // False at the end or at a truncated item; parsing then stops, and the items read before it
    // still count.
    bool Next(Item& item) {
        while (i_ < d_.size()) {
            const std::uint8_t prefix = d_[i_];
            if (prefix == 0xFE) {
                // A long item: its data size is in the next byte; no long item tags are defined.
                if (i_ + 2 >= d_.size()) return false;
                // Steps over the prefix, the size byte, the tag byte and the data.
                i_ += 3 + d_[i_ + 1];
                continue;
            }
            // Size code 3 means four bytes: prefix 0x27 is a global item (type 1), tag 2 (Logical
            // Maximum), with four data bytes.
            item.size = (prefix & 3) == 3 ? 4 : (prefix & 3);
            if (i_ + 1 + item.size > d_.size()) return false;
            item.value = 0;
            for (std::size_t k = 0; k < item.size; ++k)
                item.value |= static_cast<std::uint32_t>(d_[i_ + 1 + k]) << (8 * k);
            item.signedValue = static_cast<std::int32_t>(item.value);
            // One byte 0xFF reads as value 255 and signedValue -1.
            if (item.size == 1) item.signedValue = static_cast<std::int8_t>(item.value);
            if (item.size == 2) item.signedValue = static_cast<std::int16_t>(item.value);
            item.type = static_cast<ItemType>((prefix >> 2) & 3);
            item.tag = prefix >> 4;
            i_ += 1 + item.size;
            return true;
        }
        return false;
    }

private:
    std::span<const std::uint8_t> d_;
    std::size_t i_ = 0;
};

class DescriptorParser {
public:
    std::vector<HidCollection> Parse(std::span<const std::uint8_t> descriptor) {
        ItemReader reader(descriptor);
        Item item;
        while (reader.Next(item)) {
            switch (item.type) {
                case ItemType::kGlobal: Global(item); break;
                case ItemType::kLocal: Local(item); break;
                case ItemType::kMain:
                    Main(item);
                    // Any main item, whatever its tag, clears the locals, Collection included,
                    // after it has taken its usage from them.
                    locals_ = Locals{};  // a main item ends the scope of the local items
                    break;
                case ItemType::kReserved: break;
            }
        }
        Summarise();
        // The collections are moved out: the parser is built for one descriptor.
        return std::move(collections_);
    }

private:
    void Global(const Item& item) {
        switch (item.tag) {
            case kUsagePage: globals_.usagePage = static_cast<std::uint16_t>(item.value); break;
            case kLogicalMinimum: globals_.logicalMin = item.signedValue; break;
            // With Logical Minimum 0, a one-byte Logical Maximum 0xFF reads -1 signed and is taken
            // as 255.
            case kLogicalMaximum:
                // A maximum written without its sign bit in mind (0xFF for 0..255) reads unsigned.
                globals_.logicalMax = (globals_.logicalMin >= 0 && item.signedValue < 0)
                                          ? static_cast<std::int32_t>(item.value)
                                          : item.signedValue;
                break;
            case kReportSize: globals_.reportSize = std::min(item.value, kMaxFieldValue); break;
            case kReportId: globals_.reportId = static_cast<std::uint8_t>(item.value); break;
            case kReportCount: globals_.reportCount = std::min(item.value, kMaxFieldValue); break;
            case kPush:
                if (stack_.size() < kMaxPushDepth) stack_.push_back(globals_);
                break;
            // A Pop on an empty stack leaves the current globals as they are.
            case kPop:
                if (!stack_.empty()) {
                    globals_ = stack_.back();
                    stack_.pop_back();
                }
                break;
            default: break;
        }
    }

    void Local(const Item& item) {
        const auto usage = static_cast<std::uint16_t>(item.value & 0xFFFF);
        // A four-byte usage carries its page in the high 16 bits; a shorter one has page 0 here
        // and later falls back to the global Usage Page.
        const auto page = item.size == 4 ? static_cast<std::uint16_t>(item.value >> 16) : std::uint16_t{0};
        if (item.tag == kUsage) {
            // The first Usage names the collection and supplies its page.
            if (locals_.usageCount == 0) {
                locals_.firstUsage = usage;
                locals_.firstUsagePage = page;
            }
            if (locals_.usageCount < kMaxLocalUsages) locals_.usages[locals_.usageCount] = usage;
            if (locals_.usageCount < 0xFFFFFFFFu) ++locals_.usageCount;
        } else if (item.tag == kUsageMinimum) {
            locals_.hasMin = true;
            locals_.usageMin = usage;
            // Usage Minimum supplies the page only when no Usage did.
            if (locals_.firstUsagePage == 0) locals_.firstUsagePage = page;
        } else if (item.tag == kUsageMaximum) {
            locals_.hasMax = true;
            locals_.usageMax = usage;
        }
    }

    void Main(const Item& item) {
        switch (item.tag) {
            case kCollection: OpenCollection(); break;
            case kEndCollection:
                // An End Collection at depth zero is ignored; returning to zero closes the
                // top-level collection.
                if (depth_ > 0) --depth_;
                if (depth_ == 0) inCollection_ = false;
                break;
            case kInput: Field(HidReportType::kInput, item.value); break;
            case kOutput: Field(HidReportType::kOutput, item.value); break;
            case kFeature: Field(HidReportType::kFeature, item.value); break;
            default: break;
        }
    }

    void OpenCollection() {
        // Only depth-zero collections make records; nested ones only deepen, so their fields
        // belong to the enclosing top-level collection. Past kMaxHidCollections the collection is
        // dropped and its fields are ignored.
        if (depth_ == 0) {
            inCollection_ = collections_.size() < kMaxHidCollections;
            if (inCollection_) {
                HidCollection collection;
                collection.caps.usagePage = locals_.firstUsagePage != 0 ? locals_.firstUsagePage : globals_.usagePage;
                // The first listed Usage names it, else Usage Minimum, else 0.
                collection.caps.usage = locals_.usageCount > 0 ? locals_.firstUsage : locals_.usageMin;
                collections_.push_back(std::move(collection));
                bits_.emplace_back();
            }
        }
        if (depth_ < 0xFFFF) ++depth_;
    }

    // An input, output or feature field: its bits count towards its report; a field that is
    // not constant becomes capability records.
    void Field(HidReportType type, std::uint32_t flags) {
        // Fields outside a kept top-level collection are ignored, bits included.
        if (!inCollection_) return;
        const auto kind = static_cast<std::size_t>(type);
        // Report Size 8 and Report Count 63 under id 2 add 504 bits to that report.
        bits_.back().bits[kind][globals_.reportId] +=
            static_cast<std::uint64_t>(globals_.reportSize) * globals_.reportCount;
        // Bit 0 marks a constant field: padding counts towards the length but gets no record. Bit
        // 1 clear means an array.
        const bool constant = flags & 1;
        if (constant) return;
        const bool array = !(flags & 2);
        HidCollection& collection = collections_.back();
        HidCapRecord cap;
        cap.usagePage = locals_.firstUsagePage != 0 ? locals_.firstUsagePage : globals_.usagePage;
        cap.reportId = globals_.reportId;
        cap.bitSize = static_cast<std::uint16_t>(globals_.reportSize);
        cap.reportCount = static_cast<std::uint16_t>(globals_.reportCount);
        cap.logicalMin = globals_.logicalMin;
        cap.logicalMax = globals_.logicalMax;
        // Arrays and one-bit variable fields become button records; wider variable fields become
        // value records.
        auto& target = (array || globals_.reportSize == 1) ? collection.buttonCaps[kind] : collection.valueCaps[kind];
        std::size_t total = 0;
        // The cap kMaxHidCapsPerCollection covers all six lists together; records past it are
        // dropped.
        for (int k = 0; k < 3; ++k) total += collection.buttonCaps[k].size() + collection.valueCaps[k].size();
        auto add = [&](const HidCapRecord& record) {
            if (total < kMaxHidCapsPerCollection) {
                target.push_back(record);
                ++total;
            }
        };
        const std::size_t listed = std::min<std::size_t>(locals_.usageCount, kMaxLocalUsages);
        // A usage range, or no listed usage, makes one record; a range wins over any listed
        // usages. Usage Minimum without a maximum gives a single usage.
        if ((locals_.hasMin && locals_.hasMax) || listed == 0) {
            cap.isRange = locals_.hasMin && locals_.hasMax;
            cap.usageMin = locals_.usageMin;
            cap.usageMax = cap.isRange ? locals_.usageMax : locals_.usageMin;
            add(cap);
        } else if (array) {
            // An array of listed usages: one record per usage, as the Windows parser makes.
            for (std::size_t u = 0; u < listed; ++u) {
                cap.usageMin = cap.usageMax = locals_.usages[u];
                add(cap);
            }
        } else {
            // Variable fields take the listed usages in turn; the last usage takes the rest.
            const std::size_t fields = std::max<std::size_t>(1, std::min<std::size_t>(listed, globals_.reportCount));
            for (std::size_t u = 0; u < fields; ++u) {
                cap.usageMin = cap.usageMax = locals_.usages[u];
                cap.reportCount = static_cast<std::uint16_t>(
                    u + 1 < fields
                        ? 1
                        : std::max<std::uint32_t>(1, globals_.reportCount - static_cast<std::uint32_t>(fields - 1)));
                add(cap);
            }
        }
    }

    void Summarise() {
        for (std::size_t c = 0; c < collections_.size(); ++c) {
            // bits_ gains one entry for each kept collection, so index c matches in both vectors.
            HidCollection& collection = collections_[c];
            HidCaps& caps = collection.caps;
            caps.inputReportByteLength = ReportByteLength(bits_[c].bits[0]);
            caps.outputReportByteLength = ReportByteLength(bits_[c].bits[1]);
            caps.featureReportByteLength = ReportByteLength(bits_[c].bits[2]);
            collection.CountCaps();
        }
    }

    std::vector<HidCollection> collections_;
    std::vector<ReportBits> bits_;
    Globals globals_;
    std::vector<Globals> stack_;
    Locals locals_;
    // Counts every collection level, nested ones included, capped at 0xFFFF.
    std::size_t depth_ = 0;
    bool inCollection_ = false;  // inside a top-level collection that was kept
};

}  // namespace

std::vector<HidCollection> ParseReportDescriptor(std::span<const std::uint8_t> descriptor) {
    return DescriptorParser().Parse(descriptor);
}

}  // namespace kivu::platform
