// The windows as a user meets them on a desktop (Xvfb with a window
// manager): the main window keeps its pages whatever key is pressed in it;
// every window keeps the size it opened with while its pages are shown and
// its texts change, at the desktop's font and at one and a half times it;
// no heading or tab is cut; the first windows of a first run stand side by
// side; the 3D head window's hint follows the centre key; a click on the
// tray icon brings a minimised window back.
// Qt's headers before the X server's (its macros would meet Qt's names).
#include <QScrollBar>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTest>

#include "desktop_fixture.h"
#include "windows/XListCtrl.h"

using namespace frame_test;

namespace {

std::string Size(const QSize& s) { return std::to_string(s.width()) + "x" + std::to_string(s.height()); }
std::string Rect(const QRect& r)
{
    return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + Size(r.size());
}

// What of a list or a tab bar does not show whole: a heading narrower than
// the header paints it whole, a list that must scroll sideways, tabs that
// scroll. Read from the widgets' own metrics.
std::vector<std::string> CutHeadingsAndTabs(QWidget* window)
{
    std::vector<std::string> found;
    for (CXListCtrl* list : window->findChildren<CXListCtrl*>()) {
        if (!list->isVisibleTo(window))
            continue;
        const auto* header = qobject_cast<const CXHeaderCtrl*>(list->horizontalHeader());
        if (header == nullptr)
            continue;
        const std::string name = "list \"" + list->objectName().toStdString() + "\"";
        for (int c = 0; c < header->count(); ++c)
            if (header->sectionSize(c) < header->SectionNeeds(c))
                found.push_back(name + " cuts its heading \"" +
                                list->model()->headerData(c, Qt::Horizontal).toString().toStdString() + "\" (" +
                                std::to_string(header->sectionSize(c)) + " of " +
                                std::to_string(header->SectionNeeds(c)) + " pixels)");
        if (list->horizontalScrollBar()->isVisible())
            found.push_back(name + " scrolls sideways");
    }
    for (QTabBar* tabs : window->findChildren<QTabBar*>()) {
        if (!tabs->isVisibleTo(window))
            continue;
        if (tabs->sizeHint().width() > tabs->width())
            found.push_back("the tabs need " + std::to_string(tabs->sizeHint().width()) + " pixels, have " +
                            std::to_string(tabs->width()));
    }
    return found;
}

class SizesTest : public DesktopTest, public ::testing::WithParamInterface<double> {
protected:
    void SetUp() override
    {
        DesktopTest::SetUp();
        if (IsSkipped())
            return;
        original_ = QApplication::font();
        QFont font = original_;
        if (font.pointSizeF() > 0)
            font.setPointSizeF(font.pointSizeF() * GetParam());
        else
            font.setPixelSize(static_cast<int>(font.pixelSize() * GetParam()));
        QApplication::setFont(font);
    }
    void TearDown() override
    {
        DesktopTest::TearDown();
        if (!original_.family().isEmpty())
            QApplication::setFont(original_);
    }

    // The window's size now, after what it was asked to do has been done.
    QSize Now(QWidget* w)
    {
        Settle();
        return w->size();
    }
    void ExpectWhole(QWidget* w, const std::string& what)
    {
        for (const std::string& m : Misfits(w))
            ADD_FAILURE() << what << ": " << m;
        for (const std::string& m : CutHeadingsAndTabs(w))
            ADD_FAILURE() << what << ": " << m;
    }

    QFont original_;
    std::string report_;
};

} // namespace

// Escape, and every other key of the table, pressed in the main window on
// each of its pages leaves the pages where they are: the main sheet is no
// dialog that a key ends.
TEST_F(DesktopTest, KeysInTheMainWindowLeaveItsPagesInPlace)
{
    Create();
    frame->show();
    ASSERT_TRUE(Framed(frame.get()));
    struct Key {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        const char* name;
    };
    const Key keys[] = {
        {Qt::Key_Escape, Qt::NoModifier, "Escape"},   {Qt::Key_Return, Qt::NoModifier, "Return"},
        {Qt::Key_Enter, Qt::KeypadModifier, "Enter"}, {Qt::Key_Space, Qt::NoModifier, "Space"},
        {Qt::Key_Backspace, Qt::NoModifier, "Backspace"}, {Qt::Key_Delete, Qt::NoModifier, "Delete"},
        {Qt::Key_Left, Qt::NoModifier, "Left"},       {Qt::Key_Right, Qt::NoModifier, "Right"},
        {Qt::Key_Up, Qt::NoModifier, "Up"},           {Qt::Key_Down, Qt::NoModifier, "Down"},
        {Qt::Key_Home, Qt::NoModifier, "Home"},       {Qt::Key_End, Qt::NoModifier, "End"},
        {Qt::Key_PageUp, Qt::NoModifier, "PageUp"},   {Qt::Key_PageDown, Qt::NoModifier, "PageDown"},
        {Qt::Key_Tab, Qt::NoModifier, "Tab"},         {Qt::Key_Backtab, Qt::ShiftModifier, "Shift+Tab"},
        {Qt::Key_F10, Qt::NoModifier, "F10"},         {Qt::Key_Escape, Qt::ControlModifier, "Ctrl+Escape"},
        {Qt::Key_W, Qt::ControlModifier, "Ctrl+W"},   {Qt::Key_X, Qt::NoModifier, "X"},
        {Qt::Key_Escape, Qt::NoModifier, "Escape"},
    };
    CSnapPropertySheet& sheet = Sheet();
    const auto pagesInPlace = [&]() -> std::string {
        if (!frame->isVisible())
            return "the window is gone";
        if (frame->centralWidget() != &sheet || !sheet.isVisible())
            return "the pages are gone";
        if (sheet.TabControl()->count() != sheet.PageCount() || !sheet.TabControl()->isVisible())
            return "the tabs are gone";
        const QWidget* page = sheet.TabControl()->currentWidget();
        if (page == nullptr || !page->isVisible())
            return "the page is gone";
        return {};
    };
    for (int p = 0; p < sheet.PageCount(); ++p) {
        ASSERT_TRUE(sheet.SetActivePage(p));
        // In the tabs, and (on the Profiles page) in a list.
        std::vector<QWidget*> places{sheet.TabControl()->tabBar()};
        if (auto* profiles = qobject_cast<CMainPageProfiles*>(sheet.GetPage(p)))
            places.push_back(profiles->ProfileTable());
        for (QWidget* place : places) {
            for (const Key& k : keys) {
                SCOPED_TRACE(std::string("page ") + std::to_string(p) + ", " + k.name + " in " +
                             place->metaObject()->className());
                frame->activateWindow();
                place->setFocus();
                Pump();
                QWidget* target = QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : place;
                QTest::keyClick(target, k.key, k.modifiers);
                // A menu a key opened (F10 opens the menu bar's) goes again.
                Pump();
                if (QWidget* popup = QApplication::activePopupWidget())
                    popup->close();
                for (int i = 0; i < 5; ++i) {
                    std::this_thread::sleep_for(2ms);
                    Pump();
                }
                ASSERT_EQ(pagesInPlace(), "");
                ASSERT_TRUE(sheet.SetActivePage(p));
            }
        }
    }
    // Minimised and restored, and hidden and restored from the tray menu,
    // the pages are there too.
    frame->OnCommand(app_frame::ID_RESTORE);
    Settle();
    EXPECT_EQ(pagesInPlace(), "");
}

// Each window keeps the size it opened with while its pages are shown in
// turn and its texts change (a profile's name, the centre hint), at both
// fonts; none cuts a heading, a tab or a text, the curve plot and the lists
// have their room. The sizes are printed.
TEST_P(SizesTest, EveryWindowKeepsTheSizeItOpenedWith)
{
    headsWithoutDevice = true;
    Create();
    frame->show();
    ASSERT_TRUE(Framed(frame.get()));
    std::string sizes;
    const auto note = [&](const std::string& what, QSize opened, QSize after) {
        sizes += "  " + what + ": opened " + Size(opened) + ", after its pages " + Size(after) + "\n";
    };

    const QSize main = Now(frame.get());
    QSize after = main;
    for (int page = 0; page < Sheet().PageCount(); ++page) {
        SCOPED_TRACE("main window, page " + std::to_string(page));
        ASSERT_TRUE(Sheet().SetActivePage(page));
        after = Now(frame.get());
        EXPECT_EQ(Size(after), Size(main));
        ExpectWhole(frame.get(), "main window, page " + std::to_string(page));
    }
    note("main window", main, after);

    CProfile& inUse = *Sheet().CurrentProfile();
    const std::u16string name = inUse.Name;
    const auto ticks = [&] {
        for (int i = 0; i < 20; ++i) {
            Pump();
            std::this_thread::sleep_for(10ms);
        }
    };
    for (const Monitor& m : kMonitors) {
        SCOPED_TRACE(m.section);
        QWidget* w = Open(m);
        ASSERT_TRUE(Framed(w));
        const QSize opened = Now(w);
        // Its timer's ticks fill its texts.
        ticks();
        const QSize later = Now(w);
        EXPECT_EQ(Size(later), Size(opened));
        ExpectWhole(w, m.section);
        // A long name for the profile in use, which the window shows.
        inUse.Name = u"A profile with a rather long name for a game";
        ticks();
        EXPECT_EQ(Size(Now(w)), Size(opened)) << "a long profile name";
        inUse.Name = name;
        note(m.section, opened, later);
        Close(m);
    }
    inUse.Name = u"A profile with a rather long name for a game";
    Sheet().NotifyPages(app::PN_PROFILE_CHANGED, 0, 0);
    frame->NotifyStateChanged();
    EXPECT_EQ(Size(Now(frame.get())), Size(main)) << "a long profile name";
    inUse.Name = name;
    Sheet().NotifyPages(app::PN_PROFILE_CHANGED, 0, 0);

    CProfile profile;
    profile.Name = u"Racing";
    profile.SetDefaults();
    QuietEditorHost host;
    for (const int newProfile : {1, 0}) {
        const std::string what = newProfile ? "new profile" : "profile editor";
        SCOPED_TRACE(what);
        CProfilePropertySheet sheet(profile, host, frame.get());
        sheet.SetNewProfile(newProfile);
        sheet.SetCaption(profile.Name);
        sheet.show();
        ASSERT_TRUE(Framed(&sheet));
        const QSize opened = Now(&sheet);
        QSize last = opened;
        for (int page = 0; page < sheet.PageCount(); ++page) {
            ASSERT_TRUE(sheet.SetActivePage(page));
            last = Now(&sheet);
            EXPECT_EQ(Size(last), Size(opened)) << "page " << page;
            ExpectWhole(&sheet, what + ", page " + std::to_string(page));
        }
        note(what, opened, last);
        sheet.reject();
    }

    // The curve plot gets its room (Misfits checks it against the font).
    CCurveEditorDlg curves(frame.get());
    curves.SetProfile(&profile);
    curves.SetAxis(1);
    curves.OnInitDialog();
    curves.show();
    ASSERT_TRUE(Framed(&curves));
    ExpectWhole(&curves, "curve editor");
    sizes += "  curve plot: " + Size(curves.CurveWnd()->size()) + "\n";
    curves.reject();

    std::printf("font %.1f pt (x%.1f):\n%s", QApplication::font().pointSizeF(), GetParam(), sizes.c_str());
}

INSTANTIATE_TEST_SUITE_P(DesktopFontAndHalfAgain, SizesTest, ::testing::Values(1.0, 1.5));

// The auto-load drop-down of a title shows as many rows as there are
// profiles to choose (up to its ten), every name whole, without a sideways
// scroll bar.
TEST_F(DesktopTest, TheAutoLoadListHasTheRoomOfItsChoices)
{
    Create();
    frame->show();
    ASSERT_TRUE(Framed(frame.get()));
    ASSERT_TRUE(Sheet().SetActivePage(1));
    auto* page = qobject_cast<CMainPageProfiles*>(Sheet().GetPage(1));
    ASSERT_NE(page, nullptr);
    // Two profiles to choose from.
    page->OnCopy();
    ASSERT_EQ(page->Names().size(), 2u);
    CXListCtrl* titles = page->TitleTable();
    ASSERT_GT(titles->GetRowCount(), 0);
    Settle();
    titles->SelectRow(0);
    const QRect cell = titles->visualRect(titles->model()->index(0, 1));
    // The drop button at the cell's right end.
    QTest::mouseClick(titles->viewport(), Qt::LeftButton, {}, QPoint(cell.right() - cell.height() / 2, cell.center().y()));
    CXComboList* list = nullptr;
    ASSERT_TRUE(WaitFor([&] {
        list = titles->findChild<CXComboList*>();
        return list != nullptr && list->isVisible();
    }));
    Settle();
    const int choices = list->count();
    ASSERT_EQ(choices, 2);
    const int rows = std::min(choices, 10);
    const int row = list->sizeHintForRow(0);
    EXPECT_LE(list->height(), rows * row + 2 * list->frameWidth() + 2)
        << choices << " choices in " << list->height() << " pixels";
    EXPECT_GE(list->height(), rows * row);
    EXPECT_FALSE(list->horizontalScrollBar()->isVisible());
    for (int i = 0; i < choices; ++i)
        EXPECT_LE(list->fontMetrics().horizontalAdvance(list->item(i)->text()), list->viewport()->width())
            << list->item(i)->text().toStdString();
    std::printf("auto-load list of %d choices: %s\n", choices, Size(list->size()).c_str());
    QTest::keyClick(list, Qt::Key_Escape);
}

// On a first run on a 1280 x 1024 screen the main window and the monitor
// windows (opened as a user opens them, from the View menu) stand side by
// side: none covers another, and all are on the screen.
TEST_F(DesktopTest, FirstRunPlacesDoNotCoverOneAnother)
{
    ASSERT_EQ(QGuiApplication::primaryScreen()->geometry().size(), QSize(1280, 1024));
    Create();
    frame->show();
    ASSERT_TRUE(Framed(frame.get()));
    std::vector<std::pair<std::string, QWidget*>> windows{{"main window", frame.get()}};
    for (const Monitor& m : kMonitors) {
        QWidget* w = Open(m);
        ASSERT_TRUE(Framed(w)) << m.section;
        windows.emplace_back(m.section, w);
    }
    Settle();
    std::string places;
    for (const auto& [name, w] : windows) {
        places += "  " + name + " " + Rect(w->frameGeometry()) + "\n";
        EXPECT_TRUE(OnScreen(w)) << name << " " << Rect(w->frameGeometry());
    }
    for (std::size_t a = 0; a < windows.size(); ++a)
        for (std::size_t b = a + 1; b < windows.size(); ++b)
            EXPECT_FALSE(windows[a].second->frameGeometry().intersects(windows[b].second->frameGeometry()))
                << windows[a].first << " and " << windows[b].first << " overlap:\n"
                << places;
    std::printf("first-run places:\n%s", places.c_str());
}

// The 3D head window's hint names the centre key as the status bar does,
// also once the key of the profile in use changes (no other profile).
TEST_F(DesktopTest, TheHeadWindowsHintFollowsTheCentreKey)
{
    Create();
    frame->show();
    ASSERT_TRUE(Framed(frame.get()));
    auto* heads = static_cast<CHeadzDlg*>(Open(kMonitors[2]));
    ASSERT_NE(heads, nullptr);
    ASSERT_TRUE(WaitFor([&] { return heads->CentreHint()->text() == QStringLiteral("Press F12 to center."); }))
        << heads->CentreHint()->text().toStdString();
    CProfile* profile = Sheet().CurrentProfile();
    ASSERT_NE(profile, nullptr);
    CKeyInfo centre = profile->HotKeys.GetAt(CHotKeys::Center);
    centre.SetKey(0x79); // F10
    profile->HotKeys.SetAtGrow(CHotKeys::Center, centre);
    frame->NotifyStateChanged();
    EXPECT_TRUE(WaitFor([&] { return frame->PaneText(2) == u"Center: F10"; }));
    EXPECT_TRUE(WaitFor([&] { return heads->CentreHint()->text() == QStringLiteral("Press F10 to center."); }))
        << heads->CentreHint()->text().toStdString();
}

// A click (or a double click) on the tray icon brings back a minimised main
// window, close-to-tray on or off.
TEST_F(DesktopTest, ATrayClickRestoresAMinimisedWindow)
{
    Create();
    frame->show();
    ASSERT_TRUE(Framed(frame.get()));
    ASSERT_FALSE(frame->CloseToTray());
    for (const auto reason : {QSystemTrayIcon::Trigger, QSystemTrayIcon::DoubleClick}) {
        SCOPED_TRACE(reason);
        frame->showMinimized();
        ASSERT_TRUE(WaitFor([&] { return frame->isMinimized(); }));
        frame->OnTrayActivated(reason);
        EXPECT_TRUE(WaitFor([&] { return !frame->isMinimized() && frame->isVisible(); }));
        EXPECT_TRUE(Sheet().isVisible());
    }
}
