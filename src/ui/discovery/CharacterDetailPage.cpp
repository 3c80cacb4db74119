#include "ui/discovery/CharacterDetailPage.h"

#include "core/discovery/CardResourceImporter.h"
#include "core/discovery/HubPictureCache.h"
#include "core/l10n/Tx.h"
#include "core/shell/AppErrorHandler.h"
#include "core/store/StorageService.h"
#include "ui/framework/Navigator.h"
#include "ui/framework/ViewBinding.h"
#include "ui/shell/AppTheme.h"
#include "ui/prompt/UiServices.h"
#include "ui/widgets/HeadingLabel.h"
#include "ui/widgets/LineIcons.h"
#include "ui/widgets/PictureThumbnails.h"
#include "ui/widgets/SwitchTile.h"
#include "ui/widgets/WrapButton.h"

#include <QCoro/QCoroTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

struct CharacterDetailPage::Work {
    StorageService storage;
    CardResourceImporter importer{storage, [](CardResourceImporter::Notice n, const QString& text) {
        if (n == CardResourceImporter::Notice::info) UiServices::showInfo(text);
        else if (n == CardResourceImporter::Notice::warning) UiServices::showWarning(text);
        else UiServices::showError(text);
    }};
};

namespace {
QString pictureUrlOf(const Json& record)
{
    const QString cover = jsonString(record, "coverUrl");
    return cover.isEmpty() ? jsonString(record, "imageUrl") : cover;
}
}

const char* CharacterDetailPage::listKey(int kind)
{
    static const char* const keys[] = {"stories", "eventBooks", "knowledgeBases", "promptInjections"};
    return keys[kind];
}

QString CharacterDetailPage::sectionTitle(int kind)
{
    switch (kind) {
    case stories: return tx("Role story", "角色故事");
    case eventBooks: return tx("Event book", "事件书");
    case knowledgeBases: return tx("Knowledge book", "知识库");
    default: return tx("Prompt injection", "提示词注入");
    }
}

CharacterDetailPage::CharacterDetailPage(Json record, QWidget* parent)
    : QWidget(parent), record_(std::move(record)), work_(std::make_shared<Work>())
{
    setObjectName(QStringLiteral("characterDetailPage"));

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    // Title bar: the card's name and the same import as the button below.
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(16, 4, 8, 4);
    auto* title = new QLabel(jsonString(record_, "name"), this);
    title->setObjectName(QStringLiteral("cardTitle"));
    title->setWordWrap(true);
    QFont tf = title->font();
    tf.setPixelSize(20);
    tf.setBold(true);
    title->setFont(tf);
    bar->addWidget(title, 1);
    auto* importIcon = new QToolButton(this);
    importIcon->setObjectName(QStringLiteral("cardImportIcon"));
    importIcon->setAutoRaise(true);
    importIcon->setIconSize(QSize(22, 22));
    ViewBinding::bind(importIcon, [importIcon] {
        importIcon->setIcon(LineIcons::icon(QStringLiteral("download"), AppTheme::color(AppTheme::scheme().onSurface), 22));
        importIcon->setToolTip(tx("Import", "导入"));
    });
    connect(importIcon, &QToolButton::clicked, this, [this] { AppErrorHandler::spawn(handleSave()); });
    bar->addWidget(importIcon);
    outer->addLayout(bar);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget(scroll);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(16, 8, 16, 24);
    column->setSpacing(12);

    picture_ = new QLabel(content);
    picture_->setObjectName(QStringLiteral("cardPicture"));
    picture_->setAlignment(Qt::AlignCenter);
    picture_->setMinimumHeight(120);
    column->addWidget(picture_);
    connect(&HubPictureCache::instance(), &HubPictureCache::ready, this, [this](const QString& url) {
        if (url == pictureUrlOf(record_)) updatePicture();
    });
    connect(&PictureThumbnails::instance(), &PictureThumbnails::ready, this, &CharacterDetailPage::updatePicture);

    auto* intro = new QLabel(jsonString(record_, "intro"), content);
    intro->setObjectName(QStringLiteral("cardIntro"));
    intro->setWordWrap(true);
    intro->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(intro);

    auto* buttons = new QHBoxLayout;
    download_ = new WrapButton(QString(), content);
    download_->setObjectName(QStringLiteral("cardDownload"));
    ViewBinding::text(download_, [] { return tx("Download", "下载"); });
    connect(download_, &QPushButton::clicked, this, [this] { AppErrorHandler::spawn(handleDownload()); });
    import_ = new WrapButton(QString(), content);
    import_->setObjectName(QStringLiteral("cardImport"));
    ViewBinding::text(import_, [] { return tx("Import", "导入"); });
    connect(import_, &QPushButton::clicked, this, [this] { AppErrorHandler::spawn(handleSave()); });
    buttons->addWidget(download_, 1);
    buttons->addWidget(import_, 1);
    column->addLayout(buttons);

    for (int kind = 0; kind < 4; ++kind) buildSection(kind, content, column);
    column->addStretch(1);
    scroll->setWidget(content);
    outer->addWidget(scroll, 1);
}

CharacterDetailPage::~CharacterDetailPage() = default;

void CharacterDetailPage::buildSection(int kind, QWidget* parent, QVBoxLayout* column)
{
    Section& s = sections_[size_t(kind)];
    const Json list = record_.value(listKey(kind), Json());
    if (!list.is_array() || list.empty()) return;
    for (const Json& r : list) {
        const QString name = jsonString(r, "name");
        if (!s.names.contains(name)) {
            s.names << name;
            s.selected << true; // every resource starts selected
        }
    }
    column->addSpacing(8);
    column->addWidget(HeadingLabel::create(sectionTitle(kind), parent));
    for (int i = 0; i < s.names.size(); ++i) {
        auto* row = new SwitchTile(s.names[i], QString(), parent);
        row->setChecked(true);
        row->onToggled = [this, kind, name = s.names[i]](bool on) { setSelected(kind, name, on); };
        s.rows << row;
        column->addWidget(row);
    }
    s.button = new WrapButton(QString(), parent);
    s.button->setObjectName(QStringLiteral("importSelected_%1").arg(QLatin1String(listKey(kind))));
    ViewBinding::text(s.button, [kind] { return tx("Import selected ", "导入选中的") + sectionTitle(kind); });
    connect(s.button, &QPushButton::clicked, this, [this, kind] { AppErrorHandler::spawn(importKind(kind)); });
    column->addWidget(s.button);
}

bool CharacterDetailPage::isSelected(int kind, const QString& name) const
{
    const Section& s = sections_[size_t(kind)];
    const int i = int(s.names.indexOf(name));
    return i >= 0 && s.selected[i];
}

void CharacterDetailPage::setSelected(int kind, const QString& name, bool on)
{
    Section& s = sections_[size_t(kind)];
    const int i = int(s.names.indexOf(name));
    if (i < 0) return;
    s.selected[i] = on;
    if (i < s.rows.size() && s.rows[i]->isChecked() != on) s.rows[i]->setChecked(on);
}

void CharacterDetailPage::setBusy(int kind, bool on)
{
    Section& s = sections_[size_t(kind)];
    s.busy = on;
    if (s.button) s.button->setEnabled(!on);
}

QCoro::Task<void> CharacterDetailPage::handleSave()
{
    if (roleBusy_) co_return;
    UiServices::showInfo(tx("Importing role, please wait...", "正在导入角色，请耐心等候..."));
    roleBusy_ = true;
    import_->setEnabled(false);
    QPointer<CharacterDetailPage> self(this);
    co_await QCoro::sleepFor(std::chrono::milliseconds(300));
    if (!self) co_return;
    const Json request{{"type", "role"}, {"data", ss(jsonString(record_, "imageUrl"))}};
    roleBusy_ = false;
    import_->setEnabled(true);
    if (Navigator* nav = Navigator::enclosing(this)) nav->popRoute(this, qs(request.dump()));
}

QCoro::Task<void> CharacterDetailPage::importKind(int kind)
{
    Section& s = sections_[size_t(kind)];
    if (s.busy) co_return;
    QStringList picked;
    for (int i = 0; i < s.names.size(); ++i)
        if (s.selected[i]) picked << s.names[i];
    if (picked.isEmpty()) {
        UiServices::showWarning(tx("Please select at least one ", "请至少选择一个") + sectionTitle(kind));
        co_return;
    }
    const Json chosen = CardResourceImporter::selectedResources(record_.value(listKey(kind), Json::array()), picked);
    QPointer<CharacterDetailPage> self(this);
    setBusy(kind, true);
    if (kind == stories) {
        UiServices::showInfo(tx("Importing story, please wait...", "正在导入故事，请耐心等候..."));
        try {
            const QStringList addresses = CardResourceImporter::storyAddresses(chosen);
            if (!addresses.isEmpty()) {
                co_await QCoro::sleepFor(std::chrono::milliseconds(300));
                if (!self) co_return;
                setBusy(kind, false);
                const Json request{{"type", "stories"}, {"data", Json::array()}};
                Json r = request;
                for (const QString& a : addresses) r["data"].push_back(ss(a));
                if (Navigator* nav = Navigator::enclosing(this)) nav->popRoute(this, qs(r.dump()));
                co_return;
            }
        } catch (const std::exception& e) {
            UiServices::showError(tx("Story import failed: ", "故事导入失败: ") + QString::fromUtf8(e.what()));
        }
        if (self) setBusy(kind, false);
        co_return;
    }
    static const std::array<std::pair<const char*, const char*>, 4> waiting = {{
        {"", ""},
        {"Importing event book, please wait...", "正在导入事件书，请耐心等候..."},
        {"Importing knowledge book, please wait...", "正在导入知识库，请耐心等候..."},
        {"Importing prompt injection, please wait...", "正在导入提示词，请耐心等候..."},
    }};
    UiServices::showInfo(tx(waiting[size_t(kind)].first, waiting[size_t(kind)].second));
    const std::shared_ptr<Work> keep = work_;
    CardResourceImporter& importer = keep->importer;
    QCoro::Task<void> work = kind == eventBooks       ? importer.importEventBooks(chosen)
                             : kind == knowledgeBases ? importer.importKnowledgeBases(chosen)
                                                      : importer.importPromptInjections(chosen);
    co_await std::move(work);
    if (self) setBusy(kind, false);
}

QCoro::Task<void> CharacterDetailPage::handleDownload()
{
    QPointer<CharacterDetailPage> self(this);
    try {
        const std::shared_ptr<Work> keep = work_;
        auto task = keep->importer.downloadCardPicture(record_);
        const QString path = co_await std::move(task);
        if (self) UiServices::revealFile(path);
    } catch (const std::exception& e) {
        UiServices::showError(tx("Download failed: ", "下载失败: ") + QString::fromUtf8(e.what()));
    }
}

void CharacterDetailPage::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    updatePicture();
}

void CharacterDetailPage::updatePicture()
{
    const int side = qMax(120, width() - 32);
    const QString url = pictureUrlOf(record_);
    const QString file = HubPictureCache::instance().file(url);
    const qreal dpr = devicePixelRatioF();
    QPixmap pm = file.isEmpty() ? QPixmap() : PictureThumbnails::instance().cover(file, QSize(side, side) * dpr);
    if (!pm.isNull()) {
        pm.setDevicePixelRatio(dpr);
        picture_->setPixmap(pm);
        picture_->setFixedHeight(side);
        return;
    }
    picture_->setFixedHeight(qMin(side, 160));
    const bool failed = HubPictureCache::instance().failed(url);
    picture_->setPixmap(LineIcons::pixmap(failed ? QStringLiteral("error") : QStringLiteral("image"),
                                          AppTheme::color(AppTheme::scheme().onSurfaceVariant), 48));
}
