/*
 * Stamps date, time and free text into BMP-order pictures and draws green boxes into picture-order
 * ones. OverlayLines decides which texts share a line and where it goes, PlaceOverlayLine turns a
 * position code into a corner, and DrawLine renders each decoded line glyph by glyph, blending
 * anti-aliased coverage into the pixels. Glyphs come from one process-wide OverlayFont that loads
 * the face once and caches rendered glyphs. Every caller that measures or draws holds its mutex,
 * since the cache grows on use.
 */
#include "picture/text_overlay.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <unordered_map>

#include "base/log.h"

namespace vigilaro {

namespace {

// DejaVu Sans Mono at 13 pixels per em: a 17-pixel cell, about the size of a desktop's
// default dialog font, readable on a 320-pixel-wide camera picture.
constexpr FT_UInt kFontPixels = 13;
constexpr const char* kFontFiles[] = {
    "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf",
    "/usr/share/fonts/dejavu/DejaVuSansMono.ttf",
};

// One rendered character: its bitmap offset from pen and baseline, its advance in whole pixels,
// and an 8-bit coverage map of rows by columns, left empty for any bitmap that is not grey.
struct Glyph {
    int left = 0;
    int top = 0;
    int advance = 0;
    int columns = 0;
    int rows = 0;
    std::vector<uint8_t> coverage;
};

// The loaded face and rendered glyphs. Loaded on first use and kept: opening the face costs
// more than stamping a picture.
class OverlayFont {
public:
    // A function-local static is built once, on the first call from any thread, so a font that
    // failed to load is never tried again.
    static OverlayFont& Instance() {
        static OverlayFont font;
        return font;
    }

    std::mutex mutex;

    bool Ok() const { return face_ != nullptr; }
    int CellHeight() const { return cellHeight_; }
    int Ascender() const { return ascender_; }

    const Glyph& GlyphOf(char32_t c) {
        auto it = glyphs_.find(c);
        if (it != glyphs_.end()) {
            return it->second;
        }
        // The entry is inserted before rendering, so each character is rendered at most once, even
        // when it falls back to '?'.
        Glyph& g = glyphs_[c];
        if (FT_Load_Char(face_, c, FT_LOAD_RENDER | FT_LOAD_TARGET_NORMAL) != 0) {
            FT_Load_Char(face_, '?', FT_LOAD_RENDER | FT_LOAD_TARGET_NORMAL);
        }
        const FT_GlyphSlot slot = face_->glyph;
        const FT_Bitmap& bm = slot->bitmap;
        g.left = slot->bitmap_left;
        g.top = slot->bitmap_top;
        // Advance is in 26.6 fixed point; adding 32 before the shift rounds to the nearest pixel,
        // so 500 becomes 8.
        g.advance = static_cast<int>((slot->advance.x + 32) >> 6);
        if (bm.pixel_mode == FT_PIXEL_MODE_GRAY) {
            g.columns = static_cast<int>(bm.width);
            g.rows = static_cast<int>(bm.rows);
            g.coverage.resize(static_cast<size_t>(g.columns) * static_cast<size_t>(g.rows));
            for (int r = 0; r < g.rows; ++r) {
                // FreeType rows are pitch bytes apart and may be wider than the glyph, so each row
                // is copied into a tightly packed map.
                const uint8_t* src = bm.buffer + static_cast<ptrdiff_t>(r) * bm.pitch;
                std::copy(src, src + g.columns,
                          g.coverage.begin() + static_cast<ptrdiff_t>(r) * g.columns);
            }
        }
        return g;
    }

    OverlayFont(const OverlayFont&) = delete;
    OverlayFont& operator=(const OverlayFont&) = delete;

private:
    OverlayFont() {
        if (FT_Init_FreeType(&library_) != 0) {
            library_ = nullptr;
            LogWarning(LogCategory::Picture, "FreeType cannot start: no text in pictures");
            return;
        }
        for (const char* file : kFontFiles) {
            // The listed files are tried in order and the first that opens is kept.
            if (FT_New_Face(library_, file, 0, &face_) == 0) {
                break;
            }
            face_ = nullptr;
        }
        if (!face_ || FT_Set_Pixel_Sizes(face_, 0, kFontPixels) != 0) {
            LogWarning(LogCategory::Picture,
                       "DejaVu Sans Mono (fonts-dejavu-core) is missing: no text in pictures");
            if (face_) {
                FT_Done_Face(face_);
                face_ = nullptr;
            }
            return;
        }
        // Metrics are 26.6 fixed point and the descender is negative, so the cell height is the
        // ascender plus the descender's depth.
        ascender_ = static_cast<int>(face_->size->metrics.ascender >> 6);
        cellHeight_ = ascender_ - static_cast<int>(face_->size->metrics.descender >> 6);
    }
    ~OverlayFont() {
        if (face_) {
            FT_Done_Face(face_);
        }
        if (library_) {
            FT_Done_FreeType(library_);
        }
    }

    FT_Library library_ = nullptr;
    FT_Face face_ = nullptr;
    int ascender_ = 0;
    int cellHeight_ = 0;
    std::unordered_map<char32_t, Glyph> glyphs_;
};

// Text from the settings is UTF-8 when written by this program; anything else is taken as
// Latin-1, as older settings files hold it.
std::u32string DecodeText(const std::string& text) {
    std::u32string out;
    for (size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        // The lead byte sets the number of continuation bytes: 0xxxxxxx takes none, 110xxxxx one,
        // 1110xxxx two, 11110xxx three; any other lead byte is not UTF-8.
        int extra = b < 0x80 ? 0 : (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : -1;
        if (extra < 0 || i + static_cast<size_t>(extra) >= text.size()) {
            out.clear();
            break;
        }
        // Example: C3 A9 gives 0xC3 & 0x1F = 3, then (3 << 6) | 0x29 = 0xE9, which is é.
        char32_t c = extra == 0 ? b : b & (0x3F >> extra);
        bool valid = true;
        for (int k = 1; k <= extra; ++k) {
            const auto cont = static_cast<unsigned char>(text[i + static_cast<size_t>(k)]);
            valid = valid && (cont & 0xC0) == 0x80;
            c = (c << 6) | (cont & 0x3F);
        }
        if (!valid) {
            out.clear();
            break;
        }
        out.push_back(c);
        i += static_cast<size_t>(extra) + 1;
    }
    // Any malformed sequence discards the partial result and maps every byte to the code point of
    // the same value, so a lone E9 byte, which would need two continuation bytes, becomes é.
    if (out.size() == 0 && !text.empty()) {
        for (unsigned char b : text) {
            out.push_back(b);
        }
    }
    return out;
}

int WidthOf(OverlayFont& font, const std::u32string& text) {
    int width = 0;
    for (char32_t c : text) {
        width += font.GlyphOf(c).advance;
    }
    return width;
}

struct Rgb {
    uint8_t r, g, b;
};

Rgb FromColorRef(int32_t colour) {
    // The low byte is red, then green, then blue, so 0x0000FF is pure red.
    const auto c = static_cast<uint32_t>(colour);
    return {static_cast<uint8_t>(c & 0xFF), static_cast<uint8_t>((c >> 8) & 0xFF),
            static_cast<uint8_t>((c >> 16) & 0xFF)};
}

uint8_t Blend(uint8_t fg, uint8_t bg, unsigned alpha) {
    // A weighted mean with rounding: alpha 255 gives the foreground, 0 keeps the background, and
    // 255 over 0 at alpha 128 gives 128.
    return static_cast<uint8_t>((fg * alpha + bg * (255 - alpha) + 127) / 255);
}

// A BMP-order picture addressed from the top, clipped to its bounds.
struct Surface {
    uint8_t* pixels;
    int width;
    int height;
    size_t rowBytes;

    uint8_t* At(int x, int y) const {
        // Rows are stored bottom row first, so the top line y = 0 is the last stored row.
        return pixels + static_cast<size_t>(height - 1 - y) * rowBytes + static_cast<size_t>(x) * 3;
    }
    void Fill(int x0, int y0, int x1, int y1, Rgb c) const {
        // The rectangle is clipped to the picture; x1 and y1 are exclusive.
        x0 = std::max(x0, 0);
        y0 = std::max(y0, 0);
        x1 = std::min(x1, width);
        y1 = std::min(y1, height);
        for (int y = y0; y < y1; ++y) {
            uint8_t* p = At(x0, y);
            for (int x = x0; x < x1; ++x, p += 3) {
                p[0] = c.b;
                p[1] = c.g;
                p[2] = c.r;
            }
        }
    }
};

void DrawLine(OverlayFont& font, const Surface& surface, const std::u32string& text, int x, int y,
              Rgb fg, const Rgb* background) {
    if (background) {
        // The background box is as wide as the line's advances and one cell high, so glyph
        // overhangs can fall outside it.
        surface.Fill(x, y, x + WidthOf(font, text), y + font.CellHeight(), *background);
    }
    const int baseline = y + font.Ascender();
    int pen = x;
    for (char32_t c : text) {
        const Glyph& g = font.GlyphOf(c);
        const int gx = pen + g.left;
        // bitmap_top is measured upward from the baseline, so it is subtracted in this top-down
        // frame.
        const int gy = baseline - g.top;
        for (int r = 0; r < g.rows; ++r) {
            const int py = gy + r;
            if (py < 0 || py >= surface.height) {
                continue;
            }
            for (int col = 0; col < g.columns; ++col) {
                const int px = gx + col;
                const unsigned alpha = g.coverage[static_cast<size_t>(r * g.columns + col)];
                // Clipping is per pixel, so a line partly outside the picture still draws its
                // visible part.
                if (px < 0 || px >= surface.width || alpha == 0) {
                    continue;
                }
                uint8_t* p = surface.At(px, py);
                p[0] = Blend(fg.b, p[0], alpha);
                p[1] = Blend(fg.g, p[1], alpha);
                p[2] = Blend(fg.r, p[2], alpha);
            }
        }
        pen += g.advance;
    }
}

}  // namespace

bool OverlayWanted(const Settings& s) {
    return s.pic_date || s.pic_time || s.pic_text;
}

std::tm LocalTimeNow() {
    const std::time_t t = std::time(nullptr);
    std::tm now{};
    // If localtime_r fails, the zero-initialised struct is returned.
    localtime_r(&t, &now);
    return now;
}

std::string OverlayDateText(const Settings& s, const std::tm& now) {
    const int day = now.tm_mday;
    const int month = now.tm_mon + 1;
    const int year = now.tm_year + 1900;
    char text[32];
    if (s.pic_date_format == 1) {
        std::snprintf(text, sizeof text, "%02d/%02d/%4d", month, day, year);
    } else {
        std::snprintf(text, sizeof text, "%02d/%02d/%4d", day, month, year);
    }
    return text;
}

std::string OverlayTimeText(const Settings& s, const std::tm& now) {
    char text[32];
    const int hour = now.tm_hour;
    if (s.pic_time_format == 1) {
        std::snprintf(text, sizeof text, "%02d:%02d:%02d", hour, now.tm_min, now.tm_sec);
    } else {
        // Hour 0 becomes 12 AM, 12 stays 12 PM and 13 becomes 1 PM.
        const int h12 = hour == 0 ? 12 : hour > 12 ? hour - 12 : hour;
        std::snprintf(text, sizeof text, "%02d:%02d:%02d %s", h12, now.tm_min, now.tm_sec,
                      hour < 12 ? "AM" : "PM");
    }
    return text;
}

std::vector<OverlayLine> OverlayLines(const Settings& s, const std::tm& now) {
    const bool d = s.pic_date;
    const bool t = s.pic_time;
    const bool x = s.pic_text;
    const std::string date = d ? OverlayDateText(s, now) : "";
    const std::string time = t ? OverlayTimeText(s, now) : "";
    const std::string& text = s.pic_text_string;
    const int16_t dp = s.pic_date_pos;
    const int16_t tp = s.pic_time_pos;
    const int16_t xp = s.pic_text_pos;

    std::vector<OverlayLine> lines;
    // The tests run from most sharing to least. All three at one position make one line; otherwise
    // date with time, time with text, or date with text share a line, and the remaining text goes
    // on a line of its own. Example: date and time both at 3 and text at 0 give "date time" at top
    // left and the text at bottom centre.
    if (d && t && x && dp == tp && tp == xp) {
        lines.push_back({date + " " + time + " " + text, dp});
    } else if (d && t && dp == tp) {
        lines.push_back({date + " " + time, dp});
        if (x) {
            lines.push_back({text, xp});
        }
    } else if (t && x && tp == xp) {
        lines.push_back({time + " " + text, tp});
        if (d) {
            lines.push_back({date, dp});
        }
    } else if (d && x && dp == xp) {
        lines.push_back({date + " " + text, dp});
        if (t) {
            lines.push_back({time, tp});
        }
    } else {
        // With no shared position, each enabled text gets its own line, in the order date, time,
        // text.
        if (d) {
            lines.push_back({date, dp});
        }
        if (t) {
            lines.push_back({time, tp});
        }
        if (x) {
            lines.push_back({text, xp});
        }
    }
    return lines;
}

OverlayPoint PlaceOverlayLine(int16_t position, int lineWidth, int cellHeight, int32_t width,
                              int32_t height) {
    // The picture size is taken as 16-bit values, as the drawing surface measures it.
    const int w = static_cast<int16_t>(width);
    const int h = static_cast<int16_t>(height);
    OverlayPoint p;
    // Codes 0 and 1 are bottom and 2 and 3 are top; a bottom line starts one cell above the lower
    // edge.
    p.y = position < 2 ? h - cellHeight : 0;
    // Even codes centre the line: a width of 320 and a 100-pixel line give x = 110, and x is never
    // below 0. Odd codes keep x = 0.
    if (position % 2 == 0) {
        p.x = std::max(w / 2 - lineWidth / 2, 0);
    }
    return p;
}

int OverlayFontHeight() {
    OverlayFont& font = OverlayFont::Instance();
    // No lock is taken, since only values set when the font was loaded are read.
    return font.Ok() ? font.CellHeight() : 0;
}

int OverlayTextWidth(const std::string& text) {
    OverlayFont& font = OverlayFont::Instance();
    if (!font.Ok()) {
        return 0;
    }
    // The lock is held while measuring because GlyphOf may add to the cache.
    std::lock_guard lock(font.mutex);
    return WidthOf(font, DecodeText(text));
}

bool StampTexts(uint8_t* pixels, int32_t width, int32_t height, size_t rowBytes, const Settings& s,
                const std::tm& now) {
    OverlayFont& font = OverlayFont::Instance();
    if (!pixels || width <= 0 || height <= 0 || !font.Ok()) {
        return false;
    }
    // The lock is held across every line, since each one renders glyphs into the shared cache.
    std::lock_guard lock(font.mutex);
    const Surface surface{pixels, width, height, rowBytes};
    const Rgb fg = FromColorRef(s.pic_text_color);
    const Rgb bg = FromColorRef(s.pic_back_color);
    // A transparent background means no box is filled behind the text.
    const Rgb* background = s.pic_back_transparent ? nullptr : &bg;
    for (const OverlayLine& line : OverlayLines(s, now)) {
        const std::u32string text = DecodeText(line.text);
        const OverlayPoint at =
            PlaceOverlayLine(line.position, WidthOf(font, text), font.CellHeight(), width, height);
        DrawLine(font, surface, text, at.x, at.y, fg, background);
    }
    return true;
}

void DrawGreenFrames(uint8_t* rgb, int32_t width, int32_t height,
                     const std::vector<PixelRect>& rects) {
    constexpr int kLine = 2;
    auto put = [&](int x, int y) {
        if (x >= 0 && y >= 0 && x < width && y < height) {
            // Rows are packed width * 3 bytes apart, top row first, in red, green, blue order, so
            // this writes pure green.
            uint8_t* p = rgb + (static_cast<size_t>(y) * static_cast<size_t>(width) + x) * 3;
            p[0] = 0;
            p[1] = 255;
            p[2] = 0;
        }
    };
    for (const PixelRect& b : rects) {
        const int right = b.x + b.width - 1;
        const int bottom = b.y + b.height - 1;
        // Two passes draw each edge and the line one pixel inward, so the frame stays inside the
        // rectangle; put checks each pixel against the picture.
        for (int t = 0; t < kLine; ++t) {
            for (int x = b.x; x <= right; ++x) {
                put(x, b.y + t);
                put(x, bottom - t);
            }
            for (int y = b.y; y <= bottom; ++y) {
                put(b.x + t, y);
                put(right - t, y);
            }
        }
    }
}

}  // namespace vigilaro
