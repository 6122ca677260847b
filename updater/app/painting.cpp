#include "updater/app/painting.h"

#include <array>

#include "platform/path.h"
#include "updater/app/frame_composer.h"
#include "updater/config/firmware_folder.h"
#include "updater/log/log.h"

namespace kivu::app {

void DrawSkinPicture(Canvas& canvas, PictureCache& pictures, const std::optional<config::Rect>& target,
                     const config::SkinItem& item, const std::u16string& folder) {
    if (item.picture.empty()) return;
    const Picture* picture = pictures.Get(folder + item.picture);
    if (picture != nullptr) canvas.DrawScaled(*picture, target.value_or(item.rect));
}

void DrawSkinPictureCropped(Canvas& canvas, PictureCache& pictures, const config::Rect& target,
                            const config::SkinItem& item, const std::u16string& folder) {
    // An empty bar shows nothing of its picture: it is decoded when the bar first fills.
    if (target.Empty()) return;
    if (item.picture.empty()) return;
    const Picture* picture = pictures.Get(folder + item.picture);
    if (picture != nullptr) canvas.DrawCropped(*picture, target);
}

std::int32_t FilledRight(const config::Rect& progressArea, std::int32_t percent) {
    const std::int32_t width = progressArea.right - progressArea.left;
    // In single precision with the single-precision constant 0.01, truncated toward zero.
    return static_cast<std::int32_t>(static_cast<float>(width * percent) * 0.01f +
                                     static_cast<float>(progressArea.left));
}

namespace {

// The layers drawn whole on every face, under the bar's filling and the button: the device's
// (the mouse's for DEVICE 0, else the receiver's), EXIT and PROGRESS.
std::array<const config::SkinItem*, 8> FixedLayers(const config::SkinFace& face, std::uint32_t device) {
    const std::array<config::SkinItem, 6>& own = device == config::kDeviceMouse ? face.mouse : face.dongle;
    return {&own[0], &own[1], &own[2], &own[3], &own[4], &own[5], &face.exit, &face.progress};
}

// The button's picture for `buttonState`; none for a state without one.
const config::SkinItem* ButtonLayer(const config::SkinFace& face, std::int32_t buttonState) {
    switch (buttonState) {
        case Idle:
        case Pressed: return &face.buttonStart;
        case Passed: return &face.buttonPass;
        case Failed: return &face.buttonFail;
        default: return nullptr;
    }
}

}  // namespace

std::vector<std::u16string> IdleFacePictures(const std::u16string& programFolder) {
    config::XmlDocument skin;
    const std::u16string folder = config::PictureFolder(programFolder);
    if (!skin.LoadFile(folder + config::kSkinFileName)) return {};
    const config::SettingsFile settings = config::ReadSettings(config::FirmwareFolder(programFolder));
    const config::SkinFace face = config::ReadSkinFace(skin);
    std::vector<std::u16string> paths{folder + face.mainPicture};
    const auto add = [&](const config::SkinItem& item) {
        if (!item.picture.empty()) paths.push_back(folder + item.picture);
    };
    // The dialog paints with default settings when the file cannot be read.
    for (const config::SkinItem* item :
         FixedLayers(face, settings.read ? settings.settings.DEVICE : config::UpdateSettings{}.DEVICE)) {
        add(*item);
    }
    add(*ButtonLayer(face, Idle));
    return paths;
}

void DrawSkin(Canvas& canvas, PictureCache& pictures, const CCustomMainDlg& dialog, const TextPainter* words) {
    const std::u16string folder = config::PictureFolder(dialog.programFolder);
    const config::SkinFace& face = dialog.skinFace;
    // The idle face says nothing: its first frame loads no font.
    const bool saying = words != nullptr && !dialog.faceWords().paragraphs.empty() && words->LineHeight() > 0;
    const config::Rect wordsArea = saying ? FaceWordsArea(dialog, dialog.faceWords()) : config::Rect{};
    for (const config::SkinItem* item : FixedLayers(face, dialog.settings.DEVICE)) {
        if (config::Overlap(item->rect, wordsArea)) continue;  // the words take its place
        DrawSkinPicture(canvas, pictures, std::nullopt, *item, folder);
    }
    if (saying) DrawFaceWords(canvas, *words, dialog, dialog.faceWords());

    config::Rect filled = dialog.progressArea;
    filled.right = FilledRight(dialog.progressArea, dialog.shownPercent % 101);
    DrawSkinPictureCropped(canvas, pictures, filled, face.progressOver, folder);

    if (const config::SkinItem* button = ButtonLayer(face, dialog.buttonState)) {
        DrawSkinPicture(canvas, pictures, std::nullopt, *button, folder);
    }
}

void PaintFace(Canvas& canvas, PictureCache& pictures, const Picture* background, const CCustomMainDlg& dialog,
               const TextPainter* words) {
    if (background != nullptr) canvas.Copy(*background, 0, 0);
    DrawSkin(canvas, pictures, dialog, words);
}

FallbackPage DescribeFallback(const CCustomMainDlg& dialog) {
    const std::u16string skinFile = config::PictureFolder(dialog.programFolder) + config::kSkinFileName;
    std::u16string problem = dialog.skinDocument.ProblemInWords();
    if (problem.empty()) problem = u"it cannot be used";
    FallbackPage page;
    page.title = u"Kivu Updata cannot show its window";
    // No run is possible without the skin, in the window or headless: the only remedy is the
    // program's own files.
    page.lines = {u"The skin file " + skinFile + u" cannot be read: " + problem + u".",
                  u"The program's files are incomplete: install the program again. No update can run until then.",
                  u"The log: " + TodaysLogFile(), u"Close this window with the X above, or Escape."};
    return page;
}

void PaintFallbackPage(SoftwareCanvas& canvas, const CCustomMainDlg& dialog, const TextPainters& text) {
    PaintFallbackBackground(canvas);
    const FallbackPage page = DescribeFallback(dialog);
    constexpr int kMargin = 18;
    const int width = canvas.width() - 2 * kMargin;
    int y = kMargin;
    if (text.title != nullptr && text.title->LineHeight() > 0) {
        // The title stops short of the close area at the top right.
        for (const std::u16string& line : WrapText(page.title, width - 40, *text.title)) {
            text.title->Draw(canvas, kMargin, y, line, 0xFFFFFF);
            y += text.title->LineHeight();
        }
        y += 10;
    }
    if (text.body == nullptr || text.body->LineHeight() <= 0) return;
    for (const std::u16string& paragraph : page.lines) {
        for (const std::u16string& line : WrapText(paragraph, width, *text.body)) {
            text.body->Draw(canvas, kMargin, y, line, 0xD8DCE2);
            y += text.body->LineHeight();
        }
        y += text.body->LineHeight() / 2;
    }
}

}  // namespace kivu::app
