#include "ui/settings/SettingsGeneralSections.h"
#include "ui/backup/BackupSettingsPage.h"
#include "ui/cloud/CloudServiceSettingsPage.h"

#include "core/common/KivelError.h"
#include "core/shell/AppErrorHandler.h"
#include "core/l10n/LocaleService.h"
#include "core/l10n/Tx.h"
#include "core/platform/Platform.h"
#include "core/prompt/MaskConfig.h"
#include "core/shell/ThemeService.h"
#include "core/shell/WindowManagerService.h"
#include "core/store/MessageManager.h"
#include "core/store/Preferences.h"
#include "core/store/StorageService.h"
#include "core/util/ColorContrast.h"
#include "ui/framework/Navigator.h"
#include "ui/framework/ViewBinding.h"
#include "ui/prompt/ChatConfigDialog.h"
#include "ui/prompt/InjectedPromptsPage.h"
#include "ui/prompt/MaskSettingsPage.h"
#include "ui/prompt/PromptSettingsPage.h"
#include "ui/settings/AboutPage.h"
#include "ui/settings/CreatorSettingsPage.h"
#include "ui/settings/HomeSettingsPage.h"
#include "ui/settings/RecycleBinPage.h"
#include "ui/world/EventBookSettingsPage.h"
#include "ui/world/KnowledgeBookSettingsPage.h"
#include "ui/shell/AppTheme.h"
#include "ui/prompt/UiServices.h"
#include "ui/settings/SpeechCacheSettingsPage.h"
#include "ui/shell/ToastUtils.h"
#include "ui/widgets/ClickableWidget.h"
#include "ui/widgets/HeadingLabel.h"
#include "ui/widgets/HsvColorPicker.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDebug>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
QWidget* section(const QString& title, QWidget*& body, QVBoxLayout*& col)
{
    auto* s = new QWidget;
    auto* outer = new QVBoxLayout(s);
    outer->setContentsMargins(0, 4, 0, 4);
    outer->addWidget(HeadingLabel::create(title, s));
    body = new QWidget(s);
    col = new QVBoxLayout(body);
    col->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(body);
    return s;
}

void openPage(QWidget* from, std::function<QWidget*()> builder, std::function<void()> afterClose = {})
{
    Navigator* nav = Navigator::of(from);
    if (!nav) return;
    if (!afterClose) {
        auto t = nav->push(std::move(builder));
        Q_UNUSED(t);
        return;
    }
    // The mask page changes the active mask: the tab redraws when it closes.
    auto run = [](Navigator* n, std::function<QWidget*()> b, std::function<void()> after) -> QCoro::Task<void> {
        QPointer<Navigator> guard(n);
        auto task = n->push(std::move(b));
        co_await std::move(task);
        if (guard && after) after();
    };
    AppErrorHandler::spawn(run(nav, std::move(builder), std::move(afterClose)));
}

// A row that opens a page: a button, so Tab reaches it and Enter or Space opens it, named
// after its title for assistive technology.
class EntryCard : public QAbstractButton {
public:
    QHBoxLayout* row;
    std::function<void()> onClick;
    EntryCard(const QString& title, QWidget* parent, bool small = false) : QAbstractButton(parent)
    {
        setObjectName(QStringLiteral("entryCard"));
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        // The button's text only names it ("&" would mark a shortcut): the label shows it.
        setText(QString(title).replace(QLatin1Char('&'), QStringLiteral("&&")));
        setAccessibleName(title);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        row = new QHBoxLayout(this);
        row->setContentsMargins(small ? 28 : 16, small ? 8 : 12, 12, small ? 8 : 12);
        auto* t = new QLabel(title, this);
        t->setObjectName(QStringLiteral("entryTitle"));
        row->addWidget(t, 1);
        connect(this, &QAbstractButton::clicked, this, [this] { if (onClick) onClick(); });
    }
    void addArrow(const QString& arrow = QStringLiteral("›")) { row->addWidget(new QLabel(arrow, this)); }
    QSize sizeHint() const override { return layout()->sizeHint(); }
    QSize minimumSizeHint() const override { return layout()->minimumSize(); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(palette().color(QPalette::Base));
        p.drawRoundedRect(QRectF(rect()), 10, 10);
    }
    void keyPressEvent(QKeyEvent* e) override
    {
        if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && e->modifiers() == Qt::NoModifier) {
            click();
            return;
        }
        QAbstractButton::keyPressEvent(e);
    }
};

class ColorDot : public QAbstractButton {
public:
    QColor color;
    bool rainbow = false;
    ColorDot(QColor c, QWidget* parent) : QAbstractButton(parent), color(c) { setFixedSize(22, 22); setCursor(Qt::PointingHandCursor); }
    // The dot of the theme colour in force; read at paint time, so the mark moves with a change.
    bool isCurrent() const { return !rainbow && color.rgba() == AppTheme::seed(); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
        if (isCurrent()) {
            // The chosen colour: a ring in the text colour around a smaller dot, and a tick.
            p.setPen(QPen(AppTheme::color(AppTheme::scheme().onSurface), 2));
            p.setBrush(Qt::NoBrush);
            p.drawEllipse(r.adjusted(0.5, 0.5, -0.5, -0.5));
            p.setPen(Qt::NoPen);
            p.setBrush(color);
            p.drawEllipse(r.adjusted(3.5, 3.5, -3.5, -3.5));
            QPen tick(ColorContrast::luminance(color) > 0.4 ? Qt::black : Qt::white, 1.8);
            tick.setCapStyle(Qt::RoundCap);
            p.setPen(tick);
            const QPointF c = r.center();
            p.drawPolyline(QVector<QPointF>{c + QPointF(-3.5, 0.2), c + QPointF(-1, 2.7), c + QPointF(3.8, -2.5)});
            return;
        }
        if (rainbow) {
            QConicalGradient g(rect().center(), 0);
            for (int i = 0; i <= 6; ++i) g.setColorAt(i / 6.0, QColor::fromHsvF(float(i % 6) / 6.f, 0.8f, 1.f));
            p.setBrush(g);
        } else {
            p.setBrush(color);
        }
        p.setPen(Qt::NoPen);
        p.drawEllipse(r.adjusted(2, 2, -2, -2));
        if (rainbow) { // the palette's hole
            p.setBrush(Qt::white);
            p.drawEllipse(QRectF(rect()).center(), 3.5, 3.5);
        }
    }
};

// The name a colour dot is read by: the presets by their own names, any other colour by its hue.
QString colourName(const QColor& c)
{
    switch (c.rgba()) {
    case 0xFFD4AF37: return tx("Gold", "金色");
    case 0xFF6750A4: return tx("Purple", "紫色");
    case 0xFF16A34A: return tx("Green", "绿色");
    case 0xFFE11D48: return tx("Rose", "玫红色");
    case 0xFF0EA5E9: return tx("Sky blue", "天蓝色");
    case 0xFFF59E0B: return tx("Amber", "琥珀色");
    default: break;
    }
    if (c.hsvSaturationF() < 0.15f) {
        if (c.valueF() > 0.85f) return tx("White", "白色");
        if (c.valueF() < 0.15f) return tx("Black", "黑色");
        return tx("Grey", "灰色");
    }
    const int h = c.hsvHue();
    if (h < 15 || h >= 345) return tx("Red", "红色");
    if (h < 45) return tx("Orange", "橙色");
    if (h < 70) return tx("Yellow", "黄色");
    if (h < 165) return tx("Green", "绿色");
    if (h < 195) return tx("Cyan", "青色");
    if (h < 250) return tx("Blue", "蓝色");
    if (h < 290) return tx("Purple", "紫色");
    return tx("Pink", "粉色");
}
}

QString SettingsGeneralSections::userGuideUrl() { return QStringLiteral("https://kivel.app/guide"); }

QWidget* SettingsGeneralSections::languageSection(QWidget*)
{
    QWidget* body;
    QVBoxLayout* col;
    QWidget* s = section(tx("Language Settings", "语言设置"), body, col);
    // Beside its heading and tied to it: a screen reader reads a drop-down by the label next to
    // it ("Language Settings"), not by the item it shows.
    auto* combo = new QComboBox(s);
    if (auto* heading = s->findChild<QLabel*>(QString(), Qt::FindDirectChildrenOnly)) heading->setBuddy(combo);
    body->hide();
    combo->setObjectName(QStringLiteral("language"));
    combo->setAccessibleName(tx("Language Settings", "语言设置"));
    combo->addItem(tx("Follow System", "跟随系统"), QStringLiteral("system"));
    combo->addItem(QStringLiteral("English"), QStringLiteral("en"));
    combo->addItem(QString::fromUtf8("简体中文"), QStringLiteral("zh"));
    const QString stored = Preferences::instance().string(QStringLiteral("selected_locale"), QStringLiteral("system"));
    combo->setCurrentIndex(std::max(0, combo->findData(stored)));
    QObject::connect(combo, &QComboBox::activated, combo, [combo](int i) {
        const QString value = combo->itemData(i).toString();
        QTimer::singleShot(0, [value] { LocaleService::instance().setLocale(value); });
    });
    s->layout()->addWidget(combo);
    return s;
}

QWidget* SettingsGeneralSections::themeSection(QWidget* page)
{
    QWidget* body;
    QVBoxLayout* col;
    QWidget* s = section(tx("Theme Settings", "主色设置"), body, col);
    auto* scroll = new QScrollArea(body);
    scroll->setFixedHeight(30);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* strip = new QWidget(scroll);
    auto* row = new QHBoxLayout(strip);
    row->setContentsMargins(0, 4, 0, 4);
    row->setSpacing(8);
    QList<quint32> colours = ThemeService::presetColors();
    try {
        colours += ThemeService(Preferences::instance()).getHistoryColors();
    } catch (const std::exception& e) {
        qWarning().noquote() << "Reading the colour history failed:" << errorText(e);
    }
    for (quint32 c : colours) {
        auto* dot = new ColorDot(QColor::fromRgba(c), strip);
        dot->setObjectName(QStringLiteral("colorDot"));
        ViewBinding::bind(dot, [dot] {
            dot->setAccessibleName(colourName(dot->color));
            dot->setToolTip(colourName(dot->color));
        });
        QObject::connect(dot, &QAbstractButton::clicked, dot, [c] {
            QTimer::singleShot(0, [c] {
                ThemeService t(Preferences::instance());
                // A preset or history colour: the history stays as it is. The screen shows the
                // colour stored; the store tells why one was not.
                if (t.saveThemeColor(c)) t.notifyThemeColorChanged(c);
            });
        });
        row->addWidget(dot);
    }
    auto* palette = new ColorDot(Qt::white, strip);
    palette->rainbow = true;
    palette->setObjectName(QStringLiteral("colorPicker"));
    ViewBinding::bind(palette, [palette] {
        palette->setAccessibleName(tx("Select Color", "选择颜色"));
        palette->setToolTip(tx("Select Color", "选择颜色"));
    });
    QPointer<QWidget> pageGuard(page);
    QObject::connect(palette, &QAbstractButton::clicked, palette, [pageGuard] {
        QDialog dlg(pageGuard ? pageGuard->window() : nullptr);
        dlg.setWindowTitle(tx("Select Color", "选择颜色"));
        auto* c = new QVBoxLayout(&dlg);
        c->addWidget(HeadingLabel::create(tx("Select Color", "选择颜色"), &dlg));
        const QColor start = QColor::fromRgba(ThemeService(Preferences::instance()).getThemeColor());
        auto* picker = new HsvColorPicker(start, false, true, &dlg);
        c->addWidget(picker);
        auto* buttons = new QHBoxLayout;
        buttons->addStretch();
        auto* cancel = new QPushButton(tx("Cancel", "取消"), &dlg);
        auto* ok = new QPushButton(tx("Confirm", "确定"), &dlg);
        buttons->addWidget(cancel);
        buttons->addWidget(ok);
        c->addLayout(buttons);
        QObject::connect(cancel, &QPushButton::clicked, &dlg, &QDialog::reject);
        QObject::connect(ok, &QPushButton::clicked, &dlg, &QDialog::accept);
        if (dlg.exec() != QDialog::Accepted) return;
        const quint32 chosen = picker->color().rgba();
        QTimer::singleShot(0, [chosen] {
            ThemeService t(Preferences::instance());
            if (!t.saveThemeColor(chosen)) return;
            t.notifyThemeColorChanged(chosen);
            try {
                t.addHistoryColor(chosen);
            } catch (const std::exception& e) {
                ToastUtils::showError(errorText(e));
            }
        });
    });
    row->addWidget(palette);
    row->addStretch();
    scroll->setWidget(strip);
    col->addWidget(scroll);
    return s;
}

QWidget* SettingsGeneralSections::windowSection(QWidget*, State state)
{
    QWidget* body;
    QVBoxLayout* col;
    QWidget* s = section(tx("Window Settings", "窗口设置"), body, col);
    auto* sw = new QCheckBox(tx("Always on Top", "窗口置顶"), body);
    sw->setObjectName(QStringLiteral("alwaysOnTop"));
    sw->setChecked(*state.alwaysOnTop);
    bool* flag = state.alwaysOnTop;
    QObject::connect(sw, &QCheckBox::toggled, sw, [sw, flag](bool) {
        // The switch shows what is stored: a write that fails (told by the store) turns it back.
        const bool stored = WindowManagerService::toggleAlwaysOnTop();
        *flag = stored;
        if (sw->isChecked() != stored) {
            const QSignalBlocker quiet(sw);
            sw->setChecked(stored);
        }
    });
    col->addWidget(sw);
    return s;
}

std::optional<Json> SettingsGeneralSections::shownMask()
{
    const auto list = MaskConfig::load(StorageService());
    if (!list.readable()) qWarning().noquote() << "Reading the masks failed:" << list.error;
    const auto active = MaskConfig::active(list.masks);
    if (!active || jsonString(*active, "name").isEmpty()) return std::nullopt;
    return active;
}

void SettingsGeneralSections::removeMaskChip(const Json& shown)
{
    // Matched by id: two masks may share a name.
    StorageService storage;
    const auto list = MaskConfig::load(storage);
    Json masks = list.masks;
    const QString id = jsonString(shown, "id");
    for (Json& m : masks) {
        if (jsonString(m, "id") != id) continue;
        m["isActive"] = "false";
        MaskConfig::save(storage, list, masks);
        return;
    }
}

SettingsGeneralSections::ChatSettings SettingsGeneralSections::readChatSettings()
{
    StorageService s;
    return ChatSettings{s.getSystemPrompt(), s.getHistoryCount(), s.getMaxTokens(), s.getEnableTemperature(),
                        s.getTemperature(), s.getGroupChatHistoryCount(), s.getGroupChatMaxTokens(), s.getChatMessagePageSize()};
}

void SettingsGeneralSections::saveChatSettings(const ChatSettings& v)
{
    StorageService s;
    s.saveSystemPrompt(v.systemPrompt.value_or(QString()), v.historyCount, v.maxTokens, v.enableTemperature, v.temperature);
    s.saveGroupChatSettings(v.groupHistoryCount, v.groupMaxTokens);
    s.setChatMessagePageSize(v.pageSize);
    MessageManager::setGlobalPageSize(v.pageSize);
}

std::function<void(QWidget*, const SettingsGeneralSections::ChatSettings&, std::function<void(SettingsGeneralSections::ChatSettings)>)>&
SettingsGeneralSections::chatConfigDialog()
{
    static std::function<void(QWidget*, const ChatSettings&, std::function<void(ChatSettings)>)> fn =
        [](QWidget* context, const ChatSettings& s, std::function<void(ChatSettings)> onSave) {
            const ChatConfigDialog::Values v{s.systemPrompt, s.historyCount, s.maxTokens, s.enableTemperature,
                                             s.temperature, s.groupHistoryCount, s.groupMaxTokens, s.pageSize};
            ChatConfigDialog::open(context, v, [onSave](ChatConfigDialog::Values e) {
                if (onSave)
                    onSave(ChatSettings{e.systemPrompt, e.historyCount, e.maxTokens, e.enableTemperature, e.temperature,
                                        e.groupChatHistoryCount, e.groupChatMaxTokens, e.messagePageSize});
            });
        };
    return fn;
}

QWidget* SettingsGeneralSections::otherSection(QWidget* page, State state)
{
    QWidget* body;
    QVBoxLayout* col;
    QWidget* s = section(tx("Other Settings", "其他设置"), body, col);
    col->setSpacing(8);
    // Room at the sides for the focus frame around a row.
    col->setContentsMargins(4, 0, 4, 0);
    QPointer<QWidget> guard(page);
    auto entry = [&](const QString& title, std::function<void()> action, bool small = false) {
        auto* card = new EntryCard(title, body, small);
        card->addArrow();
        card->onClick = std::move(action);
        return card;
    };
    col->addWidget(entry(tx("Cloud Service", "云服务"), [guard] { openPage(guard, [] { return new CloudServiceSettingsPage; }); }));
    col->addWidget(entry(tx("Chat Settings", "聊天设置"), [guard, state] {
        const ChatSettings values = readChatSettings();
        chatConfigDialog()(guard, values, [state](ChatSettings edited) {
            saveChatSettings(edited);
            if (state.redraw) state.redraw();
        });
    }));

    auto* masks = new EntryCard(tx("Mask List", "面具列表"), body);
    masks->setObjectName(QStringLiteral("entryCard"));
    if (const auto shown = shownMask()) {
        auto* chip = new QWidget(masks);
        chip->setObjectName(QStringLiteral("maskChip"));
        chip->setAttribute(Qt::WA_StyledBackground);
        // The chip's text in the colour made for the highlight ground (the default text colour
        // is as light as the ground).
        chip->setStyleSheet(QStringLiteral("#maskChip{background:palette(highlight);border-radius:10px;}"
                                           "#maskChip QLabel,#maskChip QToolButton{color:palette(highlighted-text);}"));
        auto* chipRow = new QHBoxLayout(chip);
        chipRow->setContentsMargins(8, 1, 2, 1);
        auto* name = new QLabel(jsonString(*shown, "name"), chip);
        name->setObjectName(QStringLiteral("maskName"));
        QFont f = name->font();
        f.setPointSizeF(f.pointSizeF() * 0.85);
        name->setFont(f);
        chipRow->addWidget(name);
        auto* remove = new QToolButton(chip);
        remove->setObjectName(QStringLiteral("removeMask"));
        remove->setText(QStringLiteral("✕"));
        remove->setAccessibleName(tx("Remove mask", "移除面具"));
        remove->setToolTip(tx("Remove mask", "移除面具"));
        remove->setAutoRaise(true);
        const Json m = *shown;
        QObject::connect(remove, &QToolButton::clicked, remove, [m, state] {
            QTimer::singleShot(0, [m, state] {
                try {
                    removeMaskChip(m);
                } catch (const std::exception& e) {
                    ToastUtils::showError(errorText(e));
                }
                if (state.redraw) state.redraw();
            });
        });
        chipRow->addWidget(remove);
        masks->row->addWidget(chip);
    }
    masks->addArrow();
    masks->onClick = [guard, state] { openPage(guard, [] { return new MaskSettingsPage; }, state.redraw); };
    col->addWidget(masks);
    col->addWidget(entry(tx("Backup & Restore", "备份与恢复"), [guard] { openPage(guard, [] { return new BackupSettingsPage; }); }));
    col->addWidget(entry(tx("Cache Settings", "缓存设置"), [guard] { openPage(guard, [] { return new SpeechCacheSettingsPage; }); }));

    auto* advanced = new EntryCard(tx("Advanced Settings", "进阶设置"), body);
    advanced->setObjectName(QStringLiteral("entryCard"));
    advanced->addArrow(*state.advancedExpanded ? QStringLiteral("▴") : QStringLiteral("▾"));
    bool* expanded = state.advancedExpanded;
    advanced->onClick = [expanded, state] {
        *expanded = !*expanded;
        if (state.redraw) QTimer::singleShot(0, state.redraw);
    };
    col->addWidget(advanced);
    if (*state.advancedExpanded) {
        col->addWidget(entry(tx("Knowledge Book Management", "知识库管理"), [guard] { openPage(guard, [] { return new KnowledgeBookSettingsPage; }); }, true));
        col->addWidget(entry(tx("Prompt Customization", "提示词自定义"), [guard] { openPage(guard, [] { return new PromptSettingsPage; }); }, true));
        col->addWidget(entry(tx("Prompt Injection", "提示词注入"), [guard] {
            openPage(guard, [] { return new InjectedPromptsPage(std::make_shared<StorageService>()); });
        }, true));
        col->addWidget(entry(tx("Event Book Management", "事件书管理"), [guard] { openPage(guard, [] { return new EventBookSettingsPage; }); }, true));
        col->addWidget(entry(tx("Discovery Page Settings", "发现页设置"), [guard] { openPage(guard, [] { return new HomeSettingsPage; }); }, true));
        col->addWidget(entry(tx("Recycle Bin", "回收站"), [guard] { openPage(guard, [] { return new RecycleBinPage; }); }, true));
    }
    col->addWidget(entry(tx("Creator Mode", "创作者模式"), [guard] { openPage(guard, [] { return new CreatorSettingsPage; }); }));
    col->addWidget(entry(tx("User Guide", "使用帮助"), [] {
        const QUrl url(userGuideUrl());
        try {
            // The user asked for the guide: a failure shows, with the address to open by hand.
            if (!Platform::urls().canOpen(url) || !Platform::urls().open(url))
                UiServices::showError(tx("Cannot open the user guide: ", "无法打开使用帮助: ") + url.toString());
        } catch (const std::exception& e) {
            UiServices::showError(tx("Cannot open the user guide: ", "无法打开使用帮助: ") + errorText(e));
        }
    }));
    col->addWidget(entry(tx("Privacy Policy", "隐私政策"), [guard] { openPage(guard, [] { return new PrivacyPolicyPage; }); }));
    col->addWidget(entry(tx("About", "关于"), [guard] { openPage(guard, [] { return new AboutPage; }); }));
    return s;
}
