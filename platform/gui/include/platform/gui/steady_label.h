#pragma once
// A label whose text changes while its window is open (a name, a state, a
// key, an address): its text never resizes the window, which is sized once,
// when it opens. A label's own minimum is its whole text, which a window
// must grow to hold; this one's is fixed instead, one line high and as wide
// as `room` (a text it must have room for; none: any width). It still asks
// for its text's width where the window has it to give.
#include <QFontMetrics>
#include <QLabel>
#include <QString>

namespace platform::gui {

inline void SteadyLabel(QLabel& label, const QString& room = {})
{
    const QFontMetrics m(label.font());
    const QMargins c = label.contentsMargins();
    const int extra = 2 * label.frameWidth() + 2 * label.margin();
    // An explicit minimum stands for the label's own (a width of 0 would not).
    const int width = room.isEmpty() ? 1 : m.horizontalAdvance(room) + c.left() + c.right() + extra;
    label.setMinimumSize(width, m.height() + c.top() + c.bottom() + extra);
}

} // namespace platform::gui
