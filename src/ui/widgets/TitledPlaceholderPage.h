#pragma once
#include <QWidget>

class QVBoxLayout;

// A page whose content another part of the application provides later: its title and a note.
class TitledPlaceholderPage : public QWidget {
    Q_OBJECT
public:
    explicit TitledPlaceholderPage(const QString& title, QWidget* parent = nullptr);
    QString title() const { return title_; }
    QVBoxLayout* bodyLayout() const { return body_; }

private:
    QString title_;
    QVBoxLayout* body_;
};
