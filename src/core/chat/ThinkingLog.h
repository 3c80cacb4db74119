#pragma once
#include <QObject>
#include <QStringList>

// The reasoning log of the current chat request: the steps the engine took, shown by the
// context inspector. Cleared when a message is sent. Never holds an API key.
class ThinkingLog : public QObject {
    Q_OBJECT
public:
    // The one log of the process; it signals every change.
    static ThinkingLog& instance();

    static void log(const QString& line); // an empty line is ignored
    static void clear();
    static QStringList logs() { return instance().lines_; }
    static QString getLogsAsString() { return instance().lines_.join(QLatin1Char('\n')); }

Q_SIGNALS:
    void changed();

private:
    ThinkingLog() = default;
    QStringList lines_;
};
