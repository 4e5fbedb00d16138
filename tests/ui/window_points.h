// Points of the window's client area whose colour both windows (Qt and Windows) must show right
// after start-up: one on each coloured surface, clear of every control.
#pragma once

namespace qs::test {

struct ColourPoint {
    const char* surface;
    int x, y; // in the client area
    int red, green, blue;
};

inline constexpr ColourPoint kWindowColourPoints[] = {
    {"window", 3, 3, 206, 206, 255},
    {"window between the groups and Button5", 388, 320, 206, 206, 255},
    {"Panel1", 498, 18, 185, 185, 255},
    {"Panel2", 498, 178, 185, 185, 255},
    {"LabelA", 224, 284, 206, 206, 255},
    {"StatusBar1", 500, 386, 119, 119, 255},
};

inline constexpr int kClientWidth = 514;
inline constexpr int kClientHeight = 395;

} // namespace qs::test
