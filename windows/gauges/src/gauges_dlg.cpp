#include "windows/gauges_dlg.h"

#include <algorithm>
#include <cstring>

#include <QAction>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

#include "engine/CameraDataProcessor.h"
#include "platform/gui/display_pace.h"
#include "platform/gui/steady_label.h"

namespace gauges {

PoseAxes CEngineGaugeSource::RawAxes() const { return engine_.RawAxes(); }
PoseAxes CEngineGaugeSource::OutputAxes() const { return engine_.OutputAxes(); }
PoseAxes CEngineGaugeSource::PreCompensationAxes() const { return engine_.PreCompensationAxes(); }

namespace {
QColor ToColor(std::uint32_t rgb) { return QColor(static_cast<int>(rgb >> 16 & 0xFF), static_cast<int>(rgb >> 8 & 0xFF), static_cast<int>(rgb & 0xFF)); }
} // namespace

void RenderUnderlay(const GaugePicture& pic, QImage& underlay)
{
    const QSize size(std::max(pic.width, 1), std::max(pic.height, 1));
    if (underlay.size() != size || underlay.format() != QImage::Format_RGB32)
        underlay = QImage(size, QImage::Format_RGB32);
    underlay.fill(ToColor(pic.background));
    QPainter p(&underlay);
    p.setPen(QPen(Qt::black, 1));
    p.setBrush(ToColor(pic.background));
    p.drawRect(0, 0, pic.width - 1, pic.height - 1);
    p.setBrush(Qt::NoBrush);
    if (!pic.lines.empty()) {
        const VerticalLine& centre = pic.lines.front();
        p.fillRect(QRect(centre.x, 0, centre.width, pic.height), ToColor(centre.colour));
    }
    p.setPen(QPen(ToColor(pic.curveColour), 1));
    std::array<QPoint, 15> curve;
    for (std::size_t k = 0; k < curve.size(); ++k)
        curve[k] = QPoint(pic.curve[k].x, pic.curve[k].y);
    p.drawPolyline(curve.data(), static_cast<int>(curve.size()));
}

void RenderLines(const GaugePicture& pic, const QImage& underlay, QImage& image)
{
    if (image.size() != underlay.size() || image.format() != underlay.format())
        image = QImage(underlay.size(), underlay.format());
    const int w = image.width(), h = image.height();
    const auto rowBytes = static_cast<std::size_t>(w) * sizeof(QRgb);
    for (int y = 0; y < h; ++y)
        std::memcpy(image.scanLine(y), underlay.constScanLine(y), rowBytes);
    // Vertical pens are filled columns starting at the line's x, so the
    // pixels a line covers do not depend on a paint engine's pen rules.
    for (std::size_t i = 1; i < pic.lines.size(); ++i) {
        const VerticalLine& line = pic.lines[i];
        const int from = std::max(line.x, 0), to = std::min(line.x + line.width, w);
        if (from >= to)
            continue;
        const QRgb colour = 0xFF000000u | line.colour;
        for (int y = 0; y < h; ++y) {
            auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
            std::fill(row + from, row + to, colour);
        }
    }
}

QImage RenderGauge(const GaugePicture& pic)
{
    QImage underlay, image;
    RenderUnderlay(pic, underlay);
    RenderLines(pic, underlay, image);
    return image;
}

} // namespace gauges

namespace {
const char* const kNames[] = {"Yaw", "Pitch", "Roll", "X", "Y", "Z"};
const char* const kHints[] = {"(turn left/right)", "(look up/down)",   "(tilt left/right)",
                              "(move left/right)", "(move up/down)", "(move in/out)"};
} // namespace

CGaugesDlg::CGaugesDlg(gauges::IGaugeSource& source, gauges::CurveEditor editor, QWidget* parent)
    : CModelessDialog(kTemplateId, parent), source_(source), controller_(source, std::move(editor))
{
    SetSection("gauges");
    setWindowTitle(QStringLiteral("Gauges"));
    auto* grid = new QGridLayout;
    for (int i = 0; i < gauges::kGaugeCount; ++i) {
        auto* title = new QLabel(QString::fromLatin1(kNames[i]) + QLatin1Char(' ') + QString::fromLatin1(kHints[i]), this);
        auto* frame = new QFrame(this);
        frame->setObjectName(QString::number(kFrameIds[static_cast<std::size_t>(i)]));
        frame->setFixedSize(160, 80);
        // Mouse events go to the window, which finds the gauge itself.
        frame->setAttribute(Qt::WA_TransparentForMouseEvents);
        frames_[static_cast<std::size_t>(i)] = frame;
        grid->addWidget(title, (i / 3) * 2, i % 3);
        grid->addWidget(frame, (i / 3) * 2 + 1, i % 3);
    }
    auto* preview = new QLabel(QStringLiteral("Now previewing: "), this);
    name_ = new QLabel(this);
    name_->setObjectName(QString::number(kProfileNameId));
    // Profile names come and go without resizing the window.
    platform::gui::SteadyLabel(*name_);
    auto* row = new QHBoxLayout;
    row->addWidget(preview);
    row->addWidget(name_, 1);
    auto* top = new QVBoxLayout(this);
    top->addLayout(grid);
    top->addLayout(row);

    menu_ = new QMenu(this);
    QAction* edit = menu_->addAction(QStringLiteral("Edit"));
    menu_->setDefaultAction(edit);
    menu_->addSeparator();
    enable_ = menu_->addAction(QStringLiteral("Enable"));
    enable_->setCheckable(true);
    invert_ = menu_->addAction(QStringLiteral("Invert"));
    invert_->setCheckable(true);
    connect(edit, &QAction::triggered, this, [this] { OnCommand(gauges::kCmdEdit); });
    connect(enable_, &QAction::triggered, this, [this] { OnCommand(gauges::kCmdEnable); });
    connect(invert_, &QAction::triggered, this, [this] { OnCommand(gauges::kCmdInvert); });

    timer_ = new QTimer(this);
    timer_->setInterval(kTimerMs);
    connect(timer_, &QTimer::timeout, this, &CGaugesDlg::OnTimer);
}

CGaugesDlg::~CGaugesDlg() = default;

bool CGaugesDlg::OnInitDialog()
{
    CModelessDialog::OnInitDialog();
    timer_->setInterval(platform::gui::PacedInterval(kTimerMs, platform::gui::RefreshRate(*this)));
    timer_->start();
    return true;
}

QRect CGaugesDlg::GaugeRect(int gauge) const
{
    const QFrame* f = frames_[static_cast<std::size_t>(gauge)];
    return QRect(f->mapTo(this, QPoint(0, 0)), f->size());
}

void CGaugesDlg::UpdateRects()
{
    std::array<gauges::Rect, gauges::kGaugeCount> rects{};
    for (int i = 0; i < gauges::kGaugeCount; ++i) {
        const QRect r = GaugeRect(i);
        rects[static_cast<std::size_t>(i)] = {r.x(), r.y(), r.width(), r.height()};
    }
    controller_.SetRects(rects);
}

bool CGaugesDlg::DrawGauges(bool repaint)
{
    const CProfile* profile = source_.CurrentProfile();
    if (!profile)
        return false;
    const gauges::PoseAxes raw = source_.RawAxes();
    const gauges::PoseAxes out = source_.OutputAxes();
    const gauges::PoseAxes pre = source_.PreCompensationAxes();
    bool drawn = false;
    for (int i = 0; i < gauges::kGaugeCount; ++i) {
        const auto g = static_cast<std::size_t>(i);
        const QRect r = GaugeRect(i);
        const auto values = gauges::ValuesForGauge(i, raw, out, pre);
        const auto pic =
            gauges::LayoutGauge(r.width(), r.height(), profile->Axes[g], gauges::IsGaugeActive(*profile, i), values);
        if (!images_[g].isNull() && pic == shown_[g])
            continue;
        // The curve and the colours change with the profile, rarely; the
        // lines with the head, on most ticks.
        if (underlays_[g].isNull() || !gauges::SameUnderlay(pic, shown_[g]))
            gauges::RenderUnderlay(pic, underlays_[g]);
        gauges::RenderLines(pic, underlays_[g], images_[g]);
        shown_[g] = pic;
        drawn = true;
        if (repaint)
            update(r);
    }
    return drawn;
}

void CGaugesDlg::OnTimer()
{
    DrawGauges(true);
    if (const CProfile* profile = source_.CurrentProfile(); profile != nullptr &&
                                                            (!nameShown_ || profile->Name != shownName_)) {
        shownName_ = profile->Name;
        nameShown_ = true;
        name_->setText(QString::fromUtf16(shownName_.data(), static_cast<qsizetype>(shownName_.size())));
    }
}

void CGaugesDlg::paintEvent(QPaintEvent* event)
{
    CModelessDialog::paintEvent(event);
    if (images_[0].isNull())
        DrawGauges(false);
    QPainter p(this);
    for (int i = 0; i < gauges::kGaugeCount; ++i) {
        const QImage& image = images_[static_cast<std::size_t>(i)];
        const QRect r = GaugeRect(i);
        if (!image.isNull() && event->rect().intersects(r))
            p.drawImage(r.topLeft(), image);
    }
}

void CGaugesDlg::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::RightButton) {
        CModelessDialog::mouseReleaseEvent(event);
        return;
    }
    UpdateRects();
    const QPoint pt = event->position().toPoint();
    const int gauge = controller_.OnRightButtonUp(pt.x(), pt.y());
    if (gauge < 0) {
        CModelessDialog::mouseReleaseEvent(event);
        return;
    }
    enable_->setChecked(controller_.IsEnabled(gauge));
    invert_->setChecked(controller_.IsInverted(gauge));
    menu_->popup(mapToGlobal(pt));
}

void CGaugesDlg::mouseDoubleClickEvent(QMouseEvent* event)
{
    UpdateRects();
    const QPoint pt = event->position().toPoint();
    if (event->button() != Qt::LeftButton || !controller_.OnDoubleClick(pt.x(), pt.y()))
        CModelessDialog::mouseDoubleClickEvent(event);
}

void CGaugesDlg::OnCommand(int command)
{
    UpdateRects();
    controller_.OnCommand(command);
}

void CGaugesDlg::OnDestroy()
{
    CModelessDialog::OnDestroy();
    timer_->stop();
}
