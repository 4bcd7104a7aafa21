#pragma once
// The first window's size on the screen it opens on: its wish where it fits, else the
// screen's work area (so nothing, compose's Send least of all, starts off screen), never
// below the least size the screens are drawn for.
#include <algorithm>

namespace qd {

inline constexpr int kWindowWidth = 1320;
inline constexpr int kWindowHeight = 860;
inline constexpr int kWindowMinWidth = 940;
inline constexpr int kWindowMinHeight = 600;

struct WindowFit {
  int width = kWindowWidth;
  int height = kWindowHeight;
  // The wish does not fit: the window manager, which knows the frame, sizes it to the work
  // area.
  bool maximize = false;
};

// `work_width` × `work_height`: the monitor's work area in logical pixels; 0 or less when
// unknown.
inline WindowFit first_window_fit(int work_width, int work_height) {
  if (work_width <= 0 || work_height <= 0) return {};
  WindowFit fit;
  fit.width = std::max(kWindowMinWidth, std::min(kWindowWidth, work_width));
  fit.height = std::max(kWindowMinHeight, std::min(kWindowHeight, work_height));
  fit.maximize = work_width < kWindowWidth || work_height < kWindowHeight;
  return fit;
}

}  // namespace qd
