// A dialog host with virtual time: tests click at points, advance time, and read the hidden
// controls, the invalidations and what the dialog asked of its window.
#pragma once

#include <chrono>
#include <vector>

#include "updater/app/host_core.h"

namespace kivu::test {

class TestDialogHost final : public app::HostCore {
public:
    // Moves virtual time on, firing the timers that fall due, in order.
    void Advance(std::chrono::milliseconds duration);

    void SetIcons() override { ++iconsSet; }
    void Invalidate(const config::Rect& area) override { invalidations.push_back(area); }
    void StartWindowDrag(int x, int y) override { drags.push_back({x, y}); }
    void LoadBackground(const std::u16string& path, int& width, int& height) override;
    void MoveWindow(int x, int y, int width, int height) override { window = {x, y, x + width, y + height}; }
    app::HiddenControls CreateHiddenControls(const config::Rect& progressArea) override;

    int iconsSet = 0;
    std::vector<config::Rect> invalidations;
    std::vector<std::pair<int, int>> drags;
    config::Rect window;
    config::Rect progressControlArea;
    bool controlsCreated = false;

protected:
    std::chrono::milliseconds Now() const override { return now_; }

private:
    std::chrono::milliseconds now_{0};
};

// The width and height of a PNG file (0 by 0 when it is none).
void PngSize(const std::u16string& path, int& width, int& height);

}  // namespace kivu::test
