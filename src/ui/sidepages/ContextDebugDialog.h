#pragma once
#include "core/common/Json.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QWidget>

class QLabel;
class QPushButton;
class QTextBrowser;
class QToolButton;

// The full-window inspector of a request's context: one card per message with its token
// count (cl100k_base) and the total, and, on a second tab, the reasoning log; the copy button
// copies the tab shown. It only reads. The group room shows the same view of its last request,
// without the log tab.
class ContextDebugDialog : public QWidget {
    Q_OBJECT
public:
    ContextDebugDialog(Json messages, bool withThinkingLog, QWidget* parent = nullptr);

    // Opens the inspector over the page of `context`; completes when it closes.
    static QCoro::Task<void> show(QWidget* context, Json messages, bool withThinkingLog = true);

    int selectedTab() const { return selectedTab_; }
    void selectTab(int tab);
    // The copy button: the shown tab to the clipboard (with its toast), or the warning.
    void copyAll();
    QString headerTitle() const;
    QString headerTrailing() const;
    QString bodyText() const; // the body as plain text
    const QList<qsizetype>& messageTokens() const { return tokens_; }

private:
    void rebuild();

    Json messages_;
    bool withLog_;
    int selectedTab_ = 0;
    QList<qsizetype> tokens_; // counted once, when the inspector opens
    QToolButton* close_;
    QPushButton* contextTab_ = nullptr;
    QPushButton* logTab_ = nullptr;
    QLabel* title_;
    QLabel* trailing_;
    QTextBrowser* body_;
};
