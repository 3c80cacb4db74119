/*
 * Shared parts for the world pages: opening and closing pages, page and form frames, a search bar,
 * a list model over a JSON array, and painting helpers for cards. Pages are built by frame(),
 * which must run before helpers that look up the bar by its name. The text painting helpers also
 * work with a null painter and then just return their size, so a delegate can measure and draw
 * with the same calls. Colours come from AppTheme at the time of the call.
 */
#include "ui/world/WorldUi.h"

#include "core/l10n/Tx.h"
#include "ui/framework/Navigator.h"
#include "ui/settings/SettingsPageFrame.h"
#include "ui/shell/AppTheme.h"
#include "ui/widgets/ChoiceDialog.h"
#include "ui/widgets/LineIcons.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QScrollArea>
#include <QPushButton>
#include <QVBoxLayout>
#include <QPropertyAnimation>
#include <QTextLayout>
#include <QToolButton>

namespace {
// Keeps a title label's text cut to its width as the bar resizes.
class TitleElider : public QObject {
public:
    // The label is the parent, so the filter lives exactly as long as the label it points to.
    explicit TitleElider(QLabel* label) : QObject(label), label_(label) {}
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Resize) {
            // The full title comes from the property that setTitle() writes. The label's own text
            // may already be cut, and widening the bar could not bring the rest back from it.
            const QString full = label_->property("fullTitle").toString();
            label_->setText(label_->fontMetrics().elidedText(full, Qt::ElideRight, std::max(20, label_->width())));
        }
        // The event is only observed; false lets the label handle its resize as usual.
        return false;
    }

private:
    QLabel* label_;
};
}

namespace WorldPages {
void open(QWidget* from, QWidget* page)
{
    // Inside the creator panel this is the panel's own navigator.
    if (Navigator* nav = Navigator::of(from)) {
        auto shown = nav->push(page);
        Q_UNUSED(shown);
        return;
    }
    // Without a navigator the page is shown by itself, and this attribute makes closing it delete
    // it.
    page->setAttribute(Qt::WA_DeleteOnClose);
    page->show();
}

// Tries the navigator first and closes the page itself when there is none or it doesn't pop the
// page. Callers should treat the page as gone afterwards.
void close(QWidget* page)
{
    if (Navigator* nav = Navigator::of(page); nav && nav->popRoute(page)) return;
    // close() alone deletes just a page with WA_DeleteOnClose; deleteLater() covers the others and
    // is harmless when both apply.
    page->close();
    page->deleteLater();
}

// Returns the column inside the scroll area; callers add fields to it and use its parentWidget()
// as their parent. The Save button is handed back through save, which must not be null, and
// connecting it is left to the caller.
QVBoxLayout* formFrame(QWidget* page, const QString& title, QPushButton** save)
{
    QHBoxLayout* actions = nullptr;
    QWidget* body = frame(page, title, &actions);
    *save = new QPushButton(tx("Save", "保存"), page);
    (*save)->setObjectName(QStringLiteral("save"));
    (*save)->setFlat(true);
    (*save)->setStyleSheet(QStringLiteral("color:white;font-weight:bold;"));
    actions->addWidget(*save);
    auto* outer = new QVBoxLayout(body);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(body);
    // Lets the form follow the width of the scroll area instead of keeping its own size.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* host = new QWidget(scroll);
    host->setObjectName(QStringLiteral("formBody"));
    auto* col = new QVBoxLayout(host);
    col->setContentsMargins(16, 12, 16, 24);
    col->setSpacing(6);
    scroll->setWidget(host);
    outer->addWidget(scroll);
    return col;
}

// Needs a page already built by frame(), since it looks up the bar by name. The button goes in at
// index 1, second in the bar, and stays hidden until the caller shows it.
QToolButton* selectionCloseButton(QWidget* page)
{
    auto* bar = page->findChild<QWidget*>(QStringLiteral("pageBar"));
    QToolButton* b = barButton(bar, QStringLiteral("close"), tx("Exit multi-select", "退出多选"), QStringLiteral("leaveSelection"));
    static_cast<QHBoxLayout*>(bar->layout())->insertWidget(1, b);
    b->hide();
    return b;
}

QWidget* loadingView(QWidget* parent)
{
    auto* w = new QWidget(parent);
    auto* col = new QVBoxLayout(w);
    auto* progress = new QProgressBar(w);
    // An equal minimum and maximum makes Qt show a busy indicator instead of a percentage.
    progress->setRange(0, 0);
    progress->setMaximumWidth(160);
    progress->setTextVisible(false);
    col->addWidget(progress, 0, Qt::AlignCenter);
    return w;
}

// Both out parameters are written without a check, so neither may be null. The bar starts hidden,
// and the caller fills in the count and connects the button.
QWidget* selectionBar(QWidget* parent, QLabel** count, QPushButton** deleteButton)
{
    auto* bar = new QWidget(parent);
    bar->setObjectName(QStringLiteral("selectionBar"));
    auto* row = new QHBoxLayout(bar);
    *count = new QLabel(bar);
    (*count)->setObjectName(QStringLiteral("selectedCount"));
    *deleteButton = new QPushButton(tx("Delete", "删除"), bar);
    (*deleteButton)->setObjectName(QStringLiteral("deleteSelected"));
    row->addWidget(*count, 1);
    row->addWidget(*deleteButton);
    bar->hide();
    return bar;
}

QLineEdit* labelledField(QLayout* column, QWidget* parent, const QString& label, const QString& hint, const QString& objectName,
                         const QString& value)
{
    auto* l = new QLabel(label, parent);
    l->setWordWrap(true);
    auto* f = new QLineEdit(value, parent);
    f->setObjectName(objectName);
    f->setPlaceholderText(hint);
    // Ties the label to the field, so a shortcut in the label moves the focus there.
    l->setBuddy(f);
    column->addWidget(l);
    column->addWidget(f);
    return f;
}

bool confirmWord(QWidget* parent, const QString& title, const QStringList& lines, const QString& hint, const QString& confirm,
                 const QString& word, const QString& warning)
{
    ConfirmWordDialog::Params p;
    p.title = title;
    p.lines = lines;
    p.hint = hint;
    p.cancelText = tx("Cancel", "取消");
    p.confirmText = confirm;
    // The match is exact, including case: with the word DELETE, a typed "delete" is not accepted.
    p.accepts = [word](const QString& typed) { return typed == word; };
    p.wrongWordWarning = warning;
    // The dialog is attached to the whole window, not to the widget that asked; a null parent is
    // allowed.
    return ConfirmWordDialog::ask(parent ? parent->window() : nullptr, p);
}

// Wraps the page and returns the body for its content. Pass null for actions when the page has no
// buttons of its own; otherwise it receives a row at the end of the bar.
QWidget* frame(QWidget* page, const QString& title, QHBoxLayout** actions)
{
    QWidget* body = SettingsPageFrame::wrap(page, title);
    if (QLabel* t = SettingsPageFrame::titleLabel(page)) {
        t->setTextFormat(Qt::PlainText);
        t->setMinimumWidth(40);
        t->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred); // long names are cut, not the window widened
        t->installEventFilter(new TitleElider(t));
        // Stores the full title for the filter just installed; without it the next resize would
        // set the label to an empty text.
        setTitle(page, title);
    }
    if (auto* back = page->findChild<QToolButton*>(QStringLiteral("pageBack"))) back->setToolTip(tx("Back", "返回"));
    if (actions) {
        auto* bar = page->findChild<QWidget*>(QStringLiteral("pageBar"));
        auto* row = new QHBoxLayout;
        row->setSpacing(2);
        static_cast<QHBoxLayout*>(bar->layout())->addLayout(row);
        *actions = row;
    }
    return body;
}

// Change a title through this and not through the label, or the next resize puts the old one back.
// The tooltip keeps the whole title readable when the label is cut.
void setTitle(QWidget* page, const QString& title)
{
    QLabel* t = SettingsPageFrame::titleLabel(page);
    if (!t) return;
    t->setProperty("fullTitle", title);
    t->setToolTip(title);
    t->setText(t->fontMetrics().elidedText(title, Qt::ElideRight, std::max(20, t->width())));
}

QToolButton* barButton(QWidget* parent, const QString& icon, const QString& tooltip, const QString& objectName)
{
    auto* b = new QToolButton(parent);
    b->setObjectName(objectName);
    b->setIcon(LineIcons::icon(icon, Qt::white, 22));
    b->setIconSize(QSize(22, 22));
    b->setToolTip(tooltip);
    // The button has no text, so the tooltip also serves as its name for screen readers.
    b->setAccessibleName(tooltip);
    b->setAutoRaise(true);
    // Hides the small arrow Qt draws on a button with a menu, which would crowd the icon.
    b->setStyleSheet(QStringLiteral("QToolButton::menu-indicator{image:none;width:0;}"));
    return b;
}
}

WorldSearchBar::WorldSearchBar(const QString& hint, QWidget* parent) : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 4, 12, 4);
    field_ = new QLineEdit(this);
    field_->setObjectName(QStringLiteral("searchField"));
    field_->setProperty("kivelNotInput", true); // what is searched for is no input a form would lose
    field_->setPlaceholderText(hint);
    field_->addAction(LineIcons::icon(QStringLiteral("search"), CardPainting::muted()), QLineEdit::LeadingPosition);
    QAction* close = field_->addAction(LineIcons::icon(QStringLiteral("close"), CardPainting::muted()), QLineEdit::TrailingPosition);
    close->setToolTip(tx("Close search", "关闭搜索"));
    close->setObjectName(QStringLiteral("closeSearch"));
    row->addWidget(field_);
    connect(field_, &QLineEdit::textChanged, this, &WorldSearchBar::textChanged);
    // The bar is closed before the signal goes out, so a listener to closed() already finds the
    // field empty and the bar marked as not shown.
    connect(close, &QAction::triggered, this, [this] {
        hideBar();
        Q_EMIT closed();
    });
    // Starts with no height, so that the first showBar() can grow it from 0.
    setMaximumHeight(0);
    hide();
}

void WorldSearchBar::showBar()
{
    // Set before anything else, because a closing animation that is still running reads it when it
    // ends.
    shown_ = true;
    show();
    auto* a = new QPropertyAnimation(this, "maximumHeight", this);
    a->setDuration(200);
    a->setStartValue(0);
    a->setEndValue(sizeHint().height());
    a->start(QAbstractAnimation::DeleteWhenStopped);
    field_->setFocus();
}

void WorldSearchBar::hideBar()
{
    shown_ = false;
    // Clearing text sends textChanged with an empty string, so listeners drop the search as soon
    // as closing starts.
    field_->clear();
    auto* a = new QPropertyAnimation(this, "maximumHeight", this);
    a->setDuration(200);
    a->setStartValue(height());
    a->setEndValue(0);
    connect(a, &QPropertyAnimation::finished, this, [this] {
        // The bar may have been opened again during the 200 ms; shown_ is then true and it must
        // stay visible.
        if (!shown_) hide();
    });
    a->start(QAbstractAnimation::DeleteWhenStopped);
}

JsonRowsModel::JsonRowsModel(std::function<QString(const Json&)> text, QObject* parent)
    : QAbstractListModel(parent), text_(std::move(text))
{
}

void JsonRowsModel::setRows(Json rows)
{
    beginResetModel();
    // Anything but an array becomes an empty list, so the other methods can index rows_ without
    // checking its type.
    rows_ = rows.is_array() ? std::move(rows) : Json::array();
    endResetModel();
}

// A row out of range gives a shared empty object instead of failing. The reference into rows_
// holds until the next setRows(), so copy the entry before using it in a posted call.
const Json& JsonRowsModel::rowAt(int row) const
{
    static const Json empty = Json::object();
    return row >= 0 && size_t(row) < rows_.size() ? rows_[size_t(row)] : empty;
}

// The list is flat: a valid parent is a row, and rows have no children.
int JsonRowsModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(rows_.size()); }

QVariant JsonRowsModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid()) return {};
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) return text_(rowAt(index.row()));
    return {};
}

// For when the entries are the same but look different, for example expanded. An empty list has no
// first and last index to report, so dataChanged is skipped; layoutChanged makes views lay out
// their rows again.
void JsonRowsModel::refresh()
{
    if (!rows_.empty()) Q_EMIT dataChanged(index(0), index(int(rows_.size()) - 1));
    Q_EMIT layoutChanged();
}

namespace CardPainting {
QColor muted() { return AppTheme::color(AppTheme::scheme().onSurfaceVariant); }
QColor primary() { return AppTheme::color(AppTheme::scheme().primary); }
QColor onSurface() { return AppTheme::color(AppTheme::scheme().onSurface); }

QFont bold(QFont f)
{
    f.setBold(true);
    return f;
}

QFont small(QFont f)
{
    // 10 points become 8.5. The font must be sized in points, since Qt reports -1 for one sized in
    // pixels.
    f.setPointSizeF(f.pointSizeF() * 0.85);
    return f;
}

void card(QPainter* p, const QRect& rect, bool hovered, bool focused)
{
    if (!p) return;
    const ColorScheme& s = AppTheme::scheme();
    QPainterPath path;
    path.addRoundedRect(QRectF(rect), 12, 12);
    p->fillPath(path, AppTheme::color(hovered ? s.surfaceContainerHighest : s.surfaceContainerHigh));
    // The outline is drawn over the fill, so focus stays visible on a hovered card as well.
    if (focused) {
        p->setPen(QPen(AppTheme::color(s.primary), 1.5));
        p->drawPath(path);
    }
}

// Wraps content to the width of area and returns the height used; the height of area is ignored. A
// maxLines of 0 means no limit, and empty content takes no height.
int text(QPainter* p, const QRect& area, const QFont& font, const QColor& color, const QString& content, int maxLines)
{
    if (content.isEmpty()) return 0;
    const QFontMetrics fm(font);
    QString shown = content;
    // QTextLayout breaks lines at this character and not at '\n'. One character replaces one, so
    // positions in shown match those in content.
    shown.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(shown, font);
    QTextOption opt;
    opt.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(opt);
    layout.beginLayout();
    int y = 0;
    int lines = 0;
    QList<QPair<int, int>> ranges;
    while (true) {
        QTextLine l = layout.createLine();
        if (!l.isValid()) break;
        l.setLineWidth(area.width());
        l.setPosition(QPointF(0, y));
        // Lines advance by the font's line spacing here and in the drawing below, so both give the
        // same height: 3 lines at 18 make 54.
        y += fm.lineSpacing();
        ranges << qMakePair(l.textStart(), l.textLength());
        ++lines;
        if (maxLines > 0 && lines >= maxLines) break;
    }
    layout.endLayout();
    // Reaching the limit isn't enough, as text must also be left over. Two lines ending at
    // character 40 of 50 are cut; ending at 40 of 40 they are not.
    const bool cut = maxLines > 0 && lines >= maxLines && (ranges.last().first + ranges.last().second) < shown.size();
    if (p) {
        p->save();
        p->setFont(font);
        p->setPen(color);
        for (int i = 0; i < ranges.size(); ++i) {
            QString t = shown.mid(ranges[i].first, ranges[i].second);
            // A separator left at the end of a line would make drawText() break it once more.
            t.replace(QChar::LineSeparator, QLatin1Char(' '));
            if (i == ranges.size() - 1 && cut) {
                // The text goes on: the last line ends in an ellipsis, also when it would fit.
                t = t.trimmed();
                while (!t.isEmpty() && fm.horizontalAdvance(t + QStringLiteral("…")) > area.width()) t.chop(1);
                t += QStringLiteral("…");
            }
            p->drawText(QRect(area.left(), area.top() + i * fm.lineSpacing(), area.width(), fm.lineSpacing()),
                        Qt::AlignLeft | Qt::AlignVCenter, t);
        }
        p->restore();
    }
    return y;
}

// Draws one line, cut with an ellipsis. Unlike text(), it returns the height of a line even for
// empty content, so rows keep their height.
int line(QPainter* p, const QRect& area, const QFont& font, const QColor& color, const QString& content)
{
    const QFontMetrics fm(font);
    if (p) {
        p->save();
        p->setFont(font);
        p->setPen(color);
        QString flat = content;
        flat.replace(QLatin1Char('\n'), QLatin1Char(' '));
        p->drawText(QRect(area.left(), area.top(), area.width(), fm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                    fm.elidedText(flat, Qt::ElideRight, area.width()));
        p->restore();
    }
    return fm.height();
}

void selectMark(QPainter* p, const QPoint& at, bool on)
{
    if (p) p->drawPixmap(at, LineIcons::pixmap(on ? QStringLiteral("check_circle_filled") : QStringLiteral("circle"), on ? primary() : muted(), 22));
}

// Returns the width including 12 of padding, so a text of 40 makes a chip of 52. The content isn't
// cut here, so a caller with little room must shorten it first.
int chip(QPainter* p, const QPoint& topLeft, const QFont& font, const QColor& bg, const QColor& fg, const QString& content)
{
    const QFontMetrics fm(font);
    const int w = fm.horizontalAdvance(content) + 12;
    if (p) {
        const QRect r(topLeft, QSize(w, fm.height() + 4));
        QPainterPath path;
        path.addRoundedRect(QRectF(r), 6, 6);
        p->save();
        p->fillPath(path, bg);
        p->setFont(font);
        p->setPen(fg);
        p->drawText(r, Qt::AlignCenter, content);
        p->restore();
    }
    return w;
}
}
