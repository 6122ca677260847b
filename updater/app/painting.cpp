#include "updater/app/painting.h"

#include <array>
#include <utility>

#include "platform/path.h"
#include "updater/config/firmware_folder.h"
#include "updater/log/log.h"

namespace kivu::app {

void DrawSkinPicture(Canvas& canvas, PictureCache& pictures, const std::optional<config::Rect>& target,
                     const std::u16string& value, const std::u16string& folder) {
    const config::SkinItem item = config::ParseSkinItem(value);
    if (item.picture.empty()) return;
    const Picture* picture = pictures.Get(folder + item.picture);
    if (picture != nullptr) canvas.DrawScaled(*picture, target.value_or(item.rect));
}

void DrawSkinPictureCropped(Canvas& canvas, PictureCache& pictures, const config::Rect& target,
                            const std::u16string& value, const std::u16string& folder) {
    // An empty bar shows nothing of its picture: it is decoded when the bar first fills.
    if (target.Empty()) return;
    const config::SkinItem item = config::ParseSkinItem(value);
    if (item.picture.empty()) return;
    const Picture* picture = pictures.Get(folder + item.picture);
    if (picture != nullptr) canvas.DrawCropped(*picture, target);
}

std::int32_t FilledRight(const config::Rect& progressArea, std::int32_t percent) {
    const std::int32_t width = progressArea.right - progressArea.left;
    // In single precision with the single-precision constant 0.01, truncated toward zero.
    return static_cast<std::int32_t>(static_cast<float>(width * percent) * 0.01f + static_cast<float>(progressArea.left));
}

namespace {

using Layer = std::pair<const char16_t*, const char16_t*>;

// The layers drawn whole on every face, under the bar's filling and the button.
std::array<Layer, 8> FixedLayers(std::uint32_t device) {
    using namespace config::SkinLayout;
    const char16_t* section = device == config::kDeviceMouse ? kMouse : kDongle;
    return {{{section, kIcon},
             {section, kTexts[0]},
             {section, kTexts[1]},
             {section, kTexts[2]},
             {section, kTexts[3]},
             {section, kTexts[4]},
             {kObject, kExit},
             {kObject, kProgress}}};
}

}  // namespace

std::vector<std::u16string> IdleFacePictures(const std::u16string& programFolder) {
    config::XmlDocument skin;
    const std::u16string folder = config::PictureFolder(programFolder);
    if (!skin.LoadFile(folder + config::kSkinFileName)) return {};
    const config::SettingsFile settings = config::ReadSettings(config::FirmwareFolder(programFolder));
    std::vector<std::u16string> paths{folder + config::ReadSkinAreas(skin).mainPicture};
    const auto add = [&](const char16_t* section, const char16_t* item) {
        const std::u16string picture = config::ParseSkinItem(skin.LookupValue(section, item)).picture;
        if (!picture.empty()) paths.push_back(folder + picture);
    };
    // The dialog paints with default settings when the file cannot be read.
    for (const auto& [section, item] : FixedLayers(settings.read ? settings.settings.DEVICE : config::UpdateSettings{}.DEVICE)) {
        add(section, item);
    }
    add(config::SkinLayout::kObject, config::SkinLayout::kButtonStart);
    return paths;
}

void DrawSkin(Canvas& canvas, PictureCache& pictures, CCustomMainDlg& dialog) {
    using namespace config::SkinLayout;
    const std::u16string folder = config::PictureFolder(dialog.programFolder);
    config::XmlDocument& skin = dialog.skinDocument;
    for (const auto& [section, item] : FixedLayers(dialog.settings.DEVICE)) {
        DrawSkinPicture(canvas, pictures, std::nullopt, skin.LookupValue(section, item), folder);
    }

    dialog.shownPercent %= 101;
    config::Rect filled = dialog.progressArea;
    filled.right = FilledRight(dialog.progressArea, dialog.shownPercent);
    DrawSkinPictureCropped(canvas, pictures, filled, skin.LookupValue(kObject, kProgressOver), folder);

    switch (dialog.buttonState) {
        case Idle:
        case Pressed:
            DrawSkinPicture(canvas, pictures, std::nullopt, skin.LookupValue(kObject, kButtonStart), folder);
            break;
        case Passed:
            DrawSkinPicture(canvas, pictures, std::nullopt, skin.LookupValue(kObject, kButtonPass), folder);
            dialog.startEnabled = true;
            break;
        case Failed:
            DrawSkinPicture(canvas, pictures, std::nullopt, skin.LookupValue(kObject, kButtonFail), folder);
            dialog.startEnabled = true;
            break;
        default:
            break;
    }
}

void PaintFace(Canvas& canvas, PictureCache& pictures, const Picture* background, CCustomMainDlg& dialog) {
    if (background != nullptr) canvas.Copy(*background, 0, 0);
    DrawSkin(canvas, pictures, dialog);
}

FallbackPage DescribeFallback(const CCustomMainDlg& dialog) {
    std::u16string reason = dialog.skinDocument.result();
    while (!reason.empty() && reason.back() == u' ') reason.pop_back();
    FallbackPage page;
    page.title = u"Kivu Updata cannot show its window";
    page.lines = {u"The skin cannot be read:",
                  config::PictureFolder(dialog.programFolder) + config::kSkinFileName,
                  reason.empty() ? u"(no reason given)" : reason,
                  u"",
                  u"Reinstall the program, or run it with --headless.",
                  u"The log: " + TodaysLogFile(),
                  u"",
                  u"Close this window with the X above, or Escape."};
    return page;
}

}  // namespace kivu::app
