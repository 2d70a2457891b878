#pragma once
// The date, time and free text stamped into pictures: what is written where, and the drawing
// itself with FreeType and DejaVu Sans Mono at a fixed pixel size, straight into a BMP-order
// pixel buffer (no window system needed).

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "settings/settings_record.h"

namespace vigilaro {

// Position codes of pic_date_pos, pic_time_pos and pic_text_pos (alphabetical order of the
// names the settings page lists).
enum OverlayPosition : int16_t {
    kBottomCenter = 0,
    kBottomLeft = 1,
    kTopCenter = 2,
    kTopLeft = 3,
};

struct OverlayLine {
    std::string text;
    int16_t position = 0;
    bool operator==(const OverlayLine&) const = default;
};

struct OverlayPoint {
    int x = 0;
    int y = 0;
    bool operator==(const OverlayPoint&) const = default;
};

bool OverlayWanted(const Settings& s);
std::tm LocalTimeNow();
// "dd/mm/yyyy" (format 0) or "mm/dd/yyyy" (format 1).
std::string OverlayDateText(const Settings& s, const std::tm& now);
// "hh:mm:ss AM" on the 12-hour clock (format 0) or "hh:mm:ss" (format 1).
std::string OverlayTimeText(const Settings& s, const std::tm& now);
// The lines to draw, texts sharing a position joined with a space.
std::vector<OverlayLine> OverlayLines(const Settings& s, const std::tm& now);
// Top-left corner of a line lineWidth pixels wide in a picture of width x height.
OverlayPoint PlaceOverlayLine(int16_t position, int lineWidth, int cellHeight, int32_t width,
                              int32_t height);

// The font's cell height and a line's width in pixels; 0 when the font cannot be loaded.
int OverlayFontHeight();
int OverlayTextWidth(const std::string& text);

// Draws the lines for `now` into a BMP-order picture (rows rowBytes apart). False when the font
// cannot be loaded; the pixels are then unchanged.
bool StampTexts(uint8_t* pixels, int32_t width, int32_t height, size_t rowBytes, const Settings& s,
                const std::tm& now);

// A rectangle of a picture in pixels, from its top-left corner.
struct PixelRect {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
};
// Draws each rectangle as a two-pixel green frame into a packed picture-order buffer (top row
// first, red-green-blue), clipped to it: the person filter's boxes.
void DrawGreenFrames(uint8_t* rgb, int32_t width, int32_t height,
                     const std::vector<PixelRect>& rects);

}  // namespace vigilaro
