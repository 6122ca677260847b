/*
 * Turns the dialog's state into the words shown over its face and draws them. DescribeFaceWords
 * chooses the area and the text from buttonState: a failure goes to the REASON area with the log's
 * name, and a pass goes to STATUS or REASON depending on the comeback report. A run still going
 * goes to STATUS with its stage and percentage. FaceWordsArea maps the choice to the skin's
 * rectangle, and DrawFaceWords wraps the paragraphs to its width and stops at its bottom.
 */
#include "updater/app/face_words.h"

#include "platform/path.h"
#include "platform/text.h"
#include "updater/app/main_dialog.h"
#include "updater/log/log.h"

namespace kivu::app {

namespace {

std::u16string Percent(std::int32_t percent) {
    // A negative percentage shows as 0%.
    return platform::Decimal(static_cast<std::uint32_t>(percent < 0 ? 0 : percent)) + u"%";
}

std::u16string RunningWords(const CCustomMainDlg& dialog) {
    // A positive attempt count means the session is still retrying the device, and that line wins
    // over every other running line.
    const std::int32_t attempt = dialog.engine().session.waitingAttempt();
    if (attempt > 0) {
        return u"Waiting for the device to answer: attempt " + platform::Decimal(static_cast<std::uint32_t>(attempt));
    }
    if (dialog.starting()) return u"Looking for the device...";
    const std::u16string percent = Percent(dialog.shownPercent);
    if (dialog.settings.DEVICE != config::kDeviceReceiver) return u"Updating the mouse: " + percent;
    if (dialog.bootLoaderRoute()) return u"Programming the receiver's USB chip: " + percent;
    return dialog.receiverStage() == kRadioStage ? u"Stage 1 of 2, the radio: " + percent
                                                 : u"Stage 2 of 2, the USB chip: " + percent;
}

}  // namespace

FaceWords DescribeFaceWords(const CCustomMainDlg& dialog) {
    switch (dialog.buttonState) {
        case Failed: {
            std::u16string reason = dialog.failureWords;
            // Only a leading ASCII lowercase letter is raised: subtracting 32 maps 'a' to 'A', so
            // "the device was unplugged..." becomes "The device was unplugged...".
            if (!reason.empty() && reason[0] >= u'a' && reason[0] <= u'z')
                reason[0] = static_cast<char16_t>(reason[0] - 32);
            return {FaceWords::kReason, {reason, u"The log: " + TodaysLogFile()}};
        }
        case Passed: {
            // While the device's return is still awaited, only the waiting line is shown.
            if (dialog.confirming()) return {FaceWords::kStatus, {u"Done: waiting for the device to restart..."}};
            const std::optional<ComebackReport>& comeback = dialog.comeback();
            if (!comeback) return {FaceWords::kStatus, {u"The update is complete."}};
            if (!comeback->warning.empty()) {
                return {FaceWords::kReason,
                        {u"The device took the update, but " + platform::Utf8ToUtf16(comeback->warning),
                         u"The log: " + TodaysLogFile()}};
            }
            std::string line = "Updated: ";
            // On the boot-loader route BeginConfirmation keeps no earlier identity, so the line is
            // then "Updated: " followed only by the new identity.
            if (comeback->before) line += comeback->before->Text() + " -> ";
            return {FaceWords::kStatus, {platform::Utf8ToUtf16(line + comeback->after->Text())}};
        }
        default:
            // Nothing is said when no start, poll timer or ISP worker is active, which leaves the
            // face empty of words.
            if (!dialog.starting() && !dialog.pollTimerRunning() && !dialog.ispLibrary.WorkerRunning()) return {};
            return {FaceWords::kStatus, {RunningWords(dialog)}};
    }
}

config::Rect FaceWordsArea(const CCustomMainDlg& dialog, const FaceWords& words) {
    switch (words.where) {
        case FaceWords::kStatus: return dialog.statusArea.rect;
        case FaceWords::kReason: return dialog.reasonArea.rect;
        default: return {};
    }
}

void DrawFaceWords(Canvas& canvas, const TextPainter& painter, const CCustomMainDlg& dialog, const FaceWords& words) {
    const config::Rect area = FaceWordsArea(dialog, words);
    const int lineHeight = painter.LineHeight();
    if (area.Empty() || lineHeight <= 0) return;
    const std::uint32_t rgb = words.where == FaceWords::kReason ? dialog.reasonArea.rgb : dialog.statusArea.rgb;
    int y = area.top;
    // A one-line area shows its line in the middle.
    if (area.bottom - area.top < 2 * lineHeight) y += (area.bottom - area.top - lineHeight) / 2;
    for (const std::u16string& paragraph : words.paragraphs) {
        for (const std::u16string& line : WrapText(paragraph, area.right - area.left, painter)) {
            // A line that would cross the bottom ends the drawing, unless it starts exactly at the
            // area's top.
            if (y + lineHeight > area.bottom && y != area.top) return;  // what does not fit is left out
            painter.Draw(canvas, area.left, y, line, rgb);
            y += lineHeight;
        }
        // A third of a line separates paragraphs, for example 5 pixels for 16-pixel lines.
        y += lineHeight / 3;  // paragraphs apart
    }
}

}  // namespace kivu::app
