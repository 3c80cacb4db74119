#pragma once
#include "core/common/Json.h"
#include "core/world/ChatEventBinding.h"
#include "core/world/RowMarks.h"

#include <QCoro/QCoroTask>
#include <QWidget>
#include <memory>

class JsonRowsModel;
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QStackedWidget;
class QToolButton;
class StorageService;
class SwipeListView;

// A conversation's event book: the binding switch, the model's completion check, the chosen
// book and, per event of that book, its conditions and its progress switches; every change
// is written into the chat record at once. (The library of all books is EventBookSettingsPage.)
class ChatEventBookSettingsPage : public QWidget {
    Q_OBJECT
public:
    explicit ChatEventBookSettingsPage(const Json& chatRecord, QWidget* parent = nullptr);
    // Makes the chat screen's "eventbook" action open this page for its chat.
    static void install();
    ~ChatEventBookSettingsPage() override;

    ChatEventBinding& binding() { return *binding_; }
    QCheckBox* enabledSwitch() const { return enabled_; }
    QCheckBox* autoDetectSwitch() const { return autoDetect_; }
    QComboBox* bookChoice() const { return books_; }
    SwipeListView* list() const { return list_; }
    QToolButton* resetButton() const { return reset_; }

    void selectEventBook(const QString& bookId);
    void toggleEventBookEnabled(bool on);
    void toggleAutoDetect(bool on);
    void updateEventStatus(const QString& eventId, const char* flag, bool value);
    void resetEventBookStatus();
    // The lead under "No event book available": the event book library, where one is made;
    // back with a book, a switch turned on is bound to it.
    QCoro::Task<void> makeEventBook();

private:
    void refresh();
    void report(ChatEventBinding::Save result, const QString& success);
    void rowTapped(int row, QPoint at);

    std::unique_ptr<StorageService> storage_;
    std::unique_ptr<ChatEventBinding> binding_;
    QStackedWidget* stack_;
    QCheckBox* enabled_;
    QCheckBox* autoDetect_;
    QLabel* autoDetectHint_;
    QLabel* noBooks_;
    QPushButton* makeBook_;
    QComboBox* books_;
    SwipeListView* list_;
    JsonRowsModel* rows_;
    QToolButton* reset_;
    RowMarks marks_; // the expanded events
};
