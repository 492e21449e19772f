#pragma once
// The window's theme: every colour the program paints itself (the matrix, its marks, the status
// bar's warning) and the palette of every widget, for a light and a dark control room.
//
// TTheme is the one place colours come from: painting code asks TTheme::Current().Colours() and
// holds no colour of its own. Choosing a theme sets the application's palette and emits Changed,
// so every window repaints at once. "System" follows the desktop's light or dark preference with
// the program's own light or dark colours, so the matrix's marks are always the tested ones.
//
// In both themes every mark keeps its shape (a padlock with a tick or a cross, the on-air bar, the
// staged diamond, the pending outline and dot, the refused cross): no state is told by colour alone.

#include <QColor>
#include <QObject>
#include <QPalette>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>

class QSettings;
class QWidget;

enum class TThemeChoice : std::uint8_t { thSystem, thLight, thDark };

// The colours of one theme.
struct TThemeColours {
    QString name; // "Light" or "Dark"
    bool dark = false;
    QPalette palette;
    // The grid: the background plaid by (column mod 2) + (row mod 2), the lines between scrolling
    // cells, the corner while connected, heading labels, a routed crosspoint, the pointer's crosshair.
    QColor plaid[3];
    QColor gridLine;
    QColor corner;
    QColor headingText;
    QColor routed;
    QColor crosshair;
    // Output headings: the tint and the padlock of a lock held by this panel, and by another
    // client; the padlock's tick or cross is drawn in markInk.
    QColor ownedTint, ownedMark;
    QColor lockedTint, lockedMark;
    QColor markInk;
    // A protected ("on air") output's bar and its dot, and the flash of its heading while warned.
    QColor onAirMark, onAirDot;
    QColor warningFlash;
    // A route waiting for the hub (outline and dot), staged in take mode (a diamond with an edge),
    // and refused or not confirmed by the hub (a cross).
    QColor pendingMark;
    QColor stagedMark, stagedEdge;
    QColor refusedMark;
    // Headings that match the find field, and the outline of the current match.
    QColor findTint, findOutline;
    // A port without a card (the hub reports "None"): the cell's ground and its diagonal hatching.
    QColor absentBack, absentHatch;
    // The status bar's warning of a protected output.
    QColor warningText;
    // A scroll bar's handle, and while pointed at or dragged; invalid: the style's own.
    QColor scrollHandle, scrollHandleActive;
};

const TThemeColours& LightThemeColours();
const TThemeColours& DarkThemeColours();

class TTheme : public QObject {
    Q_OBJECT
public:
    // The application's one theme (made on first use; light until a choice is applied).
    static TTheme& Current();

    TThemeChoice Choice() const { return fChoice; }
    // Chooses and applies a theme: the application's palette and the colours painting code reads.
    // Emits Changed when the choice or the colours in use change. Needs a QApplication.
    void SetChoice(TThemeChoice choice);
    bool IsDark() const { return fDark; }
    const TThemeColours& Colours() const { return fDark ? DarkThemeColours() : LightThemeColours(); }

    // Whether the desktop prefers dark colours (what "System" follows).
    static bool SystemPrefersDark();

    // The settings key, and the choice's word in it: "system", "light", "dark".
    static constexpr char SettingsKey[] = "view/theme";
    static QString ChoiceWord(TThemeChoice choice);
    static std::optional<TThemeChoice> ChoiceFromWord(const QString& word);
    // The choice kept in settings; System when none or an unknown word is kept.
    static TThemeChoice ChoiceSetting(const QSettings& settings);
    static void SetChoiceSetting(QSettings& settings, TThemeChoice choice);

signals:
    void Changed();

private:
    TTheme();
    void Apply();

    TThemeChoice fChoice = TThemeChoice::thLight;
    TThemeChoice fAppliedChoice = TThemeChoice::thLight;
    bool fDark = false;
    bool fApplied = false;
};

// Gives the widget the theme's palette with what adjust changes in it, now and after every theme
// change (until the widget is gone).
void FollowTheme(QWidget* widget, std::function<void(QPalette&, const TThemeColours&)> adjust);

// The form gives this widget black text (and button text) on the light theme; on the dark one it
// takes the theme's text, which can be read on a dark face. Follows later theme changes.
void KeepBlackTextInLightTheme(QWidget* widget);
