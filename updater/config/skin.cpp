/*
 * Reads the skin document's items into rectangles, picture names and colours. Each value is a
 * comma-separated line handled by ParseSkinItem. ReadSkinItem looks a value up by section and
 * item, and ReadSkinFace, ReadSkinAreas and ReadWordsArea all go through it to gather what the
 * window paints. Vocabulary lists the face's section and item pairs.
 */
#include "updater/config/skin.h"

#include <utility>

#include "platform/path.h"
#include "updater/config/wide_number.h"

namespace kivu::config {

namespace SkinLayout {
// A function-local static is built once, so the returned span stays valid. It holds 19 pairs:
// MAINSCREENNEW/Main, six OBJECT items, and ICON plus TEXT_1 to TEXT_5 for each of MOUSE and
// DONGLE.
std::span<const Entry> Vocabulary() {
    static const Entry entries[] = {
        {kMainScreen, kMain},     {kObject, kExit},       {kObject, kButtonStart}, {kObject, kProgress},
        {kObject, kProgressOver}, {kObject, kButtonPass}, {kObject, kButtonFail},  {kMouse, kIcon},
        {kMouse, kTexts[0]},      {kMouse, kTexts[1]},    {kMouse, kTexts[2]},     {kMouse, kTexts[3]},
        {kMouse, kTexts[4]},      {kDongle, kIcon},       {kDongle, kTexts[0]},    {kDongle, kTexts[1]},
        {kDongle, kTexts[2]},     {kDongle, kTexts[3]},   {kDongle, kTexts[4]},
    };
    return entries;
}
}  // namespace SkinLayout

std::u16string PictureFolder(const std::u16string& programFolder) {
    return programFolder + u"Image" + platform::kPathSeparator;
}

namespace {

// One "%d" of swscanf: blanks, an optional sign and at least one decimal digit.
bool ScanDecimal(const char16_t*& p, std::int32_t& value) {
    // p moves only when the parser consumed a unit, so a failed field leaves p on the unit that
    // stopped it.
    const char16_t* end = nullptr;
    std::int32_t number = ParseWideLong(p, 10, &end);
    if (end == p) return false;
    value = number;
    p = end;
    return true;
}

}  // namespace

SkinItem ParseSkinItem(const std::u16string& value) {
    SkinItem item;
    const std::size_t firstComma = value.find(u',');
    // The leading text field is dropped; a value without a comma is scanned whole as numbers.
    const std::u16string rest = firstComma == std::u16string::npos ? value : value.substr(firstComma + 1);

    std::int32_t fields[4] = {0, 0, 0, 0};
    const char16_t* p = rest.c_str();
    // Fields are read in order and stop at the first missing comma or unreadable number, and later
    // fields keep 0.
    for (int k = 0; k < 4; ++k) {
        if (k > 0) {
            if (*p != u',') break;
            ++p;
        }
        if (!ScanDecimal(p, fields[k])) break;
    }
    // The sums wrap as 32-bit integers do rather than overflow.
    auto add = [](std::int32_t a, std::int32_t b) {
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
    };
    // "Start,10,20,100,30,btn.bmp,x" gives fields 10, 20, 100 and 30, and a rect of 10, 20, 110,
    // 50: the last two are x plus width and y plus height.
    item.rect = {fields[0], fields[1], add(fields[0], fields[2]), add(fields[1], fields[3])};

    const std::size_t lastComma = rest.rfind(u',');
    // The picture lies between the numbers and the last comma, so it may hold commas.
    // "10,20,100,30,my,pic.bmp,x" keeps "10,20,100,30,my,pic.bmp", and dropping four leading
    // fields leaves "my,pic.bmp".
    std::u16string picture = lastComma == std::u16string::npos ? std::u16string() : rest.substr(0, lastComma);
    for (int k = 0; k < 4; ++k) {
        const std::size_t comma = picture.find(u',');
        if (comma == std::u16string::npos) break;
        picture.erase(0, comma + 1);
    }
    if (picture.size() > kMaxPictureName) picture.resize(kMaxPictureName);
    item.picture = std::move(picture);
    return item;
}

SkinItem ReadSkinItem(XmlDocument& skinDocument, const char16_t* section, const char16_t* item) {
    return ParseSkinItem(skinDocument.LookupValue(section, item));
}

SkinFace ReadSkinFace(XmlDocument& skinDocument) {
    using namespace SkinLayout;
    SkinFace face;
    face.mainPicture = skinDocument.LookupValue(kMainScreen, kMain);
    // Both layer arrays are filled the same way: index 0 from ICON, and indexes 1 to 5 from TEXT_1
    // to TEXT_5.
    for (const auto& [section, layers] : {std::pair{kMouse, &face.mouse}, std::pair{kDongle, &face.dongle}}) {
        (*layers)[0] = ReadSkinItem(skinDocument, section, kIcon);
        for (std::size_t k = 0; k < 5; ++k) (*layers)[k + 1] = ReadSkinItem(skinDocument, section, kTexts[k]);
    }
    face.exit = ReadSkinItem(skinDocument, kObject, kExit);
    face.progress = ReadSkinItem(skinDocument, kObject, kProgress);
    face.progressOver = ReadSkinItem(skinDocument, kObject, kProgressOver);
    face.buttonStart = ReadSkinItem(skinDocument, kObject, kButtonStart);
    face.buttonPass = ReadSkinItem(skinDocument, kObject, kButtonPass);
    face.buttonFail = ReadSkinItem(skinDocument, kObject, kButtonFail);
    return face;
}

SkinAreas ReadSkinAreas(XmlDocument& skinDocument) {
    const SkinFace face = ReadSkinFace(skinDocument);
    return {face.mainPicture, face.exit.rect, face.buttonStart.rect, face.progress.rect};
}

WordsArea ReadWordsArea(XmlDocument& skinDocument, const char16_t* item, std::uint32_t fallbackRgb) {
    const SkinItem read = ReadSkinItem(skinDocument, SkinLayout::kObject, item);
    WordsArea area{read.rect, fallbackRgb};
    const std::u16string& colour = read.picture;
    // The colour comes from the picture field and must be '#' followed by six hex digits in either
    // case. "#FF8000" gives 0xFF8000, while "#FFF" or "#GG0000" leave fallbackRgb.
    if (colour.size() == 7 && colour[0] == u'#') {
        std::uint32_t rgb = 0;
        bool hex = true;
        for (std::size_t k = 1; k < colour.size() && hex; ++k) {
            const char16_t c = colour[k];
            const int digit = c >= u'0' && c <= u'9'   ? c - u'0'
                              : c >= u'a' && c <= u'f' ? c - u'a' + 10
                              : c >= u'A' && c <= u'F' ? c - u'A' + 10
                                                       : -1;
            hex = digit >= 0;
            rgb = rgb << 4 | static_cast<std::uint32_t>(digit);
        }
        if (hex) area.rgb = rgb;
    }
    return area;
}

}  // namespace kivu::config
