#pragma once
#include "core/common/Json.h"
#include <QList>
#include <QObject>
#include <QtGlobal>

class Preferences;

// Publishes every change of the seed colour to the whole process. Listeners get a colour
// after the publishing call has returned (queued), never inside it.
class ThemeColorStream : public QObject {
    Q_OBJECT
public:
    static ThemeColorStream& instance();
Q_SIGNALS:
    void themeColorChanged(quint32 argb);
};

// The seed colour the whole application is coloured from, and the short history of custom
// colours picked in the colour picker. Cheap: each caller builds its own over the store.
class ThemeService {
public:
    static constexpr quint32 defaultColor = 0xFFD4AF37;
    static const QList<quint32>& presetColors();

    explicit ThemeService(Preferences& prefs);

    quint32 getThemeColor() const;
    // The seed colour held in the store's values as read from its file (the start reads
    // them ahead, off the UI thread, without the store).
    static quint32 colorIn(const Json& stored);
    // Whether the colour reached the store; a failure is told to the user by the store, and the
    // screen keeps the colour stored.
    bool saveThemeColor(quint32 argb);
    void notifyThemeColorChanged(quint32 argb);
    static ThemeColorStream* themeColorStream() { return &ThemeColorStream::instance(); }

    // Throws KivelError when a stored entry is not a decimal integer.
    QList<quint32> getHistoryColors() const;
    // KivelError when the stored history cannot be read (it is kept) or the write fails.
    void addHistoryColor(quint32 argb);

private:
    Preferences& prefs_;
};
