#include "updater/app/painting.h"

#include "platform/path.h"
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

void DrawSkin(Canvas& canvas, PictureCache& pictures, CCustomMainDlg& dialog) {
    using namespace config::SkinLayout;
    const std::u16string folder = config::PictureFolder(dialog.programFolder);
    const char16_t* device = dialog.settings.DEVICE == config::kDeviceMouse ? kMouse : kDongle;
    config::XmlDocument& skin = dialog.skinDocument;
    const std::pair<const char16_t*, const char16_t*> layers[] = {
        {device, kIcon},     {device, kTexts[0]}, {device, kTexts[1]}, {device, kTexts[2]},
        {device, kTexts[3]}, {device, kTexts[4]}, {kObject, kExit},    {kObject, kProgress},
    };
    for (const auto& [section, item] : layers) DrawSkinPicture(canvas, pictures, std::nullopt, skin.LookupValue(section, item), folder);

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
