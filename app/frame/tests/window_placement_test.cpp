// Every window under a real X server with a real window manager (openbox,
// which frames windows with a title bar as desktops do): each one comes back
// exactly where the user left it, whole on the screen, however often it is
// reopened; saved places off the screen come back onto it; and each window,
// once opened, shows its contents (read back from the X server's pixels).
#include "desktop_fixture.h"

using namespace frame_test;

// Open, move, close, reopen, three times over: each monitor window stands
// where the user left it, to the pixel, and does not creep.
TEST_F(DesktopTest, MonitorWindowsComeBackWhereTheUserLeftThem)
{
    Create();
    frame->show();
    ASSERT_TRUE(Framed(frame.get()));
    int i = 0;
    for (const Monitor& m : kMonitors) {
        SCOPED_TRACE(m.section);
        QWidget* w = Open(m);
        ASSERT_TRUE(Framed(w));
        const QPoint place = MoveTo(w, QPoint(300 + 60 * i, 200 + 50 * i));
        ++i;
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(round);
            Close(m);
            EXPECT_EQ(Profile().GetProfileInt(m.section, "xpos", -1), place.x());
            EXPECT_EQ(Profile().GetProfileInt(m.section, "ypos", -1), place.y());
            w = Open(m);
            ASSERT_TRUE(Framed(w));
            EXPECT_TRUE(SettlesAt(w, place)) << "at " << w->frameGeometry().x() << "," << w->frameGeometry().y();
            EXPECT_TRUE(OnScreen(w));
        }
        Close(m);
    }
}

// The main window comes back at its place and size at the next start.
TEST_F(DesktopTest, TheMainWindowKeepsItsPlaceAndSizeAcrossRuns)
{
    Create();
    frame->show();
    ASSERT_TRUE(Framed(frame.get()));
    const QSize size = frame->size() + QSize(60, 40);
    ASSERT_TRUE(ResizeTo(frame.get(), size));
    const QPoint place = MoveTo(frame.get(), QPoint(170, 130));
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        frame->Shutdown();
        frame.reset();
        Create();
        frame->ShowInitially();
        ASSERT_TRUE(Framed(frame.get()));
        EXPECT_TRUE(SettlesAt(frame.get(), place)) << "at " << frame->frameGeometry().x() << ","
                                                   << frame->frameGeometry().y();
        EXPECT_EQ(frame->size(), size);
    }
}

// Places saved for a screen that is no longer there, or with the title bar
// above the screen, come back whole onto the screen.
TEST_F(DesktopTest, SavedPlacesOffTheScreenComeBackOntoIt)
{
    {
        app::CAppProfile p = Profile();
        WriteFirstRunPlacements(p);
        p.WriteProfileInt("Settings", "xpos", 200);
        p.WriteProfileInt("Settings", "ypos", -120);
        p.WriteProfileInt("heads", "xpos", 5000);
        p.WriteProfileInt("heads", "ypos", -300);
        p.WriteProfileInt("gauges", "xpos", -900);
        p.WriteProfileInt("gauges", "ypos", 3000);
    }
    Create();
    frame->ShowInitially();
    ASSERT_TRUE(Framed(frame.get()));
    ASSERT_TRUE(WaitFor([&] { return OnScreen(frame.get()); })) << "title bar at " << frame->frameGeometry().y();
    for (const Monitor& m : {kMonitors[0], kMonitors[2]}) {
        SCOPED_TRACE(m.section);
        QWidget* w = Open(m);
        ASSERT_TRUE(Framed(w));
        EXPECT_TRUE(WaitFor([&] { return OnScreen(w); }))
            << w->frameGeometry().x() << "," << w->frameGeometry().y() << " " << w->frameGeometry().width() << "x"
            << w->frameGeometry().height();
    }
}

// The profile editor over a main window at the top of the screen keeps its
// title bar on the screen.
TEST_F(DesktopTest, TheProfileEditorOpensWithItsTitleBarOnTheScreen)
{
    Create();
    frame->show();
    ASSERT_TRUE(Framed(frame.get()));
    MoveTo(frame.get(), QPoint(400, Work().top()));
    CProfile profile;
    profile.Name = u"Racing";
    QuietEditorHost host;
    CProfilePropertySheet sheet(profile, host, frame.get());
    sheet.SetCaption(profile.Name);
    sheet.resize(sheet.sizeHint().width(), std::max(sheet.sizeHint().height(), frame->frameGeometry().height() + 200));
    sheet.show();
    ASSERT_TRUE(Framed(&sheet));
    EXPECT_TRUE(WaitFor([&] { return OnScreen(&sheet); })) << "top at " << sheet.frameGeometry().y();
    sheet.reject();
}

// Every window once, as the X server shows it: on the screen and not blank;
// the 3D head window shows the heads' skin. Among them the dialogs opened
// from the windows (hot-key entry, camera settings, About) and the mouse
// emulator's window, a program of its own.
TEST_F(DesktopTest, EveryWindowShowsItsContents)
{
    headsWithoutDevice = false;
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    // The head model as it ships in the program folder.
    headsModelsFolder = fs::path(ORVANE_BIN_DIR) / "models";
    // Where the client library is, as the program's start says it (the
    // mouse emulator started below connects through it).
    PublishClientLocation(*registry.store(), OVCLIENT_DIR);
    Create();
    frame->show();
    ASSERT_TRUE(Framed(frame.get()));
    // Where a first window lands is the window manager's choice (placement
    // has tests of its own); put it in the open so the whole of it is seen.
    MoveTo(frame.get(), QPoint(60, 60));
    EXPECT_TRUE(WaitFor([&] { return OnScreen(frame.get()); }))
        << frame->frameGeometry().x() << "," << frame->frameGeometry().y() << " " << frame->frameGeometry().width()
        << "x" << frame->frameGeometry().height() << " in " << Work().width() << "x" << Work().height();
    Settle();
    ExpectContents(frame.get(), "main window");

    for (const Monitor& m : kMonitors) {
        QWidget* w = Open(m);
        ASSERT_TRUE(Framed(w)) << m.section;
        Settle();
        EXPECT_TRUE(OnScreen(w)) << m.section;
        ExpectContents(w, m.section);
    }
    // The heads: skin-coloured pixels in the panes once they have drawn.
    auto* heads = Window<CHeadzDlg>();
    ASSERT_NE(heads, nullptr);
    ASSERT_TRUE(heads->Scene(0)->HasDevice());
    ASSERT_NE(heads->View(0), nullptr);
    ASSERT_TRUE(heads->View(0)->Mesh() != nullptr && heads->View(0)->Mesh()->HasGeometry()) << fs::current_path();
    int skin = 0;
    ASSERT_TRUE(WaitFor([&] {
        const QImage shot = Shot(heads);
        skin = 0;
        for (int y = 0; y < shot.height(); y += 2)
            for (int x = 0; x < shot.width(); x += 2) {
                const QColor c = shot.pixelColor(x, y);
                if (c.red() > 90 && c.red() > c.green() + 15 && c.green() > c.blue())
                    ++skin;
            }
        return skin > 100;
    })) << skin;

    CProfile profile;
    profile.Name = u"Racing";
    profile.SetDefaults();
    QuietEditorHost host;
    CProfilePropertySheet sheet(profile, host, frame.get());
    ShowAndLook(&sheet, "profile editor");
    CCurveEditorDlg curves(frame.get());
    curves.SetProfile(&profile);
    curves.SetAxis(1);
    curves.OnInitDialog();
    ShowAndLook(&curves, "curve editor");
    CGameInfo game;
    game.Name = u"Racer";
    game.Limits[0].Supported = 1;
    CGameInfoDlg details(game, false, frame.get());
    ShowAndLook(&details, "title details");
    CHotKeys keys;
    CHotKeyEntryDlg hotKey(*Sheet().Keyboard(), Sheet().ActionMap(), 0, keys, Sheet().Window(), frame.get());
    ShowAndLook(&hotKey, "hot-key entry");
    app::CSheetTrackingSettingsHost trackingHost(Sheet());
    CTrackingSettingsDlg cameraSettings(Sheet().Settings(), trackingHost, {}, frame.get());
    ShowAndLook(&cameraSettings, "camera settings");
    const std::unique_ptr<QDialog> about = frame->CreateAboutBox();
    ShowAndLook(about.get(), "about box");

    // The mouse emulator, a program of its own, connected to this one as
    // it is when the user starts it.
    ChildProgram mouse(VSLMOUSE_PROGRAM);
    ASSERT_GT(mouse.pid(), 0);
    // Its dialog, not a message box about a failed start: it reads the pose.
    EXPECT_TRUE(WaitFor([&] { return Sheet().Engine().Transmitting() == 1; }));
    QRect place;
    EXPECT_TRUE(WaitFor([&] {
        place = WindowOfProcess(mouse.pid(), "Vistrel Mouse Emulation");
        return !place.isNull() && Work().contains(place) && SpreadOf(ScreenAt(place)).Painted();
    })) << "at " << place.x() << "," << place.y() << " " << place.width() << "x" << place.height();
    EXPECT_TRUE(mouse.running()) << "the emulator did not start";
    EXPECT_TRUE(Work().contains(place));
    ExpectContents(ScreenAt(place), "mouse emulator");
}

namespace {

class FontSizeTest : public DesktopTest, public ::testing::WithParamInterface<double> {};

} // namespace

// Every window and dialog at the desktop's font and at one and a half times
// its size: its controls lie inside it, no text is cut, every list has room
// for its rows. The smallest window's size at each font is printed.
TEST_P(FontSizeTest, EveryWindowFitsItsContents)
{
    const QFont original = QApplication::font();
    QFont font = original;
    if (font.pointSizeF() > 0)
        font.setPointSizeF(font.pointSizeF() * GetParam());
    else
        font.setPixelSize(static_cast<int>(font.pixelSize() * GetParam()));
    QApplication::setFont(font);
    struct Restore {
        QFont font;
        ~Restore() { QApplication::setFont(font); }
    } restore{original};

    headsWithoutDevice = true;
    Create();
    frame->show();
    ASSERT_TRUE(Framed(frame.get()));
    QSize smallest;
    std::string smallestName;
    const auto check = [&](QWidget* w, const std::string& what) {
        SCOPED_TRACE(what);
        Settle();
        for (const std::string& m : Misfits(w))
            ADD_FAILURE() << what << ": " << m;
        if (smallest.isEmpty() || w->width() * w->height() < smallest.width() * smallest.height()) {
            smallest = w->size();
            smallestName = what;
        }
    };
    for (int page = 0; page < Sheet().PageCount(); ++page) {
        ASSERT_TRUE(Sheet().SetActivePage(page));
        check(frame.get(), "main window, page " + std::to_string(page));
    }
    for (const Monitor& m : kMonitors) {
        QWidget* w = Open(m);
        ASSERT_TRUE(Framed(w)) << m.section;
        check(w, m.section);
        Close(m);
    }
    CProfile profile;
    profile.Name = u"Racing";
    profile.SetDefaults();
    QuietEditorHost host;
    for (const int newProfile : {0, 1}) {
        CProfilePropertySheet sheet(profile, host, frame.get());
        sheet.SetNewProfile(newProfile);
        sheet.show();
        ASSERT_TRUE(Framed(&sheet));
        for (int page = 0; page < sheet.PageCount(); ++page) {
            ASSERT_TRUE(sheet.SetActivePage(page));
            check(&sheet, std::string(newProfile ? "new profile" : "profile editor") + ", page " + std::to_string(page));
        }
        sheet.reject();
    }
    const auto look = [&](QDialog* d, const std::string& what) {
        d->show();
        ASSERT_TRUE(Framed(d)) << what;
        check(d, what);
        d->reject();
    };
    CCurveEditorDlg curves(frame.get());
    curves.SetProfile(&profile);
    curves.SetAxis(1);
    curves.OnInitDialog();
    look(&curves, "curve editor");
    CGameInfo game;
    game.Name = u"Racer";
    game.Limits[0].Supported = 1;
    CGameInfoDlg details(game, false, frame.get());
    look(&details, "title details");
    CHotKeys keys;
    CHotKeyEntryDlg hotKey(*Sheet().Keyboard(), Sheet().ActionMap(), 0, keys, Sheet().Window(), frame.get());
    look(&hotKey, "hot-key entry");
    app::CSheetTrackingSettingsHost trackingHost(Sheet());
    CTrackingSettingsDlg cameraSettings(Sheet().Settings(), trackingHost, {}, frame.get());
    look(&cameraSettings, "camera settings");
    const std::unique_ptr<QDialog> about = frame->CreateAboutBox();
    look(about.get(), "about box");
    // A dialog box of 235 x 55 dialog units: a quarter of the font's
    // average character wide and an eighth of its height high each.
    const QFontMetrics aboutFont(about->font());
    EXPECT_GE(about->width(), CMainFrame::kAboutBoxWidthUnits * aboutFont.averageCharWidth() / 4);
    EXPECT_GE(about->height(), CMainFrame::kAboutBoxHeightUnits * aboutFont.height() / 8);
    std::printf("font %.1f pt (x%.1f): smallest window %s, %dx%d\n", font.pointSizeF(), GetParam(),
                smallestName.c_str(), smallest.width(), smallest.height());
}

INSTANTIATE_TEST_SUITE_P(DesktopFontAndHalfAgain, FontSizeTest, ::testing::Values(1.0, 1.5));
