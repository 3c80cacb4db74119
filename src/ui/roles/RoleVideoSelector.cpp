/*
 * Shows the present video reference in a label and changes it through three buttons. A picked
 * file, a typed address and a clearing each store the new value in video_, call refresh() to bring
 * the label and the clear button into line, and then tell the owner through onChanged_. A
 * cancelled or failed choice returns before any of these steps, so the old reference stays.
 */
#include "ui/roles/RoleVideoSelector.h"

#include "core/common/Clock.h"
#include "core/l10n/Tx.h"
#include "core/platform/Platform.h"
#include "core/store/PathUtils.h"
#include "ui/framework/Dialogs.h"
#include "ui/shell/ToastUtils.h"
#include "core/shell/AppErrorHandler.h"

#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

RoleVideoSelector::RoleVideoSelector(const QString& video, const QString& title, const QString& hint,
                                     std::function<void(const QString&)> onChanged, QWidget* parent)
    : QWidget(parent), video_(video), onChanged_(std::move(onChanged))
{
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    auto* t = new QLabel(title, this);
    t->setStyleSheet(QStringLiteral("font-weight: bold;"));
    v->addWidget(t);
    auto* h = new QLabel(hint, this);
    h->setProperty("hint", true);
    h->setStyleSheet(QStringLiteral("font-size: 12px;"));
    h->setWordWrap(true);
    v->addWidget(h);
    current_ = new QLabel(this);
    current_->setWordWrap(true);
    current_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    v->addWidget(current_);
    auto* row = new QHBoxLayout;
    auto* album = new QPushButton(tx("Select video from album", "从相册选择视频"), this);
    auto* url = new QPushButton(tx("Input video URL", "输入视频URL"), this);
    clear_ = new QPushButton(tx("Clear video", "清除视频"), this);
    connect(album, &QPushButton::clicked, this, &RoleVideoSelector::selectFromAlbum);
    connect(url, &QPushButton::clicked, this, &RoleVideoSelector::inputUrl);
    connect(clear_, &QPushButton::clicked, this, &RoleVideoSelector::clear);
    row->addWidget(album);
    row->addWidget(url);
    row->addWidget(clear_);
    row->addStretch(1);
    v->addLayout(row);
    // Comes last because refresh() uses current_ and clear_, which are created above.
    refresh();
}

// Takes a value from outside without calling onChanged_, so an owner that sets the video gets no
// echo of its own change.
void RoleVideoSelector::setVideo(const QString& video)
{
    video_ = video;
    refresh();
}

void RoleVideoSelector::refresh()
{
    current_->setText(video_.isEmpty() ? tx("No video", "未设置视频") : video_);
    clear_->setVisible(!video_.isEmpty());
}

void RoleVideoSelector::selectFromAlbum()
{
    const auto picked = Platform::picker().pickVideo(tx("Select video from album", "从相册选择视频"));
    if (!picked) return;
    // The copy gets a name from the current milliseconds, whatever the picked file was called.
    // QFile::copy does not overwrite, so a name already taken ends in the error message below.
    const QString target = QDir(PathUtils::documentsPath()).filePath(QStringLiteral("video_%1.mp4").arg(Clock::nowMs()));
    if (!QFile::copy(*picked, target)) {
        ToastUtils::showError(tx("Select video failed", "选择视频失败"));
        return;
    }
    video_ = PathUtils::getRelativePath(target);
    refresh();
    if (onChanged_) onChanged_(video_);
}

void RoleVideoSelector::inputUrl()
{
    QPointer<RoleVideoSelector> self(this);
    // The widget pointer is passed as a parameter, not captured: a coroutine keeps its parameters
    // in its frame, while captures would vanish with the temporary lambda.
    AppErrorHandler::spawn([](QPointer<RoleVideoSelector> self) -> QCoro::Task<void> {
        auto ask = Dialogs::askText(self, tx("Input video URL", "输入视频URL"), QString(), QStringLiteral("https://"),
                                    self->video_.startsWith(QLatin1String("http")) ? self->video_ : QString());
        const auto typed = co_await std::move(ask);
        // The widget can be destroyed while the question is open, so the pointer is tested before
        // any member is touched. Cancelled or blank input changes nothing.
        if (!self || !typed || typed->trimmed().isEmpty()) co_return;
        self->video_ = typed->trimmed();
        self->refresh();
        if (self->onChanged_) self->onChanged_(self->video_);
    }(self));
}

void RoleVideoSelector::clear()
{
    video_.clear();
    refresh();
    if (onChanged_) onChanged_(QString());
}
