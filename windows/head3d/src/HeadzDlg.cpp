#include "windows/head3d/HeadzDlg.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTimer>

#include <algorithm>
#include <cstring>

#include "platform/gui/display_pace.h"
#include "platform/gui/steady_label.h"
#include "platform/program_folders.h"
#include "platform/utf.h"
#include "profiles/LanguageText.h"

namespace head3d {

void CHeadPane::ShowFrame(const platform::gfx::Image& frame)
{
    if (frame.rgba.empty()) {
        Forget();
        return;
    }
    if (picture_.width() != frame.width || picture_.height() != frame.height)
        picture_ = QImage(frame.width, frame.height, QImage::Format_RGB32);
    // Red, green, blue, alpha bytes: a word each, red and blue swapped (a
    // loop the compiler runs on vectors).
    const std::uint8_t* in = frame.rgba.data();
    for (int y = 0; y < frame.height; ++y, in += static_cast<std::size_t>(frame.width) * 4) {
        auto* out = reinterpret_cast<QRgb*>(picture_.scanLine(y));
        for (int x = 0; x < frame.width; ++x) {
            std::uint32_t p;
            std::memcpy(&p, in + static_cast<std::size_t>(x) * 4, 4);
            out[x] = 0xFF000000u | (p & 0x0000FF00u) | (p & 0xFFu) << 16 | (p >> 16 & 0xFFu);
        }
    }
    update();
}

void CHeadPane::Forget()
{
    if (picture_.isNull())
        return;
    picture_ = QImage();
    update();
}

void CHeadPane::paintEvent(QPaintEvent* event)
{
    if (picture_.isNull()) {
        QLabel::paintEvent(event); // the empty frame
        return;
    }
    QPainter p(this);
    const QRect inside = contentsRect();
    p.drawImage(inside.topLeft(), picture_, QRect(QPoint(0, 0), inside.size()));
    drawFrame(&p);
}

} // namespace head3d

namespace {

// The view list's rows: 0 the mirror (text 2200), then the six axes' demos.
constexpr int kViewRowCount = 7;
std::u16string ViewRowText(int row)
{
    return row == 0 ? InterfaceText(2200, u"Mirror") : InterfaceAxisName(row - 1);
}

QString FromU16(const std::u16string& text)
{
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

CHeadzDlg::CHeadzDlg(head3d::IHeadSource& source, QWidget* parent) : CHeadzDlg(source, Options{}, parent) {}

CHeadzDlg::CHeadzDlg(head3d::IHeadSource& source, Options options, QWidget* parent)
    : CModelessDialog(kTemplateId, parent), source_(source), options_(std::move(options))
{
    SetSection("heads");
    setWindowTitle(QStringLiteral("3D Head"));
}

CHeadzDlg::~CHeadzDlg()
{
    // Views hold pointers into the scenes' mesh lists: drop them first.
    ReleaseViews();
    views_ = {};
    scenes_ = {};
}

bool CHeadzDlg::OnInitDialog()
{
    auto* grid = new QGridLayout(this);
    auto* yours = new QLabel(QStringLiteral("Your Head"), this);
    auto* game = new QLabel(QStringLiteral("In-game Head"), this);
    grid->addWidget(yours, 0, 0);
    grid->addWidget(game, 0, 1);
    const std::array<int, 2> ids{kRealHeadId, kGameHeadId};
    const std::array<const char*, 2> names{"Real head", "Game head"};
    for (std::size_t i = 0; i < panes_.size(); ++i) {
        panes_[i] = new head3d::CHeadPane(this);
        panes_[i]->setObjectName(QString::number(ids[i]));
        panes_[i]->setAccessibleName(QString::fromLatin1(names[i]));
        panes_[i]->setFixedSize(kPaneSize, kPaneSize);
        panes_[i]->setFrameShape(QFrame::Box);
        grid->addWidget(panes_[i], 1, static_cast<int>(i));
    }
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(QStringLiteral("View:"), this));
    viewList_ = new QComboBox(this);
    viewList_->setObjectName(QString::number(kViewListId));
    for (int r = 0; r < kViewRowCount; ++r)
        viewList_->addItem(FromU16(ViewRowText(r)), r);
    viewList_->setCurrentIndex(0);
    row->addWidget(viewList_);
    row->addWidget(new QLabel(QStringLiteral("Now previewing: "), this));
    preview_ = new QLabel(this);
    preview_->setObjectName(QString::number(kPreviewId));
    // Names and the hint come and go without resizing the window: room for
    // a name of some twenty letters, and for every view's name.
    QString room(20, QLatin1Char('x'));
    for (int r = 0; r < kViewRowCount; ++r)
        if (fontMetrics().horizontalAdvance(FromU16(ViewRowText(r))) > fontMetrics().horizontalAdvance(room))
            room = FromU16(ViewRowText(r));
    platform::gui::SteadyLabel(*preview_, room);
    row->addWidget(preview_, 1);
    grid->addLayout(row, 2, 0, 1, 2);
    hint_ = new QLabel(this);
    hint_->setObjectName(QString::number(kCentreHintId));
    platform::gui::SteadyLabel(*hint_, FromU16(platform::formatText(InterfaceText(3105, u"Press %s to center."),
                                                                    {u"Ctrl+Shift+F12"})));
    grid->addWidget(hint_, 3, 0, 1, 2);

    for (std::size_t i = 0; i < scenes_.size(); ++i)
        scenes_[i] = std::make_unique<CScene>(CScene::Options{kPaneSize, kPaneSize, {}, options_.withoutDevice});
    connect(viewList_, &QComboBox::currentIndexChanged, this, [this](int) { OnSelChangeView(); });
    OnSelChangeView();
    // The placement once the controls are there, so that the window is
    // clamped onto the screen at its real size.
    CModelessDialog::OnInitDialog();

    timer_ = new QTimer(this);
    timer_->setInterval(platform::gui::PacedInterval(kTimerMs, platform::gui::RefreshRate(*this)));
    connect(timer_, &QTimer::timeout, this, &CHeadzDlg::OnTimer);
    timer_->start();
    return true;
}

void CHeadzDlg::ReleaseViews()
{
    for (std::size_t i = 0; i < scenes_.size(); ++i) {
        if (!scenes_[i])
            continue;
        if (views_[i])
            views_[i]->ReleaseMesh(*scenes_[i]);
        scenes_[i]->ReleaseObjects();
    }
}

void CHeadzDlg::CreateViews(int row)
{
    std::array<std::unique_ptr<head3d::CHeadzView>, 2> created;
    for (int pane = 0; pane < 2; ++pane) {
        auto& view = created[static_cast<std::size_t>(pane)];
        if (row == head3d::kMirror)
            view = std::make_unique<head3d::CMirrorView>(row, pane);
        else if (row >= head3d::kDemoYaw && row <= head3d::kDemoZ)
            view = std::make_unique<head3d::CAutoView>(row, pane);
        else
            return;
    }
    std::filesystem::path models = options_.modelsFolder;
    if (models.empty() && platform::programFolders())
        models = platform::resolve("models"); // the program's shipped models
    if (models.empty())
        models = std::filesystem::path(QCoreApplication::applicationDirPath().toStdString()) / "models";
    for (std::size_t i = 0; i < created.size(); ++i)
        if (scenes_[i])
            created[i]->LoadMesh(*scenes_[i], models);
    views_ = std::move(created);
}

void CHeadzDlg::OnSelChangeView()
{
    if (viewList_ == nullptr)
        return;
    const int index = std::max(viewList_->currentIndex(), 0);
    const int row = viewList_->itemData(index).toInt();
    ReleaseViews();
    CreateViews(row);
    rendered_ = {};
    preview_->setText(viewList_->itemText(index));
    ShowFrames();
}

void CHeadzDlg::ShowFrames()
{
    for (std::size_t i = 0; i < scenes_.size(); ++i)
        if (scenes_[i] && panes_[i] != nullptr)
            panes_[i]->ShowFrame(scenes_[i]->Frame());
}

void CHeadzDlg::OnTimer()
{
    const head3d::HeadPose pose = source_.Pose();
    for (std::size_t i = 0; i < scenes_.size(); ++i) {
        if (!scenes_[i])
            continue;
        if (views_[i])
            views_[i]->Update(*scenes_[i], pose);
        const std::array<float, 6> placed = views_[i] ? views_[i]->LastValues() : std::array<float, 6>{};
        if (rendered_[i] == placed)
            continue; // the frame shown is this pose's already
        scenes_[i]->Render();
        rendered_[i] = placed;
        if (panes_[i] != nullptr)
            panes_[i]->ShowFrame(scenes_[i]->Frame());
    }

    // The hint follows the centre key as the status bar does: a key changed
    // in the profile in use shows at the next tick, as another profile does.
    const CProfile* profile = source_.CurrentProfile();
    const CKeyInfo* centre = profile != nullptr ? &profile->HotKeys.KeyAt(CHotKeys::Center) : nullptr;
    const bool keyChanged = centre != nullptr && (centre->Code != lastCentreCode_ || centre->Device != lastCentreDevice_);
    if (profile != lastProfile_ || keyChanged) {
        if (profile != nullptr) {
            if (profile != lastProfile_ && viewList_ != nullptr && viewList_->currentIndex() == 0)
                preview_->setText(FromU16(profile->Name));
            hint_->setText(FromU16(platform::formatText(InterfaceText(3105, u"Press %s to center."),
                                                        {centre->GetKeyText(centre->Code)})));
            lastCentreCode_ = centre->Code;
            lastCentreDevice_ = centre->Device;
        }
        lastProfile_ = profile;
    }
}

void CHeadzDlg::OnDestroy()
{
    CModelessDialog::OnDestroy();
    if (timer_ != nullptr)
        timer_->stop();
    ReleaseViews();
    views_ = {};
    scenes_ = {};
}
