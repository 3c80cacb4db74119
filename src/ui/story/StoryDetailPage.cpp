#include "ui/story/StoryDetailPage.h"

#include "core/l10n/Tx.h"
#include "core/shell/AppErrorHandler.h"
#include "core/story/StoryExport.h"
#include "core/story/StoryLineModel.h"
#include "ui/apiconfig/LongPressButton.h"
#include "ui/framework/AccessibleNames.h"
#include "ui/framework/Dialogs.h"
#include "ui/framework/Navigator.h"
#include "ui/shell/AppTheme.h"
#include "ui/shell/ToastUtils.h"
#include "ui/story/StoryInfoPage.h"
#include "ui/story/StoryLineView.h"
#include "ui/story/StoryUi.h"
#include "ui/story/ThinkingLogPage.h"
#include "ui/widgets/BusySpinner.h"
#include "ui/widgets/ElidedLabel.h"
#include "ui/widgets/LineIcons.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QToolButton>
#include <QVBoxLayout>

StoryDetailPage::StoryDetailPage(StoryEntry entry, QWidget* parent)
    : QWidget(parent)
    , engine_(new StoryEngine(std::move(entry), this))
    , model_(new StoryLineModel(engine_, this))
{
    setObjectName(QStringLiteral("storyDetailPage"));
    const StoryUi::Bar bar = StoryUi::frame(this, engine_->title());
    title_ = bar.title;
    menu_ = new QToolButton(this);
    menu_->setObjectName(QStringLiteral("storyMenu"));
    menu_->setIcon(LineIcons::icon(QStringLiteral("more"), Qt::white, 22));
    menu_->setAutoRaise(true);
    menu_->setToolTip(tx("More", "更多"));
    connect(menu_, &QToolButton::clicked, this, [this] {
        QMenu m(this);
        QAction* settings = m.addAction(LineIcons::icon(QStringLiteral("settings"), Qt::white), tx("Story settings", "故事设置"));
        QAction* share = m.addAction(LineIcons::icon(QStringLiteral("share"), Qt::white), tx("Share story", "分享故事"));
        QAction* log = m.addAction(LineIcons::icon(QStringLiteral("lightbulb"), Qt::white), tx("Thinking log", "推理日志"));
        // Opened 50 pixels below the icon, its right edge on the icon's, inside the window.
        QAction* chosen = m.exec(menu_->mapToGlobal(QPoint(menu_->width() - m.sizeHint().width(), 50)));
        if (chosen == settings) AppErrorHandler::spawn(openStoryInfo());
        else if (chosen == share) exportStory();
        else if (chosen == log) AppErrorHandler::spawn(showThinkingLog());
    });
    bar.actions->addWidget(menu_);

    view_ = new StoryLineView(model_, this);
    view_->setObjectName(QStringLiteral("story_talks_list"));
    view_->setAccessibleName(tx("Story", "故事"));
    bar.column->addWidget(view_, 1);
    connect(view_, &StoryLineView::rowTapped, this, &StoryDetailPage::tapLine);
    connect(view_, &StoryLineView::deleteRequested, this, [this](int row) { AppErrorHandler::spawn(confirmDelete(row)); });
    connect(view_, &StoryLineView::editRequested, this, [this](int row) { AppErrorHandler::spawn(editLine(row)); });

    button_ = new LongPressButton(QString(), this);
    button_->setObjectName(QStringLiteral("storyMainButton"));
    button_->setFixedHeight(128);
    button_->setStyleSheet(QStringLiteral("QPushButton#storyMainButton { border-radius: 8px; background: rgba(255,255,255,0.06); }"));
    auto* bv = new QVBoxLayout(button_);
    bv->setAlignment(Qt::AlignCenter);
    caption_ = new QLabel(button_);
    caption_->setObjectName(QStringLiteral("storyCaption"));
    caption_->setAlignment(Qt::AlignCenter);
    QFont cf = caption_->font();
    cf.setPixelSize(16);
    cf.setBold(true);
    caption_->setFont(cf);
    options_ = new QLabel(button_);
    options_->setObjectName(QStringLiteral("storyOptions"));
    options_->setAlignment(Qt::AlignCenter);
    options_->setWordWrap(true);
    options_->setStyleSheet(QStringLiteral("color: #BDBDBD; font-size: 12px;"));
    progress_ = new QLabel(button_);
    progress_->setObjectName(QStringLiteral("storyProgress"));
    progress_->setAlignment(Qt::AlignCenter);
    progress_->setStyleSheet(QStringLiteral("color: #BDBDBD;"));
    for (QLabel* l : {caption_, options_, progress_}) {
        l->setAttribute(Qt::WA_TransparentForMouseEvents);
        bv->addWidget(l);
    }
    auto* bw = new QWidget(this);
    auto* bl = new QHBoxLayout(bw);
    bl->setContentsMargins(16, 16, 16, 16);
    bl->addWidget(button_);
    bar.column->addWidget(bw);
    connect(button_, &LongPressButton::tapped, this, &StoryDetailPage::tapMain);
    connect(button_, &LongPressButton::longPressed, this, &StoryDetailPage::longPressMain);

    connect(engine_, &StoryEngine::notice, this, [](StoryEngine::NoticeKind k, const QString& t) { StoryUi::showNotice(k, t); });
    connect(engine_, &StoryEngine::stateChanged, this, &StoryDetailPage::refresh);
    engine_->loadSettings();
    refresh();
}

StoryDetailPage::~StoryDetailPage() = default;

void StoryDetailPage::refresh()
{
    title_->setText(engine_->title());
    const StoryEngine::ButtonState state = engine_->buttonState();
    caption_->setText(engine_->buttonText());
    options_->setText(engine_->optionsCaption());
    options_->setVisible(state == StoryEngine::ButtonState::endOfScript);
    progress_->setText(engine_->progressText());
    progress_->setVisible(state != StoryEngine::ButtonState::busy);
    button_->setEnabled(state != StoryEngine::ButtonState::busy);
    AccessibleNames::derive(button_); // read by its caption as it is now ("Continue", "Write")
}

void StoryDetailPage::tapMain()
{
    switch (engine_->buttonState()) {
    case StoryEngine::ButtonState::busy: return;
    case StoryEngine::ButtonState::reading: engine_->showNextTalk(); return;
    case StoryEngine::ButtonState::endOfScript: AppErrorHandler::spawn(engine_->generateStoryEndingDirect()); return;
    }
}

void StoryDetailPage::longPressMain()
{
    if (engine_->buttonState() == StoryEngine::ButtonState::endOfScript) AppErrorHandler::spawn(showCustomContinueDialog());
}

void StoryDetailPage::tapLine(int row, QPoint inRow)
{
    const QString key = model_->keyAt(row);
    if (key.isEmpty()) return;
    if (engine_->menuOpen(key)) {
        switch (view_->menuButtonAt(row, inRow)) {
        case 0: AppErrorHandler::spawn(copyLine(key)); return;
        case 1: AppErrorHandler::spawn(rewriteSentence(key)); return;
        case 2: AppErrorHandler::spawn(rewriteSubsequent(key)); return;
        default: break;
        }
    }
    engine_->toggleMenu(key);
}

QCoro::Task<void> StoryDetailPage::copyLine(QString key)
{
    const int pos = StoryDocument::indexOfKey(engine_->talks(), key);
    if (pos >= 0) QGuiApplication::clipboard()->setText(StoryDocument::pick(engine_->talks()[size_t(pos)], "text"));
    ToastUtils::showInfo(tx("Copy to clipboard success", "已复制到剪贴板"));
    engine_->toggleMenu(key);
    co_return;
}

QCoro::Task<void> StoryDetailPage::rewriteSentence(QString key)
{
    QPointer<StoryDetailPage> self(this);
    engine_->toggleMenu(key);
    const int pos = StoryDocument::indexOfKey(engine_->talks(), key);
    if (pos < 0) co_return;
    auto ask = StoryUi::askSingleRewrite(this, StoryDocument::pick(engine_->talks()[size_t(pos)], "text"));
    const std::optional<QString> suggestion = co_await std::move(ask);
    if (!self || !suggestion) co_return;
    AppErrorHandler::spawn(engine_->rewriteSingle(key, *suggestion));
}

QCoro::Task<void> StoryDetailPage::rewriteSubsequent(QString key)
{
    QPointer<StoryDetailPage> self(this);
    engine_->toggleMenu(key);
    auto ask = StoryUi::askOptions(this, true, engine_->lastGenerateCount(), engine_->lastSelectedRoles(), engine_->roles());
    const std::optional<StoryUi::Options> o = co_await std::move(ask);
    if (!self || !o) co_return;
    engine_->saveCustomSettings(o->count, o->roles);
    AppErrorHandler::spawn(engine_->rewriteFrom(key, o->count, o->suggestion, o->roles));
}

QCoro::Task<void> StoryDetailPage::showCustomContinueDialog()
{
    QPointer<StoryDetailPage> self(this);
    auto ask = StoryUi::askOptions(this, false, engine_->lastGenerateCount(), engine_->lastSelectedRoles(), engine_->roles());
    const std::optional<StoryUi::Options> o = co_await std::move(ask);
    if (!self || !o) co_return;
    engine_->saveCustomSettings(o->count, o->roles);
    AppErrorHandler::spawn(engine_->generateCustomStoryEnding(o->count, o->suggestion, o->roles));
}

QCoro::Task<void> StoryDetailPage::confirmDelete(int row)
{
    QPointer<StoryDetailPage> self(this);
    const QString key = model_->keyAt(row);
    if (key.isEmpty() || engine_->isLineGenerating(key)) co_return;
    const QString text = StoryDocument::pick(engine_->talkAt(row), "text");
    auto ask = Dialogs::confirm(this, tx("Confirm Delete", "确认删除"),
                                tx("Are you sure you want to delete this message?", "确定要删除这条对话吗？") + QStringLiteral("\n\n\"")
                                    + text + QLatin1Char('"'),
                                tx("Confirm", "确定"), tx("Cancel", "取消"));
    const bool yes = co_await std::move(ask);
    if (!self || !yes) co_return;
    engine_->deleteTalk(key);
}

QCoro::Task<void> StoryDetailPage::editLine(int row)
{
    QPointer<StoryDetailPage> self(this);
    const QString key = model_->keyAt(row);
    if (key.isEmpty() || engine_->isLineGenerating(key)) co_return;
    auto ask = StoryUi::askEditText(this, StoryDocument::pick(engine_->talkAt(row), "text"));
    const std::optional<QString> text = co_await std::move(ask);
    if (!self || !text) co_return;
    engine_->updateTalkText(key, *text);
}

QCoro::Task<void> StoryDetailPage::openStoryInfo()
{
    QPointer<StoryDetailPage> self(this);
    Navigator* nav = Navigator::of(this);
    if (!nav) co_return;
    const Json meta = engine_->document().contains("meta") && engine_->document()["meta"].is_object()
                          ? engine_->document()["meta"] : Json::object();
    StoryEntry entry = engine_->entry();
    auto pushed = nav->push([self, meta, entry] {
        auto* page = new StoryInfoPage(meta, entry, {});
        page->setOnRestart([self] { if (self) self->engine_->restart(); });
        return page;
    });
    co_await std::move(pushed);
    if (!self) co_return;
    engine_->takeOverStored();
    refresh();
}

void StoryDetailPage::exportStory()
{
    for (const StoryExport::Notice& n : StoryExport::exportStory(engine_->document())) {
        switch (n.kind) {
        case StoryExport::Notice::Kind::info:
            if (!n.savedPath.isEmpty()) ToastUtils::showFileSaved(n.text, n.savedPath);
            else ToastUtils::showInfo(n.text);
            break;
        case StoryExport::Notice::Kind::warning: ToastUtils::showWarning(n.text); break;
        case StoryExport::Notice::Kind::error: ToastUtils::showError(n.text); break;
        }
    }
}

QCoro::Task<void> StoryDetailPage::showThinkingLog()
{
    Navigator* nav = Navigator::of(this);
    if (!nav) co_return;
    auto pushed = nav->push([] { return new ThinkingLogPage; });
    co_await std::move(pushed);
}
