#include "hosts/window_host.h"

#include "platform/clock.h"
#include "platform/debug_output.h"
#include "updater/app/painting.h"

namespace kivu::hosts {

WindowHost::WindowHost(std::unique_ptr<app::PictureDecoder> decoder)
    : decoder_(std::make_unique<pictures::PrefetchingDecoder>(std::move(decoder))), frame_(*decoder_) {}

void WindowHost::PrefetchFirstFrame(const std::u16string& programFolder) {
    prefetchFolder_ = programFolder;
    if (!PrefetchAfterOpening()) PrefetchNow();
}

void WindowHost::PrefetchNow() {
    if (!prefetchFolder_) return;
    using Worker = pictures::PrefetchingDecoder::Worker;
    decoder_->Prefetch([folder = *prefetchFolder_] { return app::IdleFacePictures(folder); },
                       PrefetchAfterOpening() ? Worker::kWaitedFor : Worker::kIdleNeverWaitedFor);
}

std::chrono::milliseconds WindowHost::Now() const {
    return std::chrono::milliseconds(platform::MonotonicMilliseconds());
}

void WindowHost::Begin(app::CCustomMainDlg& dialog) {
    Attach(&dialog);
    dialog.OnInitDialog();
    TakeClientSize();
    ShowWindowNow();
    frame_.InvalidateAll();
    Present();
}

void WindowHost::LoadBackground(const std::u16string& path, int& width, int& height) {
    frame_.LoadBackground(path, width, height);
}

void WindowHost::Invalidate(const config::Rect& area) { frame_.Invalidate(area); }

void WindowHost::MoveWindow(int x, int y, int width, int height) {
    if (width <= 0 || height <= 0) {
        width = app::kTemplateWidth;
        height = app::kTemplateHeight;
    }
    PlaceWindow(x, y, width, height);
    frame_.Resize(width, height);
}

void WindowHost::Detach() {
    decoder_->Stop();
    Attach(nullptr);
    platform::SetMessageBoxPresenter(nullptr);
}

void WindowHost::TakeClientSize() {
    // Without a skin the window keeps the template's size in dialog units, whose pixels the
    // system's dialog font decides: the page is composed at the size the window really has.
    int width = 0, height = 0;
    ClientSize(width, height);
    if (width <= 0 || height <= 0) return;  // minimised, or not made
    frame_.Resize(width, height);
    if (dialog_ != nullptr) dialog_->OnSize(width, height);
}

void WindowHost::FramePresented() {
    // A milestone for measuring start-up from outside (seen with KIVU_DEBUG_OUTPUT=1).
    if (++frames_ == 1) platform::DebugOutput(u"First frame presented");
}

}  // namespace kivu::hosts
