// The viewer run inside the test process on the X server: its application object, a
// message pump, side-by-side picture files, and a fixture that starts the viewer afresh
// for each test.
#pragma once

#include "app/MainFrame.h"
#include "support/SelfProcess.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

extern CDovrelApp theApp;

namespace viewertest {

// A 24-bit bottom-up BMP whose pixel (x, y), row 0 at the top, is colour(x, y) (0x00RRGGBB).
void WriteBmp(const std::string& path, int width, int height,
              const std::function<std::uint32_t(int x, int y)>& colour);
// A 24-bit bottom-up BMP of two halves of half x height pixels, the left one all `left`
// and the right one all `right` (0x00RRGGBB).
void WriteSideBySide(const std::string& path, int half, int height, std::uint32_t left,
                     std::uint32_t right);

CMainFrame* Frame();
// Runs the application's messages for that long.
void Pump(DWORD milliseconds);
// Runs them until `done` answers true, at most that long; done's last answer.
bool PumpUntil(DWORD milliseconds, const std::function<bool()>& done);

// Skips without a display; the profile goes to a folder of the test's own.
class ViewerTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    void Start();

    // Drops the file on the view as the desktop would.
    void DropPath(const std::string& path);
    CStereoView& View() { return Frame()->GetView(); }
    // Chooses the command from the frame's menu.
    void Choose(UINT id);

    kmwtest::TemporaryFolder folder_;
};

} // namespace viewertest
