#pragma once
#include <QObject>
#include <QStringList>

// The reasoning log of the current chat request: the steps the engine took, shown by the
// context inspector. Cleared when a message is sent. Never holds an API key.
class ThinkingLog : public QObject {
    Q_OBJECT
public:
    static ThinkingLog& instance();

    void add(const QString& line); // an empty line is ignored
    void clear();
    QStringList lines() const { return lines_; }
    QString text() const { return lines_.join(QLatin1Char('\n')); }

Q_SIGNALS:
    void changed();

private:
    ThinkingLog() = default;
    QStringList lines_;
};
