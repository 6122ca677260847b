// Painting of the skinned window: the layers of the face, composed on a canvas from the skin
// items the dialog parsed when it loaded the skin. Painting reads the dialog and changes nothing.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "updater/app/canvas.h"
#include "updater/app/main_dialog.h"
#include "updater/app/text_painter.h"

namespace kivu::app {

// Draws the item's picture scaled into `target` (the item's own rectangle when none is given).
void DrawSkinPicture(Canvas& canvas, PictureCache& pictures, const std::optional<config::Rect>& target,
                     const config::SkinItem& item, const std::u16string& folder);
// Draws the top-left part of the item's picture, unscaled, into `target`.
void DrawSkinPictureCropped(Canvas& canvas, PictureCache& pictures, const config::Rect& target,
                            const config::SkinItem& item, const std::u16string& folder);
// Layers 2 to 11; the bar shows shownPercent modulo 101.
// With a painter that has a font, the dialog's words (faceWords) go into the skin's area for
// them, and the text pictures under that area are left out while they are shown.
void DrawSkin(Canvas& canvas, PictureCache& pictures, const CCustomMainDlg& dialog, const TextPainter* words = nullptr);
// The pictures of the idle face, the first frame's, in the order it draws them (the main
// picture first), for the program folder's skin and settings; none when the skin cannot be read.
std::vector<std::u16string> IdleFacePictures(const std::u16string& programFolder);
// The whole face: the background copied at (0, 0), then DrawSkin.
void PaintFace(Canvas& canvas, PictureCache& pictures, const Picture* background, const CCustomMainDlg& dialog,
               const TextPainter* words = nullptr);

// The page a window shows when the skin cannot be read, at the window's size: a title, what
// went wrong in words, what to do and where the log is, each a paragraph that wraps. Its close
// area is FallbackCloseArea of the window's width, the dialog's exit area in that case.
struct FallbackPage {
    std::u16string title;
    std::vector<std::u16string> lines;
};
FallbackPage DescribeFallback(const CCustomMainDlg& dialog);
// The page's background, close area and words (without painters, the words are left out).
void PaintFallbackPage(SoftwareCanvas& canvas, const CCustomMainDlg& dialog, const TextPainters& text);

// The right side of the filled part of the progress bar, as the window computes it.
std::int32_t FilledRight(const config::Rect& progressArea, std::int32_t percent);

}  // namespace kivu::app
