#pragma once
// Dialog geometry from the dialog font, as dialog templates are laid out:
// a horizontal dialog unit is a quarter of the font's average character
// width, a vertical one an eighth of its character height. Sizes the
// windows were drawn with in pixels of the classic 8-point dialog font
// (6 x 13 pixel characters) scale the same way, so every dialog, page and
// list grows with the desktop's font instead of cutting its texts.
#include <algorithm>

#include <QFont>
#include <QFontMetrics>
#include <QSize>
#include <QWidget>

namespace platform::gui {

class DialogUnits {
public:
    // The classic dialog font's character cell the pixel sizes were made for.
    static constexpr int kDesignCharWidth = 6;
    static constexpr int kDesignCharHeight = 13;

    DialogUnits(int averageCharWidth, int charHeight)
        : baseX_(std::max(1, averageCharWidth)), baseY_(std::max(1, charHeight))
    {
    }
    static DialogUnits Of(const QFont& font)
    {
        const QFontMetrics m(font);
        return DialogUnits(m.averageCharWidth(), m.height());
    }
    static DialogUnits Of(const QWidget& w) { return Of(w.font()); }

    int BaseX() const { return baseX_; }
    int BaseY() const { return baseY_; }
    // Dialog units to pixels, rounded to the nearest.
    int X(int units) const { return (units * baseX_ + 2) / 4; }
    int Y(int units) const { return (units * baseY_ + 4) / 8; }
    QSize Size(int unitsX, int unitsY) const { return {X(unitsX), Y(unitsY)}; }
    // Pixels of the classic dialog font to pixels of this one; never less
    // than given (a small font keeps the drawn size).
    int DesignX(int pixels) const
    {
        return std::max(pixels, (pixels * baseX_ + kDesignCharWidth / 2) / kDesignCharWidth);
    }
    int DesignY(int pixels) const
    {
        return std::max(pixels, (pixels * baseY_ + kDesignCharHeight / 2) / kDesignCharHeight);
    }

private:
    int baseX_;
    int baseY_;
};

} // namespace platform::gui
