#include "windows/tracking_dlg.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include <cstring>

#include "engine/CameraDataProcessor.h"
#include "platform/gui/display_pace.h"
#include "platform/gui/steady_label.h"
#include "profiles/Profile.h"
#include "windows/tracking_settings_dlg.h"

namespace camimage {

CEngineImageSource::CEngineImageSource(const CCameraDataProcessor& engine,
                                       std::function<const CProfile*()> currentProfile)
    : engine_(engine), profile_(std::move(currentProfile))
{
}

std::uint32_t CEngineImageSource::FrameCounter() const { return engine_.GetFrameCount(); }

bool CEngineImageSource::CopyHeldFrame(CFrameCopy& out)
{
    if (!engine_.CopyHeldFrame(scratch_))
        return false;
    out.CopyFrom(scratch_);
    return true;
}

int CEngineImageSource::HardwareRevision() const { return engine_.GetHardwareRevision(); }

int CEngineImageSource::MotionType() const
{
    const CProfile* p = profile_ ? profile_() : nullptr;
    return p ? p->MotionType : 1;
}

void ShowBitmap(const Orvane::BitMap& bitmap, QImage& image)
{
    const int w = bitmap.PixelWidth(), h = bitmap.PixelHeight();
    if (w <= 0 || h <= 0 || bitmap.GetBits() == nullptr) {
        image = QImage();
        return;
    }
    if (image.width() != w || image.height() != h || image.format() != QImage::Format_RGB32)
        image = QImage(w, h, QImage::Format_RGB32);
    const int bytes = bitmap.GetBytesPerPixel();
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        if (bytes == 4) {
            // Red, green, blue and a pad byte per pixel: a word each, its
            // red and blue swapped (a loop the compiler runs on vectors).
            const std::uint8_t* row = bitmap(0, y);
            for (int x = 0; x < w; ++x) {
                std::uint32_t p;
                std::memcpy(&p, row + static_cast<std::size_t>(x) * 4, 4);
                line[x] = 0xFF000000u | (p & 0x0000FF00u) | (p & 0xFFu) << 16 | (p >> 16 & 0xFFu);
            }
            continue;
        }
        if (bytes == 3) {
            // Red, green, blue per pixel.
            const std::uint8_t* p = bitmap(0, y);
            for (int x = 0; x < w; ++x, p += bytes)
                line[x] = qRgb(p[0], p[1], p[2]);
            continue;
        }
        for (int x = 0; x < w; ++x) {
            const std::uint32_t c = bitmap.GetPixel(x, y);
            line[x] = qRgb(static_cast<int>(c >> 16 & 0xFF), static_cast<int>(c >> 8 & 0xFF),
                           static_cast<int>(c & 0xFF));
        }
    }
}

} // namespace camimage

CTrackingDlg::CTrackingDlg(camimage::ITrackingImageSource& source, CAppSettings& settings,
                           ITrackingSettingsHost& host, QWidget* parent)
    : CModelessDialog(kTemplateId, parent), source_(source), settings_live_(settings), host_(host)
{
    SetSection("tracking");
    setWindowTitle(QStringLiteral("Tracking"));
    frame_ = new QFrame(this);
    frame_->setObjectName(QStringLiteral("1076"));
    settings_ = new QPushButton(QStringLiteral("&Settings..."), this);
    settings_->setObjectName(QStringLiteral("1035"));
    settings_->setAutoDefault(false);
    dotTitle_ = new QLabel(QStringLiteral("Current dot (pixels):"), this);
    dotTitle_->setObjectName(QStringLiteral("1091"));
    dotValue_ = new QLabel(this);
    dotValue_->setObjectName(QStringLiteral("1090"));
    // A dot's area comes and goes without resizing the window.
    platform::gui::SteadyLabel(*dotValue_, QStringLiteral("000000"));
    dotTitle_->setVisible(false);
    dotValue_->setVisible(false);
    auto* row = new QHBoxLayout;
    row->addWidget(dotTitle_);
    row->addWidget(dotValue_);
    row->addStretch(1);
    row->addWidget(settings_);
    auto* top = new QVBoxLayout(this);
    top->addWidget(frame_, 1);
    top->addLayout(row);
    connect(settings_, &QPushButton::clicked, this, &CTrackingDlg::OnSettings);
    timer_ = new QTimer(this);
    timer_->setInterval(kTimerMs);
    connect(timer_, &QTimer::timeout, this, &CTrackingDlg::OnTimer);
}

CTrackingDlg::~CTrackingDlg() = default;

bool CTrackingDlg::OnInitDialog()
{
    image_.Init(source_.HardwareRevision());
    const auto size = image_.Chosen();
    frame_->setMinimumSize(size.PixelWidth(), size.PixelHeight());
    CModelessDialog::OnInitDialog();
    timer_->setInterval(platform::gui::PacedInterval(kTimerMs, platform::gui::RefreshRate(*this)));
    timer_->start();
    return true;
}

bool CTrackingDlg::OnMessage(platform::UINT message, platform::WPARAM wParam)
{
    if (message != kEnableSettingsMessage)
        return false;
    settings_->setEnabled(wParam != 0);
    return true;
}

int CTrackingDlg::ScreenDepth() const
{
    if (depth_)
        return depth_();
    const QScreen* s = screen();
    return s ? s->depth() : 32;
}

QRect CTrackingDlg::PictureRect() const { return QRect(frame_->mapTo(this, QPoint(0, 0)), frame_->size()); }

void CTrackingDlg::OnTimer()
{
    if (!image_.Tick(source_, ScreenDepth()) || !image_.Changed())
        return;
    camimage::ShowBitmap(image_.Chosen(), picture_);
    if (image_.TakeEraseRequest()) {
        ++erases_;
        frame_->setMinimumSize(picture_.size());
        update();
    } else {
        update(PictureRect());
    }
    if (!image_.LabelChanged())
        return;
    const camimage::DotLabel& label = image_.Label();
    const bool shown = label.visible && label.shown >= 1;
    if (shown)
        dotValue_->setText(QString::number(label.shown));
    dotTitle_->setVisible(shown);
    dotValue_->setVisible(shown);
}

void CTrackingDlg::paintEvent(QPaintEvent* event)
{
    CModelessDialog::paintEvent(event);
    if (picture_.isNull())
        return;
    QPainter p(this);
    p.drawImage(PictureRect().topLeft(), picture_);
}

void CTrackingDlg::OnSettings()
{
    const CTrackingSettingsBackup backup(settings_live_);
    bool ok = false;
    if (runner_) {
        ok = runner_(settings_live_, host_);
    } else {
        CTrackingSettingsDlg dlg(settings_live_, host_, {}, this);
        open_ = &dlg;
        SetOwnedWindow(&dlg);
        ok = dlg.exec() == QDialog::Accepted;
        open_ = nullptr;
    }
    if (!ok)
        backup.Restore(settings_live_, host_);
}

void CTrackingDlg::OnDestroy()
{
    CModelessDialog::OnDestroy();
    timer_->stop();
}
