// What the window says in words over its face, in the skin's optional areas: the run's stage
// and percentage, that it waits for the device to answer, and why a run failed with where the
// log is. The window repaints the area whenever this changes.
#pragma once

#include <string>
#include <vector>

#include "updater/app/text_painter.h"
#include "updater/config/rect.h"

namespace kivu::app {

class CCustomMainDlg;

struct FaceWords {
    // The skin's STATUS area (one line in place of the idle hint) or its REASON area.
    enum Where { kNothing, kStatus, kReason } where = kNothing;
    std::vector<std::u16string> paragraphs;
    bool operator==(const FaceWords&) const = default;
};

FaceWords DescribeFaceWords(const CCustomMainDlg& dialog);

// The words drawn into the dialog's area for them, wrapped to its width and cut at its bottom;
// the area where they go, empty when the skin has none or there is nothing to say.
config::Rect FaceWordsArea(const CCustomMainDlg& dialog, const FaceWords& words);
void DrawFaceWords(Canvas& canvas, const TextPainter& painter, const CCustomMainDlg& dialog, const FaceWords& words);

}  // namespace kivu::app
