#pragma once
#include "core/prompt/PromptSwitchesModel.h"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

class CardListView;
class GroupSelector;
class JsonListModel;
class QLabel;
class QStackedWidget;
class QVBoxLayout;
class StorageService;
struct CardRow;

// The switches of one chat's manual injected prompts. It reports the whole set of enabled ids
// after every change and stores nothing of the chat itself; its host does.
class InjectedPromptsManager : public QWidget {
    Q_OBJECT
public:
    InjectedPromptsManager(QStringList enabledPromptIds, std::function<void(const QStringList&)> onChanged,
                           std::shared_ptr<StorageService> storage, QWidget* parent = nullptr);
    ~InjectedPromptsManager() override;

    PromptSwitchesModel& model() { return model_; }
    CardListView* list() const { return list_; }
    QLabel* emptyText() const { return empty_; }
    GroupSelector* groupSelector() const { return groups_; }
    void switchGroup(const QString& group);
    void switchWholeGroup(bool on);

    // What the chat screen opens from its app bar: a page titled "Injected prompts manager"
    // over this component; the chat screen stores every reported set in its record.
    static QWidget* page(const QStringList& enabledPromptIds, std::function<void(const QStringList&)> onChanged);
    // Makes that page the chat screen's "prompts" side page.
    static void install();

private:
    void rebuild();
    CardRow buildRow(int row, int width) const;

    PromptSwitchesModel model_;
    std::function<void(const QStringList&)> onChanged_;
    std::shared_ptr<StorageService> storage_;
    JsonListModel* rows_;
    QVBoxLayout* groupsHost_;
    GroupSelector* groups_ = nullptr;
    QStackedWidget* stack_;
    QLabel* empty_;
    CardListView* list_;
};
