#pragma once
#include <QString>
#include <QWidget>
#include <functional>

class QLabel;
class QPushButton;

// A background video of a role: shows the present reference and offers to pick a file (copied
// into the documents folder as "video_<ms>.mp4"), to type a web address, and to clear it.
class RoleVideoSelector : public QWidget {
    Q_OBJECT
public:
    RoleVideoSelector(const QString& video, const QString& title, const QString& hint,
                      std::function<void(const QString&)> onChanged, QWidget* parent = nullptr);
    void setVideo(const QString& video);
    QString video() const { return video_; }
    void selectFromAlbum();
    void inputUrl();
    void clear();
    QPushButton* clearButton() const { return clear_; }

private:
    void refresh();
    QString video_;
    std::function<void(const QString&)> onChanged_;
    QLabel* current_;
    QPushButton* clear_;
};
