#include "app/status_bar.h"

#include <QEvent>
#include <QLabel>

#include "platform/gui/dialog_units.h"

CColoredStatusBar::CColoredStatusBar(QWidget* parent) : QStatusBar(parent) { setSizeGripEnabled(false); }

void CColoredStatusBar::SetPanes(const std::vector<int>& widths)
{
    for (QLabel* pane : panes_) {
        removeWidget(pane);
        delete pane;
    }
    panes_.clear();
    widths_ = widths;
    for (std::size_t i = 0; i < widths.size(); ++i) {
        auto* pane = new QLabel(this);
        pane->setFrameShape(QFrame::Panel);
        pane->setFrameShadow(QFrame::Sunken);
        addPermanentWidget(pane);
        panes_.push_back(pane);
    }
    applyWidths();
    refreshPane0();
}

void CColoredStatusBar::applyWidths()
{
    const platform::gui::DialogUnits units = platform::gui::DialogUnits::Of(font());
    for (std::size_t i = 0; i < panes_.size() && i < widths_.size(); ++i)
        panes_[i]->setFixedWidth(units.DesignX(widths_[i]));
}

void CColoredStatusBar::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::FontChange)
        applyWidths();
    QStatusBar::changeEvent(event);
}

void CColoredStatusBar::SetPaneText(int index, const QString& text)
{
    if (index < 0 || index >= PaneCount())
        return;
    if (index == 0 && ownerDrawn_)
        SetText(text);
    else
        panes_[static_cast<std::size_t>(index)]->setText(text);
}

QString CColoredStatusBar::PaneText(int index) const
{
    if (index < 0 || index >= PaneCount())
        return {};
    return panes_[static_cast<std::size_t>(index)]->text();
}

void CColoredStatusBar::SetOwnerDrawn(bool ownerDrawn)
{
    ownerDrawn_ = ownerDrawn;
    refreshPane0();
}

void CColoredStatusBar::SetText(const QString& text)
{
    text_ = text;
    refreshPane0();
}

void CColoredStatusBar::SetTextColour(const QColor& colour)
{
    colour_ = colour;
    refreshPane0();
}

void CColoredStatusBar::refreshPane0()
{
    if (panes_.empty())
        return;
    QLabel* pane = panes_.front();
    if (ownerDrawn_) {
        pane->setText(text_);
        pane->setAutoFillBackground(false);
        pane->setContentsMargins(2, 0, 0, 0);
        QPalette pal = pane->palette();
        pal.setColor(QPalette::WindowText, colour_);
        pane->setPalette(pal);
    } else {
        pane->setPalette(palette());
        pane->setContentsMargins(0, 0, 0, 0);
    }
}
