#pragma once
#include <QWidget>

class QVBoxLayout;

// A titled page. As a stand-in for a page another part of the application provides later it
// says so in a note; `comingSoon` false leaves the note out for a page that fills the body.
class TitledPlaceholderPage : public QWidget {
    Q_OBJECT
public:
    explicit TitledPlaceholderPage(const QString& title, bool comingSoon = true, QWidget* parent = nullptr);
    QString title() const { return title_; }
    QVBoxLayout* bodyLayout() const { return body_; }

private:
    QString title_;
    QVBoxLayout* body_;
};
