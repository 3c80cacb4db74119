#pragma once
#include "core/livepage/LivePagePickerModel.h"
#include "ui/framework/PopupDialog.h"

#include <QCoro/QCoroTask>
#include <QListView>
#include <memory>

class ChatEngine;
class QLineEdit;
class QStandardItemModel;

// The rows of the picker: a tap on a row's star pins or unpins it, a tap elsewhere opens it.
class LivePagePickerList : public QListView {
    Q_OBJECT
public:
    using QListView::QListView;
    static QRect starRect(const QRect& row) { return QRect(row.right() - 40, row.top() + (row.height() - 28) / 2, 28, 28); }
Q_SIGNALS:
    void opened(int row);
    void starred(int row);

protected:
    void mouseReleaseEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
};

// Opens any stored LivePage from a conversation without a tag in a reply, pins pages to the
// conversation, and leads to the LivePage management page.
class LivePagePickerDialog : public PopupDialog {
    Q_OBJECT
public:
    explicit LivePagePickerDialog(ChatEngine* engine, QWidget* parent = nullptr);
    ~LivePagePickerDialog() override;

    // Shows the picker over `context` and returns when it closes (a chosen page opens after).
    static QCoro::Task<void> open(QWidget* context, ChatEngine* engine);

    LivePagePickerModel& model() { return *model_; }
    QLineEdit* filterField() const { return filter_; }
    LivePagePickerList* list() const { return list_; }
    // The slugs shown now, in order.
    QStringList shownSlugs() const;

    void setFilter(const QString& text);
    void openRow(int row);
    void toggleStar(int row);

Q_SIGNALS:
    // The user chose a page; the opener shows it once the picker has closed.
    void pageChosen(const LivePageConfig& page);
    void manageChosen();

private:
    void rebuildRows();

    std::unique_ptr<LivePagePickerModel> model_;
    QString filterText_;
    QList<LivePageConfig> shown_;
    QLineEdit* filter_ = nullptr;
    LivePagePickerList* list_ = nullptr;
    QStandardItemModel* rows_;
};
