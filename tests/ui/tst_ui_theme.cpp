// The themes: View > Theme switches the whole window between light and dark at once, the choice is
// kept in the settings, and in each theme the matrix's states (a routed crosspoint, a pending,
// staged and refused route, the headings and their lock and on-air marks) keep colours of their
// own, read from the window as it is on screen.

#include "control/uRouteRequests.h"
#include "control/uTakeStage.h"
#include "ui/uCrosspointMatrix.h"
#include "ui/uTheme.h"
#include "window_test_support.h"
#include "test_main.h"

#include <QActionGroup>
#include <QComboBox>
#include <QDockWidget>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QScrollBar>
#include <QSettings>
#include <QStyleOptionSlider>
#include <QtTest>

#include <cmath>
#include <functional>

namespace tst_ui_theme {

namespace {

// A 40 x 40 hub (the matrix scrolls) whose output k takes input k. It refuses the route of output 2 to input
// 5 and acknowledges everything else without carrying it out, so a requested route stays pending.
QByteArray Prelude() {
    return StraightThroughPrelude(QStringLiteral("7E3A00C0FFEE"), 40);
}

QByteArray Answer(const QByteArray& block) {
    return block == RoutingBlockOf({{2, 5}}) ? QByteArray("NAK\n\n") : QByteArray("ACK\n\n");
}

// Two colours an operator tells apart: far enough apart in RGB.
double Distance(const QColor& a, const QColor& b) {
    const double dr = a.red() - b.red(), dg = a.green() - b.green(), db = a.blue() - b.blue();
    return std::sqrt(dr * dr + dg * dg + db * db);
}
constexpr double MinDistance = 40;

constexpr QPoint Centre(-1, -1);
constexpr QPoint Padlock(-2, -2); // the padlock's body beside its tick or cross

// One state the matrix shows, where to read it, and the theme's colour for it.
struct TState {
    const char* name;
    int col, row;
    QPoint offset; // from the cell's top-left corner; Centre or Padlock for those places
    std::function<QColor(const TThemeColours&)> expected;
};

const QList<TState>& States() {
    static const QList<TState> states = {
        {"background", 3, 5, Centre, [](const TThemeColours& c) { return c.plaid[2]; }},
        {"confirmed route", 1, 1, Centre, [](const TThemeColours& c) { return c.routed; }},
        {"pending route", 2, 5, Centre, [](const TThemeColours& c) { return c.pendingMark; }},
        {"staged route", 4, 1, Centre, [](const TThemeColours& c) { return c.stagedMark; }},
        {"refused route", 3, 6, Centre, [](const TThemeColours& c) { return c.refusedMark; }},
        {"heading", 2, 0, {1, 1}, [](const TThemeColours& c) { return c.plaid[0]; }},
        {"heading corner", 0, 0, Centre, [](const TThemeColours& c) { return c.corner; }},
        {"heading locked by this panel", 5, 0, {1, 1}, [](const TThemeColours& c) { return c.ownedTint; }},
        {"padlock of this panel", 5, 0, Padlock, [](const TThemeColours& c) { return c.ownedMark; }},
        {"heading locked by another client",
         6,
         0,
         {1, 1},
         [](const TThemeColours& c) { return c.lockedTint; }},
        {"padlock of another client", 6, 0, Padlock, [](const TThemeColours& c) { return c.lockedMark; }},
        {"on-air heading", 1, 0, {2, 3}, [](const TThemeColours& c) { return c.onAirMark; }},
    };
    return states;
}

// Share of the image's pixels that are near white.
double GlareShare(const QImage& img) {
    qint64 bright = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (img.pixelColor(x, y).lightness() > 235)
                ++bright;
    return double(bright) / (double(img.width()) * img.height());
}

double MeanLightness(const QImage& img) {
    double sum = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            sum += img.pixelColor(x, y).lightness();
    return sum / (double(img.width()) * img.height());
}

} // namespace

class TestTheme : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void statesFollowTheTheme_data();
    void statesFollowTheTheme();
    void statesDistinctWithinTheme_data();
    void statesDistinctWithinTheme();
    void darkWindowHasNoGlare();
    void comboTextReadable();
    void choiceKeptInSettings();

private:
    // Chooses a theme by its menu command and returns the window as it is on screen, the window's
    // own tick stopped: only the theme change itself can have repainted it.
    QImage ShotIn(QAction* theme);
    QPoint StatePoint(const TState& state) const;
    QAction* ThemeAction(const QString& name) const;

    QTemporaryDir fConfig;
    std::unique_ptr<TErrorRecorder> fErrors;
    std::unique_ptr<TLoopbackHub> fHub;
    std::unique_ptr<TQuarvelWindow> fShell;
};

void TestTheme::initTestCase() {
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, fConfig.path());
    fErrors = std::make_unique<TErrorRecorder>();
    fHub = std::make_unique<TLoopbackHub>(Prelude());
    fHub->SetAnswer(Answer);
    QVERIFY(StartShellOnHub(fShell, *fHub, 41));
    TForm8& form = fShell->Form();
    // Nothing settles by time while the test reads the screen.
    form.RouteRequests().SetWaits(600000, 600000);
    // Refused first: the hub answers blocks in order.
    QVERIFY(form.RouteRequests().RequestRoute(form.vh->Outputs().value("2"), form.vh->Inputs().value("5")));
    QTRY_VERIFY_WITH_TIMEOUT(!form.RouteRequests().IsPending(TPortKey::Video("2")), WaitMs);
    QVERIFY(form.RouteRequests().RequestRoute(form.vh->Outputs().value("1"), form.vh->Inputs().value("4")));
    form.SetTakeMode(true);
    QCOMPARE(form.TakeStage().Stage("3", "0"), TStageResult::tsrStaged);
    fHub->Send("VIDEO OUTPUT LOCKS:\n4 O\n5 L\n\n");
    form.SetOutputProtected("0", true);
    QTRY_VERIFY_WITH_TIMEOUT(form.vh->Outputs().value("5")->lock == TVideoHubIOLock::vhlLocked, WaitMs);
    QVERIFY(WaitForSettled(form));
    QVERIFY(form.RouteRequests().IsPending(TPortKey::Video("1")));
    QCOMPARE(form.Matrix().ToolTipAt(form.DrawGrid1->CellRect(3, 6).center()),
             QStringLiteral("In 5 to Out 2: refused by the hub"));
}

void TestTheme::cleanupTestCase() {
    if (fShell)
        fShell->ThemeLightAction->trigger();
    fShell.reset();
    fHub.reset();
    QVERIFY2(fErrors->Messages.isEmpty(), qPrintable(fErrors->Messages.join(u'\n')));
    fErrors.reset();
}

QAction* TestTheme::ThemeAction(const QString& name) const {
    return name == QLatin1String("dark") ? fShell->ThemeDarkAction : fShell->ThemeLightAction;
}

QImage TestTheme::ShotIn(QAction* theme) {
    TForm8& form = fShell->Form();
    form.Timer1->stop();
    theme->trigger();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    const QImage shot = fShell->screen()->grabWindow(fShell->winId()).toImage();
    form.Timer1->start();
    return shot;
}

QPoint TestTheme::StatePoint(const TState& state) const {
    TDrawGrid* grid = fShell->Form().DrawGrid1;
    const QRect cell = grid->CellRect(state.col, state.row);
    const QPoint inCell = state.offset == Centre ? cell.center()
                          : state.offset == Padlock
                              ? QPoint(cell.left() + cell.width() / 2 - 5, cell.bottom() - 6)
                              : cell.topLeft() + state.offset;
    return grid->viewport()->mapTo(fShell.get(), inCell);
}

void TestTheme::statesFollowTheTheme_data() {
    QTest::addColumn<int>("index");
    for (int i = 0; i < States().size(); ++i)
        QTest::newRow(States()[i].name) << i;
}

// Each state is painted in the chosen theme's colour, as soon as the theme is chosen, and its colour
// differs between the two themes.
void TestTheme::statesFollowTheTheme() {
    QFETCH(int, index);
    const TState& state = States()[index];
    const QPoint at = StatePoint(state);
    const QColor light = ShotIn(fShell->ThemeLightAction).pixelColor(at);
    QCOMPARE(light, state.expected(LightThemeColours()));
    const QColor dark = ShotIn(fShell->ThemeDarkAction).pixelColor(at);
    QCOMPARE(dark, state.expected(DarkThemeColours()));
    QVERIFY2(Distance(light, dark) >= MinDistance,
             qPrintable(QStringLiteral("%1 vs %2").arg(light.name(), dark.name())));
}

void TestTheme::statesDistinctWithinTheme_data() {
    QTest::addColumn<QString>("theme");
    QTest::newRow("light") << QStringLiteral("light");
    QTest::newRow("dark") << QStringLiteral("dark");
}

// Within a theme no two states of a crosspoint share a colour, nor two of a heading, and the
// headings' labels stand out from their background.
void TestTheme::statesDistinctWithinTheme() {
    QFETCH(QString, theme);
    const QImage shot = ShotIn(ThemeAction(theme));
    QList<QColor> seen;
    for (const TState& state : States())
        seen << shot.pixelColor(StatePoint(state));
    for (int a = 0; a < seen.size(); ++a)
        for (int b = a + 1; b < seen.size(); ++b)
            if ((States()[a].row == 0) == (States()[b].row == 0))
                QVERIFY2(Distance(seen[a], seen[b]) >= MinDistance,
                         qPrintable(QStringLiteral("%1 (%2) and %3 (%4)")
                                        .arg(QLatin1String(States()[a].name), seen[a].name(),
                                             QLatin1String(States()[b].name), seen[b].name())));
    // The label "In 2" in its heading: its strongest ink against the heading's background.
    TDrawGrid* grid = fShell->Form().DrawGrid1;
    const QRect heading(grid->viewport()->mapTo(fShell.get(), grid->CellRect(0, 3).topLeft()),
                        grid->CellRect(0, 3).size());
    const int background = shot.pixelColor(heading.topLeft() + QPoint(1, 1)).lightness();
    int contrast = 0;
    for (int y = heading.top(); y <= heading.bottom(); ++y)
        for (int x = heading.left(); x <= heading.right(); ++x)
            contrast = std::max(contrast, std::abs(shot.pixelColor(x, y).lightness() - background));
    QVERIFY2(contrast >= 120, qPrintable(QString::number(contrast)));
}

// Dark means dark everywhere: the window with its docked panels and status bar, and the menus.
void TestTheme::darkWindowHasNoGlare() {
    fShell->HistoryAction->trigger();
    fShell->FindPortAction->trigger();
    QVERIFY(fShell->HistoryDock->isVisible());
    QVERIFY(fShell->FindDock->isVisible());
    const QImage dark = ShotIn(fShell->ThemeDarkAction);
    QVERIFY2(GlareShare(dark) < 0.01, qPrintable(QString::number(GlareShare(dark))));
    QVERIFY2(MeanLightness(dark) < 80, qPrintable(QString::number(MeanLightness(dark))));
    QMenu* view = fShell->HistoryAction->associatedObjects().isEmpty()
                      ? nullptr
                      : qobject_cast<QMenu*>(fShell->HistoryAction->associatedObjects().first());
    QVERIFY(view);
    view->popup(fShell->mapToGlobal(QPoint(40, 40)));
    QVERIFY(QTest::qWaitForWindowExposed(view));
    const QImage menu = view->grab().toImage();
    view->close();
    QVERIFY2(GlareShare(menu) < 0.01, qPrintable(QString::number(GlareShare(menu))));
    QVERIFY2(MeanLightness(menu) < 80, qPrintable(QString::number(MeanLightness(menu))));
    // A scroll bar's handle stands out from its groove.
    QScrollBar* bar = fShell->Form().DrawGrid1->horizontalScrollBar();
    QVERIFY(bar->maximum() > 0);
    QStyleOptionSlider option;
    option.initFrom(bar);
    option.orientation = bar->orientation();
    option.minimum = bar->minimum();
    option.maximum = bar->maximum();
    option.sliderPosition = option.sliderValue = bar->value();
    option.pageStep = bar->pageStep();
    option.singleStep = bar->singleStep();
    const QRect handle =
        bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, bar);
    const QRect groove =
        bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarGroove, bar);
    QVERIFY(handle.right() + 10 < groove.right());
    const QImage barImage = bar->grab().toImage();
    const int handleLight = barImage.pixelColor(handle.center()).lightness();
    const int grooveLight =
        barImage.pixelColor(QPoint((handle.right() + groove.right()) / 2, handle.center().y())).lightness();
    QVERIFY2(handleLight - grooveLight >= 20,
             qPrintable(QStringLiteral("%1 %2").arg(handleLight).arg(grooveLight)));
    // The light theme is light (the same measure would pass a blank window otherwise).
    const QImage light = ShotIn(fShell->ThemeLightAction);
    QVERIFY(MeanLightness(light) > 180);
    fShell->HistoryAction->trigger();
    fShell->FindDock->close();
    QTRY_VERIFY_WITH_TIMEOUT(!fShell->HistoryDock->isVisible() && !fShell->FindDock->isVisible(), WaitMs);
}

// The form's combo box keeps its black text in the light theme and reads in the dark one.
void TestTheme::comboTextReadable() {
    QComboBox* combo = fShell->Form().gridmodecombo;
    fShell->ThemeLightAction->trigger();
    QCOMPARE(combo->palette().color(QPalette::Text), QColor(Qt::black));
    QCOMPARE(combo->palette().color(QPalette::ButtonText), QColor(Qt::black));
    fShell->ThemeDarkAction->trigger();
    const QColor face = combo->palette().color(QPalette::Button);
    QVERIFY(face.lightness() < 100);
    QVERIFY(combo->palette().color(QPalette::ButtonText).lightness() - face.lightness() >= 120);
    QVERIFY(combo->palette().color(QPalette::Text).lightness() -
                combo->palette().color(QPalette::Base).lightness() >=
            120);
    fShell->ThemeLightAction->trigger();
}

// The choice is kept under view/theme and a new window starts with it; System follows the
// desktop's preference.
void TestTheme::choiceKeptInSettings() {
    QSettings& settings = fShell->Form().Settings();
    const struct {
        QAction* action;
        const char* word;
        bool dark;
    } choices[] = {{fShell->ThemeDarkAction, "dark", true},
                   {fShell->ThemeSystemAction, "system", TTheme::SystemPrefersDark()},
                   {fShell->ThemeLightAction, "light", false}};
    for (const auto& c : choices) {
        c.action->trigger();
        QVERIFY(c.action->isChecked());
        QCOMPARE(TTheme::Current().IsDark(), c.dark);
        settings.sync();
        QCOMPARE(QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Quarvel"),
                           QStringLiteral("quarvel"))
                     .value(QLatin1String(TTheme::SettingsKey))
                     .toString(),
                 QLatin1String(c.word));
    }
    fShell->ThemeDarkAction->trigger();
    settings.sync();
    {
        TQuarvelWindow second({});
        QVERIFY(second.ThemeDarkAction->isChecked());
        QVERIFY(!second.ThemeLightAction->isChecked());
        QVERIFY(TTheme::Current().IsDark());
        QCOMPARE(QApplication::palette().color(QPalette::Window),
                 DarkThemeColours().palette.color(QPalette::Window));
    }
    // A word the program does not know is taken as System.
    settings.setValue(QLatin1String(TTheme::SettingsKey), QStringLiteral("purple"));
    settings.sync();
    {
        TQuarvelWindow third({});
        QVERIFY(third.ThemeSystemAction->isChecked());
        QCOMPARE(TTheme::Current().IsDark(), TTheme::SystemPrefersDark());
    }
    fShell->ThemeLightAction->trigger();
}

} // namespace tst_ui_theme

QUARVEL_TEST_MAIN(tst_ui_theme, tst_ui_theme::TestTheme)
#include "tst_ui_theme.moc"
