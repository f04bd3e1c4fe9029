#include "windows/curve_editor_dlg.h"

#include "profiles/LanguageText.h"
#include "profiles/curves.h"

#include <array>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFrame>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/gui/dialog_units.h"

namespace {

// The copy targets in list order: the groups (texts 2015, 2013, 2014), then
// the six axes, which are also the axis list's rows.
struct TargetRow {
    unsigned id; // 0: axis `data`
    std::u16string_view text;
    int data;
};
constexpr std::array<TargetRow, 9> kTargets{{{2015, u"All", kCopyAll},
                                             {2013, u"All rotation", kCopyAllRotation},
                                             {2014, u"All translation", kCopyAllTranslation},
                                             {0, {}, 0},
                                             {0, {}, 1},
                                             {0, {}, 2},
                                             {0, {}, 3},
                                             {0, {}, 4},
                                             {0, {}, 5}}};

QString TargetText(const TargetRow& row)
{
    return QString::fromStdU16String(row.id != 0 ? InterfaceText(row.id, row.text) : InterfaceAxisName(row.data));
}

bool IsArrow(int key)
{
    return key == Qt::Key_Up || key == Qt::Key_Down || key == Qt::Key_Left || key == Qt::Key_Right;
}

} // namespace

void CCurveUpDown::stepBy(int steps)
{
    if (onStep) onStep(steps);
    QSpinBox::stepBy(steps);
}

CCurveEditorDlg::CCurveEditorDlg(QWidget* parent) : CDialogBase(kTemplateId, parent)
{
    setWindowTitle(QStringLiteral("Curve Editor"));
    auto* grid = new QGridLayout;

    axisList_ = new QComboBox(this);
    typeList_ = new QComboBox(this);
    grid->addWidget(new QLabel(QStringLiteral("Axis:"), this), 0, 0);
    grid->addWidget(axisList_, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("Acceleration:"), this), 0, 2);
    grid->addWidget(typeList_, 0, 3);

    curveFrame_ = new QFrame(this);
    curveFrame_->setFixedSize(CurveSize());
    grid->addWidget(curveFrame_, 1, 0, 1, 4, Qt::AlignCenter);

    copyList_ = new QComboBox(this);
    copyButton_ = new QPushButton(QStringLiteral("&Copy"), this);
    grid->addWidget(new QLabel(QStringLiteral("Copy curve to axis:"), this), 2, 0);
    grid->addWidget(copyList_, 2, 1);
    grid->addWidget(copyButton_, 2, 2);

    shift_ = new CCurveUpDown(this);
    position_ = new CCurveUpDown(this);
    value_ = new CCurveUpDown(this);
    grid->addWidget(new QLabel(QStringLiteral("Shift entire curve:"), this), 3, 0);
    grid->addWidget(shift_, 3, 1);
    grid->addWidget(new QLabel(QStringLiteral("Position:"), this), 4, 0);
    grid->addWidget(position_, 4, 1);
    grid->addWidget(new QLabel(QStringLiteral("Value:"), this), 4, 2);
    grid->addWidget(value_, 4, 3);

    mirror_ = new QCheckBox(QStringLiteral("&Mirror values"), this);
    mirror_->setChecked(true);
    grid->addWidget(mirror_, 5, 0, 1, 2);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* top = new QVBoxLayout(this);
    top->addLayout(grid);
    top->addWidget(buttons);
}

CCurveEditorDlg::~CCurveEditorDlg()
{
    if (filtering_) qApp->removeEventFilter(this);
}

int CCurveEditorDlg::DoModal()
{
    OnInitDialog();
    return exec();
}

void CCurveEditorDlg::OnInitDialog()
{
    if (profile_ == nullptr || logic_) return;

    position_->setRange(-50, 50);
    value_->setRange(kCurveSlopeMin, kCurveSlopeMax);
    shift_->setRange(-10000, 10000);

    for (const auto& row : kTargets) {
        copyList_->addItem(TargetText(row), row.data);
        if (row.data < kCopyAll) axisList_->addItem(TargetText(row), row.data);
    }
    for (int t = 0; t <= kCurveCustom; ++t)
        typeList_->addItem(QString::fromStdU16String(CurveTypeName(t)), t);

    curveWnd_ = new CCurveWnd(this);
    curveWnd_->SetLogicalSize(QSize(kCurveEditorWidth, kCurveEditorHeight));
    curveWnd_->Create(QRect(curveFrame_->pos(), curveFrame_->size()), kCurveWndId, false);
    QWidget::setTabOrder(curveFrame_, curveWnd_);
    curveWnd_->raise();

    logic_ = std::make_unique<CCurveEditorLogic>(*profile_, axis_, curveWnd_->State());
    logic_->mirror = mirror_->isChecked() ? 1 : 0;
    logic_->Init();
    axisList_->setCurrentIndex(logic_->AxisIndex());
    copyList_->setCurrentIndex(0);

    connect(mirror_, &QCheckBox::toggled, this, [this](bool on) { logic_->mirror = on ? 1 : 0; });
    connect(axisList_, &QComboBox::currentIndexChanged, this, [this](int i) {
        logic_->OnAxisChanged(axisList_->itemData(i).toInt());
        Sync();
    });
    connect(typeList_, &QComboBox::currentIndexChanged, this, [this](int i) {
        logic_->OnCurveTypeChanged(typeList_->itemData(i).toInt());
        Sync();
        Changed();
    });
    connect(copyButton_, &QPushButton::clicked, this,
            [this] {
                logic_->Copy(copyList_->currentData().toInt());
                Changed();
            });
    value_->onStep = [this](int d) {
        logic_->OnValueStep(d);
        Sync();
        Changed();
    };
    shift_->onStep = [this](int d) {
        logic_->OnShiftStep(d);
        Sync();
        Changed();
    };
    position_->onStep = [this](int d) {
        logic_->OnPositionStep(d);
        Sync();
    };

    qApp->installEventFilter(this);
    filtering_ = true;
    Sync();
}

void CCurveEditorDlg::Sync()
{
    if (!logic_) return;
    const QSignalBlocker b1(typeList_);
    const QSignalBlocker b2(position_);
    const QSignalBlocker b3(value_);
    typeList_->setCurrentIndex(logic_->curveTypeIndex);
    position_->setValue(logic_->position);
    value_->setValue(logic_->value);
    if (curveWnd_) curveWnd_->update();
}

void CCurveEditorDlg::Changed()
{
    if (onChange_) onChange_();
}

QSize CCurveEditorDlg::CurveSize() const
{
    // The curve's plane is 420 x 81 points (a point a slope unit high), drawn
    // with two pixel rows for each slope unit at the classic dialog font, so
    // that neighbouring knots and small changes of a slope show apart; grown
    // with this dialog's font.
    const platform::gui::DialogUnits units = platform::gui::DialogUnits::Of(*this);
    return {units.DesignX(kCurveEditorWidth), units.DesignY(kCurvePlotRowsPerSlope * kCurveEditorHeight)};
}

void CCurveEditorDlg::PlaceCurveWnd()
{
    if (curveWnd_) curveWnd_->setGeometry(QRect(curveFrame_->pos(), curveFrame_->size()));
}

void CCurveEditorDlg::changeEvent(QEvent* e)
{
    if (e->type() == QEvent::FontChange && curveFrame_ != nullptr) {
        curveFrame_->setFixedSize(CurveSize());
        PlaceCurveWnd();
    }
    CDialogBase::changeEvent(e);
}

void CCurveEditorDlg::resizeEvent(QResizeEvent* e)
{
    CDialogBase::resizeEvent(e);
    PlaceCurveWnd();
}

void CCurveEditorDlg::showEvent(QShowEvent* e)
{
    CDialogBase::showEvent(e);
    PlaceCurveWnd();
}

bool CCurveEditorDlg::event(QEvent* e)
{
    if (e->type() == CCurveKnotMovedEvent::kType) {
        if (logic_) {
            logic_->OnKnotMoved();
            Sync();
            Changed();
        }
        return true;
    }
    return CDialogBase::event(e);
}

bool CCurveEditorDlg::eventFilter(QObject* watched, QEvent* e)
{
    auto* w = qobject_cast<QWidget*>(watched);
    if (!logic_ || !curveWnd_ || w == nullptr || (w != this && !isAncestorOf(w)))
        return CDialogBase::eventFilter(watched, e);

    switch (e->type()) {
    case QEvent::KeyPress: {
        const int key = static_cast<QKeyEvent*>(e)->key();
        // Arrow keys are the curve window's while it has the focus.
        if (IsArrow(key) && curveWnd_->hasFocus()) {
            curveWnd_->HandleKey(key);
            if (curveWnd_->GetSelected() >= 0) {
                if (key == Qt::Key_Up || key == Qt::Key_Down) {
                    logic_->OnArrowUpDown();
                    Changed();
                } else
                    logic_->OnArrowLeftRight();
            }
            Sync();
            return true;
        }
        break;
    }
    case QEvent::MouseButtonPress: {
        auto* me = static_cast<QMouseEvent*>(e);
        if (me->button() == Qt::LeftButton) {
            const QPoint p = curveWnd_->mapFromGlobal(me->globalPosition().toPoint());
            logic_->OnLButtonDown(curveWnd_->rect().contains(p));
        }
        break;
    }
    case QEvent::MouseButtonRelease:
        if (static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton && logic_->mouseDownInCurve != 0) {
            logic_->OnLButtonUp();
            Sync();
        }
        break;
    default:
        break;
    }
    return CDialogBase::eventFilter(watched, e);
}
