#pragma once
#include <QImage>
#include <QObject>
#include <QString>
#include <functional>

class QNetworkAccessManager;

// Pictures of message texts that come from the web, fetched once per address for the whole
// process (http and https only, at most MessageMedia::kMaxRemoteImageBytes) and kept in a
// bounded cache. Whoever asks while a picture loads is told when it is there.
class RemoteImageCache : public QObject {
    Q_OBJECT
public:
    enum class State { absent, loading, ready, failed };

    static RemoteImageCache& instance();

    State state(const QString& url) const;
    QImage image(const QString& url) const;
    // Starts the fetch unless one ran already; `receiver` hears `finished` like everyone else.
    void fetch(const QString& url);

    void setNetworkAccessManager(QNetworkAccessManager* nam); // tests
    void clear();

Q_SIGNALS:
    void finished(const QString& url);

private:
    RemoteImageCache();
    struct Private;
    Private* d;
};
