/*
 * Defines the light and dark colour sets, each a palette plus the matrix's own colours, built once
 * on first use, and a single process-wide TTheme that picks one from the choice (system, light or
 * dark), sets it as the application palette and emits Changed. Widgets that need colours adjusted
 * beyond the palette register through FollowTheme, which rebuilds their palette on each Changed.
 * The choice is stored in the settings as a word, and a missing or unknown word reads as system.
 * With Qt 6.5 or later, a change of the desktop's colour scheme applies again while the choice is
 * system.
 */
#include "ui/uTheme.h"

#include <QApplication>
#include <QEvent>
#include <QSettings>
#include <QStyleHints>
#include <QWidget>

namespace {

QPalette LightPalette() {
    QPalette p;
    const QColor face(243, 243, 243);
    const QColor text(30, 30, 30);
    p.setColor(QPalette::Window, face);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, Qt::white);
    p.setColor(QPalette::AlternateBase, QColor(248, 248, 248));
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, QColor(250, 250, 250));
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, Qt::white);
    p.setColor(QPalette::Light, Qt::white);
    p.setColor(QPalette::Midlight, QColor(232, 232, 232));
    p.setColor(QPalette::Mid, QColor(200, 200, 200));
    p.setColor(QPalette::Dark, QColor(170, 170, 170));
    p.setColor(QPalette::Shadow, QColor(120, 120, 120));
    p.setColor(QPalette::Highlight, QColor(38, 110, 200));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, QColor(20, 90, 180));
    p.setColor(QPalette::LinkVisited, QColor(110, 60, 170));
    p.setColor(QPalette::ToolTipBase, QColor(255, 255, 225));
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, QColor(140, 140, 140));
    // Disabled text in every text role becomes a mid grey in this palette.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, QColor(150, 150, 150));
    return p;
}

// A dim room: dark greys a little blue, never black (black beside light text tires the eye),
// text a soft light grey rather than white, and nothing large that glares.
QPalette DarkPalette() {
    QPalette p;
    const QColor face(38, 40, 44);
    const QColor text(212, 216, 222);
    p.setColor(QPalette::Window, face);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, QColor(28, 30, 33));
    p.setColor(QPalette::AlternateBase, QColor(34, 36, 40));
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, QColor(50, 53, 58));
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, QColor(255, 255, 255));
    p.setColor(QPalette::Light, QColor(72, 76, 82));
    p.setColor(QPalette::Midlight, QColor(60, 63, 69));
    p.setColor(QPalette::Mid, QColor(78, 82, 89));
    p.setColor(QPalette::Dark, QColor(24, 25, 28));
    p.setColor(QPalette::Shadow, QColor(10, 10, 12));
    p.setColor(QPalette::Highlight, QColor(44, 94, 160));
    p.setColor(QPalette::HighlightedText, QColor(240, 242, 245));
    p.setColor(QPalette::Link, QColor(110, 165, 235));
    p.setColor(QPalette::LinkVisited, QColor(170, 140, 230));
    p.setColor(QPalette::ToolTipBase, QColor(52, 55, 61));
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, QColor(120, 125, 132));
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, QColor(108, 112, 118));
    // Beyond the disabled text, the dark set also darkens disabled buttons, bases and highlights.
    p.setColor(QPalette::Disabled, QPalette::Button, QColor(44, 46, 50));
    p.setColor(QPalette::Disabled, QPalette::Base, QColor(34, 36, 39));
    p.setColor(QPalette::Disabled, QPalette::Highlight, QColor(70, 74, 80));
    return p;
}

TThemeColours MakeLight() {
    TThemeColours c;
    c.name = QStringLiteral("Light");
    c.dark = false;
    c.palette = LightPalette();
    c.plaid[0] = QColor(240, 240, 240);
    c.plaid[1] = QColor(248, 248, 248);
    c.plaid[2] = QColor(255, 255, 255);
    c.gridLine = QColor(192, 192, 192);
    c.corner = QColor(128, 128, 128);
    // Headings take the palette's window text, so they match the rest of the window in each theme.
    c.headingText = c.palette.color(QPalette::WindowText);
    c.routed = QColor(0, 255, 0);
    c.crosshair = QColor(255, 0, 0);
    c.ownedTint = QColor(200, 220, 255);
    c.ownedMark = QColor(30, 80, 170);
    c.lockedTint = QColor(255, 218, 204);
    c.lockedMark = QColor(170, 40, 20);
    c.markInk = QColor(255, 255, 255);
    c.onAirMark = QColor(200, 0, 0);
    c.onAirDot = QColor(255, 255, 255);
    c.warningFlash = QColor(255, 150, 40);
    c.pendingMark = QColor(200, 120, 0);
    c.stagedMark = QColor(40, 90, 200);
    c.stagedEdge = QColor(255, 255, 255);
    c.refusedMark = QColor(190, 0, 90);
    c.findTint = QColor(255, 236, 140);
    c.findOutline = QColor(120, 90, 0);
    c.absentBack = QColor(214, 214, 214);
    c.absentHatch = QColor(150, 150, 150);
    c.warningText = QColor(176, 0, 0);
    return c;
}

// The marks keep their shapes and their hues (green routed, amber pending, blue staged, crimson
// refused, red on air), lighter and less saturated so that they read on dark cells without glare;
// the marks' inner lines turn dark where their bodies turned light.
TThemeColours MakeDark() {
    TThemeColours c;
    c.name = QStringLiteral("Dark");
    c.dark = true;
    c.palette = DarkPalette();
    c.plaid[0] = QColor(30, 32, 36);
    c.plaid[1] = QColor(36, 38, 43);
    c.plaid[2] = QColor(42, 45, 50);
    c.gridLine = QColor(20, 21, 24);
    c.corner = QColor(76, 80, 88);
    c.headingText = c.palette.color(QPalette::WindowText);
    c.routed = QColor(52, 190, 84);
    c.crosshair = QColor(235, 80, 70);
    c.ownedTint = QColor(34, 54, 88);
    c.ownedMark = QColor(120, 170, 245);
    c.lockedTint = QColor(84, 40, 34);
    c.lockedMark = QColor(245, 130, 105);
    c.markInk = QColor(24, 26, 30);
    c.onAirMark = QColor(205, 40, 40);
    c.onAirDot = QColor(240, 240, 240);
    c.warningFlash = QColor(150, 84, 16);
    c.pendingMark = QColor(245, 170, 40);
    c.stagedMark = QColor(95, 145, 250);
    c.stagedEdge = QColor(24, 26, 30);
    c.refusedMark = QColor(240, 90, 150);
    c.findTint = QColor(92, 78, 20);
    c.findOutline = QColor(240, 200, 80);
    c.absentBack = QColor(22, 23, 26);
    c.absentHatch = QColor(70, 73, 80);
    c.warningText = QColor(255, 120, 110);
    // Only the dark set assigns the scroll handle colours; the light set keeps whatever
    // TThemeColours starts them at.
    c.scrollHandle = QColor(92, 97, 106);
    c.scrollHandleActive = QColor(112, 118, 128);
    return c;
}

// The platform's own palette, as it was before the program set one of its own.
const QPalette& PlatformPalette() {
    // The static captures the application palette on the first call only; Apply calls this before
    // setting a palette of its own, so what is kept is the platform's.
    static const QPalette palette = QGuiApplication::palette();
    return palette;
}

} // namespace

const TThemeColours& LightThemeColours() {
    static const TThemeColours colours = MakeLight();
    return colours;
}

const TThemeColours& DarkThemeColours() {
    static const TThemeColours colours = MakeDark();
    return colours;
}

TTheme& TTheme::Current() {
    static TTheme* theme = new TTheme; // lives as long as the process: widgets may ask while closing
    return *theme;
}

TTheme::TTheme() {
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    // System follows the desktop when it turns light or dark.
    if (qApp)
        connect(QGuiApplication::styleHints(), &QStyleHints::colorSchemeChanged, this, [this] {
            // Reacts only after a first Apply, and only while the choice follows the system.
            if (fApplied && fChoice == TThemeChoice::thSystem)
                Apply();
        });
#endif
}

bool TTheme::SystemPrefersDark() {
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    // An Unknown scheme falls through to the palette test below.
    const Qt::ColorScheme scheme = QGuiApplication::styleHints()->colorScheme();
    if (scheme != Qt::ColorScheme::Unknown)
        return scheme == Qt::ColorScheme::Dark;
#endif
    // Without a stated preference, a dark platform palette says it.
    const QPalette& p = PlatformPalette();
    // Example: window lightness 40 below text lightness 220 reads as a dark platform.
    return p.color(QPalette::Window).lightness() < p.color(QPalette::WindowText).lightness();
}

void TTheme::SetChoice(TThemeChoice choice) {
    // Apply runs even when the choice is unchanged; it decides itself whether anything needs
    // doing.
    fChoice = choice;
    Apply();
}

void TTheme::Apply() {
    // Without an application object there is no palette to set, and nothing is recorded as
    // applied.
    if (!qApp)
        return;
    PlatformPalette(); // kept before the first palette of our own replaces it
    const bool dark =
        fChoice == TThemeChoice::thDark || (fChoice == TThemeChoice::thSystem && SystemPrefersDark());
    // The palette is set on the first Apply and whenever light and dark flip. Changed also fires
    // when only the choice moved, such as from system on a dark desktop to dark, so listeners see
    // the new choice though no colour changed.
    const bool recolour = !fApplied || dark != fDark;
    const bool changed = recolour || fChoice != fAppliedChoice;
    fDark = dark;
    fAppliedChoice = fChoice;
    fApplied = true;
    if (recolour)
        QApplication::setPalette(Colours().palette);
    if (changed)
        emit Changed();
}

QString TTheme::ChoiceWord(TThemeChoice choice) {
    switch (choice) {
    case TThemeChoice::thSystem:
        return QStringLiteral("system");
    case TThemeChoice::thLight:
        return QStringLiteral("light");
    case TThemeChoice::thDark:
        return QStringLiteral("dark");
    }
    // Reached only for a value outside the three named choices.
    return QString();
}

std::optional<TThemeChoice> TTheme::ChoiceFromWord(const QString& word) {
    // The comparison ignores case, so "Dark" and "DARK" both read as dark.
    for (TThemeChoice c : {TThemeChoice::thSystem, TThemeChoice::thLight, TThemeChoice::thDark})
        if (word.compare(ChoiceWord(c), Qt::CaseInsensitive) == 0)
            return c;
    return std::nullopt;
}

TThemeChoice TTheme::ChoiceSetting(const QSettings& settings) {
    // A missing or unrecognised word falls back to following the system.
    return ChoiceFromWord(settings.value(QLatin1String(SettingsKey)).toString())
        .value_or(TThemeChoice::thSystem);
}

void TTheme::SetChoiceSetting(QSettings& settings, TThemeChoice choice) {
    settings.setValue(QLatin1String(SettingsKey), ChoiceWord(choice));
}

void FollowTheme(QWidget* widget, std::function<void(QPalette&, const TThemeColours&)> adjust) {
    // The whole palette each time: a widget's palette taken from an application palette whose
    // every role is set would keep the old theme's colours in the roles not adjusted.
    const auto apply = [widget, adjust = std::move(adjust)] {
        const TThemeColours& colours = TTheme::Current().Colours();
        QPalette p = colours.palette;
        adjust(p, colours);
        widget->setPalette(p);
    };
    // Applied once now so the widget has its colours before any change of theme.
    apply();
    // The widget is the connection's context, so the connection ends when the widget is destroyed.
    QObject::connect(&TTheme::Current(), &TTheme::Changed, widget, apply);
}

void KeepBlackTextInLightTheme(QWidget* widget) {
    FollowTheme(widget, [](QPalette& p, const TThemeColours& colours) {
        // The dark theme is left as it is; only the light theme turns text and button text to pure
        // black.
        if (colours.dark)
            return;
        p.setColor(QPalette::Text, Qt::black);
        p.setColor(QPalette::ButtonText, Qt::black);
    });
}
