// Image/Skin.xml: which picture goes where on the window's face.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "updater/config/rect.h"
#include "updater/config/xml_document.h"

namespace kivu::config {

inline constexpr std::size_t kMaxPictureName = 1023;

// The skin's folder in the program folder (which ends with a separator): the skin file and the
// pictures it names.
std::u16string PictureFolder(const std::u16string& programFolder);
inline constexpr const char16_t* kSkinFileName = u"Skin.xml";

struct SkinItem {
    Rect rect;
    std::u16string picture;  // at most 1023 units, relative to the picture folder
};

// The skin file's vocabulary.
namespace SkinLayout {
inline constexpr const char16_t* kMainScreen = u"MAINSCREENNEW";
inline constexpr const char16_t* kMain = u"Main";
inline constexpr const char16_t* kObject = u"OBJECT";
inline constexpr const char16_t* kExit = u"EXIT";
inline constexpr const char16_t* kButtonStart = u"BUTTON_START";
inline constexpr const char16_t* kProgress = u"PROGRESS";
inline constexpr const char16_t* kProgressOver = u"PROGRESS_OVER";
inline constexpr const char16_t* kButtonPass = u"BUTTON_PASS";
inline constexpr const char16_t* kButtonFail = u"BUTTON_FAIL";
inline constexpr const char16_t* kMouse = u"MOUSE";
inline constexpr const char16_t* kDongle = u"DONGLE";
inline constexpr const char16_t* kIcon = u"ICON";
inline constexpr const char16_t* kTexts[5] = {u"TEXT_1", u"TEXT_2", u"TEXT_3", u"TEXT_4", u"TEXT_5"};
// Optional areas where the window writes words of its own, in the colour "#RRGGBB" given in the
// picture's place: the run's stage, percentage or wait (STATUS), and why a run failed (REASON).
// While words are shown there, the text pictures under them are not drawn.
inline constexpr const char16_t* kStatus = u"STATUS";
inline constexpr const char16_t* kReason = u"REASON";

struct Entry {
    const char16_t* section;
    const char16_t* item;
};
// Every section and item, in the vocabulary's order (MAINSCREENNEW/Main first).
std::span<const Entry> Vocabulary();
}  // namespace SkinLayout

// Reads "text,x,y,width,height,picture,text"; never fails (unread numbers stay 0).
SkinItem ParseSkinItem(const std::u16string& value);

SkinItem ReadSkinItem(XmlDocument& skinDocument, const char16_t* section, const char16_t* item);

// The items that the window's face is painted from, read from the document once, when the skin
// is loaded: painting then neither looks values up nor parses them.
struct SkinFace {
    std::u16string mainPicture;  // MAINSCREENNEW/Main, relative to the picture folder
    // The device's layers, ICON then TEXT_1 to TEXT_5: the mouse's (MOUSE) and the receiver's (DONGLE).
    std::array<SkinItem, 6> mouse, dongle;
    SkinItem exit, progress, progressOver, buttonStart, buttonPass, buttonFail;
};
SkinFace ReadSkinFace(XmlDocument& skinDocument);

// What LoadSkin takes from the document; moving the window and loading the picture are the
// window's part.
struct SkinAreas {
    std::u16string mainPicture;  // MAINSCREENNEW/Main, relative to the picture folder
    Rect exitArea;
    Rect startArea;
    Rect progressArea;
};
SkinAreas ReadSkinAreas(XmlDocument& skinDocument);

// An area for the window's own words (SkinLayout::kStatus, kReason); empty when the skin has none.
struct WordsArea {
    Rect rect;
    std::uint32_t rgb = 0;
    bool Present() const { return !rect.Empty(); }
};
// `fallbackRgb` when the item names no colour.
WordsArea ReadWordsArea(XmlDocument& skinDocument, const char16_t* item, std::uint32_t fallbackRgb);

}  // namespace kivu::config
