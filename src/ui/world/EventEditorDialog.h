#pragma once
#include "core/common/Json.h"
#include "core/world/EventDraft.h"

#include <QWidget>
#include <functional>
#include <optional>
#include "ui/framework/TypedInput.h"

class EventBookEditorModel;
class QComboBox;
class QLineEdit;
class QVBoxLayout;
class TextareaWithFullScreen;
class UrlImagePreview;

// The full-window editor of one event of the open book: every field, the conditions of the
// chosen unlock and completion types, the save checks, and the save of the whole book. A
// failed save keeps it open with everything typed.
class EventEditorDialog : public QWidget, public FormLeaveGuard {
    Q_OBJECT
public:
    EventEditorDialog(EventBookEditorModel& model, const std::optional<Json>& event, std::function<void()> onSaved,
                      QWidget* parent = nullptr);

    EventDraft& draft() { return draft_; }
    QLineEdit* numberField() const { return number_; }
    QLineEdit* titleField() const { return title_; }
    QLineEdit* backgroundField() const { return background_; }
    QComboBox* unlockTypeBox() const { return unlockType_; }
    QComboBox* completeTypeBox() const { return completeType_; }
    QWidget* unlockArea() const { return unlockArea_; }
    QWidget* completeArea() const { return completeArea_; }
    UrlImagePreview* preview() const { return preview_; }
    // Returns whether the event was saved (the dialog then closes).
    bool save();

private:
    void rebuildUnlock();
    void rebuildComplete();
    void revealLastCondition(QWidget* area);
    QWidget* picker(Json& picked, QString& query, int maxHeight, bool isUnlock);
    QWidget* conditions(Json& list, const QString& header, bool isUnlock);

    EventBookEditorModel& model_;
    std::function<void()> onSaved_;
    EventDraft draft_;
    QString unlockQuery_, completeQuery_;
    QLineEdit* number_;
    QLineEdit* title_;
    TextareaWithFullScreen* scene_;
    TextareaWithFullScreen* process_;
    QLineEdit* background_;
    UrlImagePreview* preview_;
    QComboBox* unlockType_;
    QComboBox* completeType_;
    QWidget* unlockArea_;
    QWidget* completeArea_;
};
