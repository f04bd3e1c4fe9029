#pragma once
// The paint events a widget gets, for tests of what a window repaints
// (header-only, like qt_app.h: the programs that use it link Qt).
#include <QEvent>
#include <QObject>
#include <QPaintEvent>
#include <QRegion>
#include <QWidget>

namespace testing_support {

class PaintLog : public QObject {
public:
    explicit PaintLog(QWidget* widget) { widget->installEventFilter(this); }
    // How many paint events came, and the union of their regions.
    int paints = 0;
    QRegion painted;

    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Paint) {
            ++paints;
            painted += static_cast<QPaintEvent*>(e)->region();
        }
        return false;
    }
};

} // namespace testing_support
