#pragma once
// Small pieces the story pages share: the page bar with its own back button, the toasts of
// the story engine, and the dialogs of the reader (continue or rewrite options, one-line
// rewrite, line edit).
#include "core/story/StoryEngine.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <optional>

class QHBoxLayout;
class QLabel;
class QVBoxLayout;
class QWidget;
class ElidedLabel;
class QListView;
class QModelIndex;
class QStyleOptionViewItem;

class StoryUi {
public:
    StoryUi() = delete;

    struct Bar {
        QVBoxLayout* column;
        QHBoxLayout* actions; // right end of the bar
        ElidedLabel* title;
    };
    // A 48-pixel bar with a back button (which leaves the page) and an elided title.
    static Bar frame(QWidget* page, const QString& title);

    static void showNotice(StoryEngine::NoticeKind kind, const QString& text);

    // Role lists of the story dialogs: each row's avatar (the reference under `kAvatarRole`)
    // drawn as it arrives.
    static constexpr int kAvatarRole = Qt::UserRole + 7;
    static void drawAvatars(QListView* list);
    // The same with the role's description (under `kDescriptionRole`) on at most two lines
    // below its name, the last one ending in "…" when the description goes on.
    static constexpr int kDescriptionRole = Qt::UserRole + 8;
    static void drawRoleRows(QListView* list);
    // The lines such a row shows in `option`'s rectangle: the name, then up to two of the
    // description.
    static QStringList roleRowLines(const QModelIndex& index, const QStyleOptionViewItem& option, const QWidget* view);

    struct Options {
        int count = 6;
        QStringList roles;
        QString suggestion;
    };
    // The custom continuation (rewrite = false) or the rewrite-from-here dialog: the remembered
    // count and roles to start from, the story's roles to choose among. Nothing when cancelled.
    static QCoro::Task<std::optional<Options>> askOptions(QWidget* context, bool rewrite, int count, QStringList roles,
                                                          Json storyRoles);
    // The requirement text of a one-line rewrite; nothing when cancelled.
    static QCoro::Task<std::optional<QString>> askSingleRewrite(QWidget* context, QString lineText);
    // The edited text, trimmed; the dialog stays open while it is empty. Nothing when cancelled.
    static QCoro::Task<std::optional<QString>> askEditText(QWidget* context, QString text);
};
