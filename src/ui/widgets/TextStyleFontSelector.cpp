/*
 * Lets the user pick a font name for each of three text styles and reports it through callbacks.
 * The entry draws its samples and buttons from p_; a button opens the modal dialog with copies of
 * the entry's font lists, and the result goes to that row's callback, while p_ waits for
 * setParams. In the dialog previewFont_ is the working choice: lists, name field and tabs write
 * it, rebuildLists and refreshPreview show it, and confirm() turns it into chosen_. After a font
 * is added or deleted, entry and dialog both read the custom fonts again from FontManagerService.
 */
#include "ui/widgets/TextStyleFontSelector.h"

#include "core/l10n/Tx.h"
#include "core/platform/Platform.h"
#include "core/shell/FontDisplayNames.h"
#include "core/shell/FontManagerService.h"
#include "ui/shell/AppTheme.h"
#include "ui/widgets/LineIcons.h"
#include "ui/widgets/WidgetToasts.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
// This hook and the two below are empty by default, which selects the real font database, file
// picker or message box. They return references so that the setters can assign to them, and they
// are shared by the whole process.
std::function<std::optional<QStringList>()>& systemFontSource()
{
    static std::function<std::optional<QStringList>()> fn;
    return fn;
}
std::function<QString()>& filePicker()
{
    static std::function<QString()> fn;
    return fn;
}
std::function<bool(const QString&)>& deleteConfirm()
{
    static std::function<bool(const QString&)> fn;
    return fn;
}

// Takes the face from the font service but the point size from `base`, so a sample in another font
// keeps the size of the widget it sits in.
QFont fontOf(const QString& name, const QFont& base)
{
    QFont f = FontManagerService::instance().fontFor(name);
    f.setPointSizeF(base.pointSizeF());
    return f;
}

struct RowDef {
    const char* en;
    const char* zh;
    const char* titleEn;
    const char* titleZh;
};
// The index is the row number in fillBody and openRow: 0 normal, 1 italic, 2 bold. The font and
// callback arrays there follow the same order.
const RowDef kRows[] = {{"Normal text font", "普通文字字体", "Select normal text font", "选择普通文字字体"},
                        {"Italic text font", "斜体文字字体", "Select italic text font", "选择斜体文字字体"},
                        {"Bold text font", "加粗文字字体", "Select bold text font", "选择加粗文字字体"}};
}

void TextStyleFontSelector::setSystemFontSourceForTests(std::function<std::optional<QStringList>()> fn)
{
    systemFontSource() = std::move(fn);
}
void FontPickerDialog::setFilePickerForTests(std::function<QString()> fn) { filePicker() = std::move(fn); }
void FontPickerDialog::setConfirmForTests(std::function<bool(const QString&)> fn) { deleteConfirm() = std::move(fn); }

QString TextStyleFontSelector::displayNameOf(const QString& font, const QString& defaultName)
{
    return FontDisplayNames::displayName(font, defaultName);
}

TextStyleFontSelector::TextStyleFontSelector(Params params, QWidget* parent)
    : ExpandableEntry(parent), p_(std::move(params))
{
    rebuild();
    QPointer<TextStyleFontSelector> self(this);
    // The font lists are read in a later turn of the event loop, so the constructor returns
    // without waiting for them; until then presetFonts() and customFonts() are empty. With `this`
    // as context the timer is dropped if the entry is destroyed first.
    QTimer::singleShot(0, this, [self] {
        if (!self) return;
        self->loadSystemFonts();
        self->loadCustomFonts();
    });
}

void TextStyleFontSelector::loadSystemFonts()
{
    loading_ = true;
    std::optional<QStringList> system;
    if (systemFontSource()) system = systemFontSource()();
    else system = QFontDatabase::families();
    // No value means that the source failed, and the built-in fallback list is used. An empty list
    // is a valid answer and still goes through presetFonts.
    fonts_ = system ? FontDisplayNames::presetFonts(*system) : FontDisplayNames::fallbackFonts();
    loading_ = false;
}

void TextStyleFontSelector::loadCustomFonts()
{
    customFonts_ = FontManagerService::instance().getCustomFonts();
}

void TextStyleFontSelector::setParams(Params params)
{
    p_ = std::move(params);
    rebuild();
}

QStringList TextStyleFontSelector::collapsedSamples() const
{
    QStringList out;
    if (!header_) return out;
    // The header may hold other labels as well, so only names starting with "sample" count. With
    // showItalic set and showBold not, the result holds sampleNormal and sampleItalic.
    for (QLabel* l : header_->findChildren<QLabel*>())
        if (l->objectName().startsWith(QLatin1String("sample"))) out << l->objectName();
    return out;
}

QList<QPushButton*> TextStyleFontSelector::rowButtons() const
{
    return body_ ? body_->findChildren<QPushButton*>(QStringLiteral("fontValue")) : QList<QPushButton*>();
}

void TextStyleFontSelector::fillHeader(QWidget* header, QHBoxLayout* row)
{
    // The label's own font is passed as the base for the size; italic and bold are set after the
    // lookup, so the style holds whatever the service returned.
    auto sample = [&](const char* name, const QString& font, bool italic, bool bold, const char* bg) {
        auto* l = new QLabel(QStringLiteral("Aa"), header);
        l->setObjectName(QString::fromLatin1(name));
        QFont f = fontOf(font, l->font());
        f.setItalic(italic);
        f.setBold(bold);
        l->setFont(f);
        l->setStyleSheet(QStringLiteral("QLabel{background:%1;border-radius:4px;padding:2px 6px;color:white;}").arg(QLatin1String(bg)));
        row->addWidget(l);
    };
    sample("sampleNormal", p_.normalFont, false, false, "#5C6BC0");
    if (p_.showItalic) sample("sampleItalic", p_.italicFont, true, false, "#26A69A");
    if (p_.showBold) sample("sampleBold", p_.boldFont, false, true, "#EF6C00");
}

void TextStyleFontSelector::fillBody(QWidget* body, QVBoxLayout* column)
{
    const QString fonts[] = {p_.normalFont, p_.italicFont, p_.boldFont};
    // All three rows are built: showItalic and showBold affect only the samples in the header.
    for (int i = 0; i < 3; ++i) {
        auto* row = new QHBoxLayout;
        auto* label = new QLabel(tx(kRows[i].en, kRows[i].zh), body);
        QFont lf = label->font();
        lf.setItalic(i == 1);
        lf.setBold(i == 2);
        label->setFont(lf);
        row->addWidget(label, 1);
        auto* value = new QPushButton(displayNameOf(fonts[i], FontDisplayNames::defaultMarker()), body);
        value->setObjectName(QStringLiteral("fontValue"));
        QFont vf = fontOf(fonts[i], value->font());
        vf.setItalic(i == 1);
        vf.setBold(i == 2);
        value->setFont(vf);
        connect(value, &QPushButton::clicked, this, [this, i] { openRow(i); });
        row->addWidget(value);
        column->addLayout(row);
    }
}

void TextStyleFontSelector::openRow(int row)
{
    const Callback cbs[] = {p_.onNormalChanged, p_.onItalicChanged, p_.onBoldChanged};
    const QString fonts[] = {p_.normalFont, p_.italicFont, p_.boldFont};
    // A copy, because a reset reports while the dialog is open and the caller may answer with
    // setParams, which replaces p_.
    const Callback cb = cbs[row];
    FontPickerDialog::Params dp;
    dp.title = tx(kRows[row].titleEn, kRows[row].titleZh);
    dp.currentFont = fonts[row];
    dp.fonts = fonts_;
    dp.customFonts = customFonts_;
    dp.isLoading = loading_;
    // Reported at once, with the custom flag false; closing the dialog with Cancel afterwards does
    // not take it back.
    dp.onReset = [cb](const QString& name) { if (cb) cb(name, false); };
    QPointer<TextStyleFontSelector> self(this);
    // The dialog belongs to the window, not to this entry, so the entry could be gone when a font
    // is added or deleted.
    dp.onCustomFontsChanged = [self] { if (self) self->loadCustomFonts(); };
    FontPickerDialog dlg(dp, window());
    dlg.exec();
    // Cancel and the close button leave chosen() empty, and nothing is reported. "Arial" is
    // reported as ("Arial", true), the marker as ("Default", false).
    if (const auto f = dlg.chosen(); f && cb) cb(*f, *f != FontDisplayNames::defaultMarker());
}

FontPickerDialog::FontPickerDialog(Params params, QWidget* parent)
    : QDialog(parent), p_(std::move(params))
{
    // The dialog edits these two copies; p_.currentFont stays as the value to which the Preset and
    // Custom tabs return.
    previewFont_ = p_.currentFont;
    localCustomFonts_ = p_.customFonts;
    setWindowTitle(p_.title);
    if (parent) setGeometry(parent->window()->geometry());
    auto* col = new QVBoxLayout(this);

    auto* bar = new QHBoxLayout;
    auto* close = new QToolButton(this);
    close->setText(QStringLiteral("✕"));
    close->setAutoRaise(true);
    auto* title = new QLabel(p_.title, this);
    QFont tf = title->font();
    tf.setBold(true);
    title->setFont(tf);
    auto* reset = new QToolButton(this);
    reset->setText(QStringLiteral("↺"));
    reset->setAutoRaise(true);
    reset->setToolTip(tx("Reset to default", "重置为默认"));
    bar->addWidget(close);
    bar->addWidget(title, 1);
    bar->addWidget(reset);
    col->addLayout(bar);
    // Clearing chosen_ before reject() makes the caller see no choice, whatever was previewed.
    connect(close, &QToolButton::clicked, this, [this] { chosen_.reset(); reject(); });
    connect(reset, &QToolButton::clicked, this, &FontPickerDialog::titleBarReset);

    auto* tabs = new QHBoxLayout;
    // The order must match the order in which the pages are added to pages_, since selectTab uses
    // one index for both.
    const char* tabNames[][2] = {{"Preset", "预设"}, {"Manual", "输入"}, {"Custom", "自定义"}};
    for (int i = 0; i < 3; ++i) {
        auto* b = new QPushButton(tx(tabNames[i][0], tabNames[i][1]), this);
        b->setCheckable(true);
        b->setStyleSheet(QStringLiteral("QPushButton:checked{background:palette(highlight);color:palette(highlighted-text);}"));
        connect(b, &QPushButton::clicked, this, [this, i] { selectTab(i); });
        tabs->addWidget(b);
        tabButtons_.append(b);
    }
    col->addLayout(tabs);

    pages_ = new QStackedWidget(this);
    // Preset
    auto* presetPage = new QWidget(pages_);
    auto* presetCol = new QVBoxLayout(presetPage);
    presetCol->setContentsMargins(0, 0, 0, 0);
    if (p_.isLoading) {
        presetCol->addWidget(new QLabel(QStringLiteral("…"), presetPage), 0, Qt::AlignCenter);
        // The list exists even while loading, hidden and outside the layout, because rebuildLists
        // and the connection below use it unconditionally.
        presetList_ = new QListWidget(presetPage);
        presetList_->hide();
    } else {
        presetList_ = new QListWidget(presetPage);
        presetCol->addWidget(presetList_);
    }
    connect(presetList_, &QListWidget::itemClicked, this, [this](QListWidgetItem* it) {
        // The item's text is a display name, so the real font name is read from UserRole.
        // toString() gives a string of its own, which is needed because setPreviewFont rebuilds
        // the list and deletes the item.
        setPreviewFont(it->data(Qt::UserRole).toString());
    });
    pages_->addWidget(presetPage);
    // Manual
    auto* manualPage = new QWidget(pages_);
    auto* manualCol = new QVBoxLayout(manualPage);
    manualCol->addWidget(new QLabel(tx("Font Name", "字体名称"), manualPage));
    manual_ = new QLineEdit(manualPage);
    manual_->setPlaceholderText(tx("Enter font name, e.g.: Arial, Microsoft YaHei, etc.", "输入字体名称，如: Arial, 微软雅黑, etc."));
    manual_->setClearButtonEnabled(true);
    manualCol->addWidget(manual_);
    connect(manual_, &QLineEdit::textChanged, this, [this](const QString& t) {
        // Surrounding blanks are dropped: "  Arial " previews "Arial". An empty or blank field
        // stands for the default marker.
        const QString trimmed = t.trimmed();
        setPreviewFont(trimmed.isEmpty() ? FontDisplayNames::defaultMarker() : trimmed);
    });
    auto* note = new QLabel(tx("Hint: Enter the exact font name. If the font doesn't exist, it will display as the default font",
                               "提示：输入准确的字体名称，如果字体不存在将显示为默认字体"), manualPage);
    note->setWordWrap(true);
    manualCol->addWidget(note);
    auto* quick = new QHBoxLayout;
    for (const QString& q : FontDisplayNames::quickChoices()) {
        auto* b = new QPushButton(q, manualPage);
        // setText alone is not enough: it emits no textChanged when the field already holds this
        // name, as after a title bar reset, which changes the preview but not the field.
        connect(b, &QPushButton::clicked, this, [this, q] { manual_->setText(q); setPreviewFont(q); });
        quick->addWidget(b);
    }
    quick->addStretch();
    manualCol->addLayout(quick);
    manualCol->addStretch();
    pages_->addWidget(manualPage);
    // Custom
    auto* customPage = new QWidget(pages_);
    auto* customCol = new QVBoxLayout(customPage);
    auto* add = new QPushButton(tx("Add Font", "添加字体"), customPage);
    add->setObjectName(QStringLiteral("addFont"));
    customCol->addWidget(add);
    connect(add, &QPushButton::clicked, this, &FontPickerDialog::addCustomFont);
    customEmpty_ = new QWidget(customPage);
    auto* emptyCol = new QVBoxLayout(customEmpty_);
    auto* bigIcon = new QLabel(customEmpty_);
    bigIcon->setPixmap(LineIcons::pixmap(QStringLiteral("font"), Qt::gray, 48));
    emptyCol->addWidget(bigIcon, 0, Qt::AlignCenter);
    emptyCol->addWidget(new QLabel(tx("No custom fonts", "暂无自定义字体"), customEmpty_), 0, Qt::AlignCenter);
    emptyCol->addWidget(new QLabel(tx("Click the button above to add font files", "点击上方按钮添加字体文件"), customEmpty_), 0, Qt::AlignCenter);
    customCol->addWidget(customEmpty_);
    customList_ = new QListWidget(customPage);
    customCol->addWidget(customList_);
    connect(customList_, &QListWidget::itemClicked, this, [this](QListWidgetItem* it) {
        setPreviewFont(it->data(Qt::UserRole).toString());
    });
    pages_->addWidget(customPage);
    // The pages and the preview below share the spare height two to one.
    col->addWidget(pages_, 2);

    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    col->addWidget(line);
    auto* heading = new QLabel(tx("Font Preview", "字体预览"), this);
    QFont hf = heading->font();
    hf.setBold(true);
    heading->setFont(hf);
    col->addWidget(heading);
    preview_ = new QLabel(QString::fromUtf8("The quick brown fox jumps over the lazy dog. 快速的棕色狐狸跳过懒惰的狗。1234567890"), this);
    preview_->setWordWrap(true);
    auto* previewScroll = new QScrollArea(this);
    previewScroll->setWidget(preview_);
    previewScroll->setWidgetResizable(true);
    previewScroll->setFrameShape(QFrame::NoFrame);
    col->addWidget(previewScroll, 1);

    auto* bottom = new QHBoxLayout;
    auto* resetDefault = new QPushButton(tx("Reset to default", "重置默认"), this);
    auto* cancel = new QPushButton(tx("Cancel", "取消"), this);
    auto* ok = new QPushButton(tx("Confirm", "确定"), this);
    // Push buttons in a dialog are auto-default; with that off, Enter in the name field does not
    // press one of these three.
    for (QPushButton* b : {resetDefault, cancel, ok}) b->setAutoDefault(false);
    bottom->addWidget(resetDefault);
    bottom->addStretch();
    bottom->addWidget(cancel);
    bottom->addWidget(ok);
    col->addLayout(bottom);
    connect(resetDefault, &QPushButton::clicked, this, &FontPickerDialog::resetToDefault);
    connect(cancel, &QPushButton::clicked, this, [this] { chosen_.reset(); reject(); });
    connect(ok, &QPushButton::clicked, this, &FontPickerDialog::confirm);

    rebuildLists();
    // Must come after everything above is built: selectTab uses the tab buttons, the pages, the
    // name field, both lists and the preview label.
    selectTab(0);
}

void FontPickerDialog::selectTab(int tab)
{
    tab_ = tab;
    // The buttons are in no exclusive group, so the others are unchecked here, and a click on the
    // current tab, which would uncheck it, is undone.
    for (int i = 0; i < tabButtons_.size(); ++i) tabButtons_[i]->setChecked(i == tab);
    pages_->setCurrentIndex(tab);
    if (tab == 1) {
        const QString keep = previewFont_;
        // Blocked so that filling the field does not come back through textChanged as if the user
        // had typed.
        manual_->blockSignals(true);
        manual_->setText(keep == FontDisplayNames::defaultMarker() ? QString() : keep);
        manual_->blockSignals(false);
    } else {
        // Preset and Custom start again from the font the dialog was opened with. If that is
        // "Default" and "Arial" was typed, switching to Preset previews "Default", and confirming
        // there returns "Default".
        previewFont_ = p_.currentFont;
    }
    rebuildLists();
    refreshPreview();
}

// The way in for list clicks, typed names and the title bar reset. It rebuilds both lists, so
// pointers to their items do not survive the call.
void FontPickerDialog::setPreviewFont(const QString& f)
{
    previewFont_ = f;
    rebuildLists();
    refreshPreview();
}

void FontPickerDialog::refreshPreview()
{
    QFont f = fontOf(previewFont_.isEmpty() ? FontDisplayNames::defaultMarker() : previewFont_, font());
    // Replaces the point size set by fontOf, so the preview text is 14 pixels high whatever the
    // dialog's own font size is.
    f.setPixelSize(14);
    preview_->setFont(f);
}

void FontPickerDialog::rebuildLists()
{
    // An empty preview counts as the current font. The comparisons below are exact, so a typed
    // name that differs in case marks no row.
    const QString eff = effectivePreviewFont();
    presetList_->clear();
    for (const QString& name : p_.fonts) {
        // Passing the list to the constructor also appends the item to it.
        auto* it = new QListWidgetItem(FontDisplayNames::displayName(name, p_.defaultFont), presetList_);
        it->setData(Qt::UserRole, name);
        QFont f = fontOf(name, presetList_->font());
        f.setBold(name == eff);
        it->setFont(f);
        it->setSelected(name == eff);
    }
    customList_->clear();
    auto& fm = FontManagerService::instance();
    for (const QString& family : localCustomFonts_) {
        auto* it = new QListWidgetItem(customList_);
        it->setData(Qt::UserRole, family);
        // Created without a parent: setItemWidget below hands it to the list, which deletes it
        // together with its item.
        auto* row = new QWidget;
        auto* rowLay = new QHBoxLayout(row);
        rowLay->setContentsMargins(8, 2, 8, 2);
        auto* names = new QVBoxLayout;
        auto* display = new QLabel(fm.getFontDisplayName(family), row);
        QFont df = fontOf(family, display->font());
        df.setBold(family == eff);
        display->setFont(df);
        auto* small = new QLabel(family, row);
        QFont sf = small->font();
        // The raw family name goes in smaller type under the display name: 10 pt becomes 8 pt.
        sf.setPointSizeF(sf.pointSizeF() * 0.8);
        small->setFont(sf);
        names->addWidget(display);
        names->addWidget(small);
        rowLay->addLayout(names, 1);
        auto* del = new QToolButton(row);
        del->setIcon(LineIcons::icon(QStringLiteral("delete"), QColor(0xE5, 0x39, 0x35), 18));
        del->setToolTip(tx("Delete Font", "删除字体"));
        del->setObjectName(QStringLiteral("deleteFont"));
        connect(del, &QToolButton::clicked, this, [this, family] {
            // Deleting rebuilds the list and with it this very button. The zero timer lets the
            // click finish before that happens.
            QTimer::singleShot(0, this, [this, family] { deleteCustomFont(family); });
        });
        rowLay->addWidget(del);
        // An item does not take its height from its widget; without the hint the two-line row
        // would be cut to the height of a text row.
        it->setSizeHint(row->sizeHint());
        it->setSelected(family == eff);
        customList_->setItemWidget(it, row);
    }
    customEmpty_->setVisible(localCustomFonts_.isEmpty());
    customList_->setVisible(!localCustomFonts_.isEmpty());
}

// Reports the reset and keeps the dialog open. chosen_ is not touched, so a Cancel after it still
// returns no choice.
void FontPickerDialog::titleBarReset()
{
    if (p_.onReset) p_.onReset(FontDisplayNames::defaultMarker());
    setPreviewFont(FontDisplayNames::defaultMarker());
}

// Unlike the title bar button, this also closes the dialog, with the marker as its choice.
void FontPickerDialog::resetToDefault()
{
    if (p_.onReset) p_.onReset(FontDisplayNames::defaultMarker());
    chosen_ = FontDisplayNames::defaultMarker();
    accept();
}

void FontPickerDialog::confirm()
{
    chosen_ = previewFont_.isEmpty() ? FontDisplayNames::defaultMarker() : previewFont_;
    accept();
}

void FontPickerDialog::addCustomFont()
{
    try {
        QString path;
        // A cancelled picker gives an empty path, which is still passed on; a false result from
        // pickAndAddFont is shown as a cancelled selection.
        if (filePicker()) path = filePicker()();
        else path = Platform::picker().pickFile(tx("Add Font", "添加字体"), {QStringLiteral("Fonts (*.ttf *.otf)")}).value_or(QString());
        auto& fm = FontManagerService::instance();
        if (fm.pickAndAddFont(path)) {
            // The callback refreshes the entry's list; the dialog holds its own copy and reads it
            // again on the next line. The preview stays on the font it had.
            if (p_.onCustomFontsChanged) p_.onCustomFontsChanged();
            localCustomFonts_ = fm.getCustomFonts();
            rebuildLists();
            WidgetToasts::info(tx("Font added successfully", "字体添加成功"));
        } else {
            WidgetToasts::warning(tx("Font selection cancelled", "选择字体被取消"));
        }
    } catch (...) {
        WidgetToasts::error(tx("Error adding font", "添加字体时出错"));
    }
}

void FontPickerDialog::deleteCustomFont(const QString& family)
{
    try {
        const QString question = tx("Delete the font \"%1\"? This cannot be undone.", "确定要删除字体 \"%1\" 吗？此操作不可撤销。").arg(family);
        bool yes = false;
        if (deleteConfirm()) {
            yes = deleteConfirm()(question);
        } else {
            QMessageBox box(this);
            box.setWindowTitle(tx("Confirm Delete Font", "确认删除字体"));
            box.setText(question);
            box.addButton(tx("Cancel", "取消"), QMessageBox::RejectRole);
            QPushButton* del = box.addButton(tx("Delete", "删除"), QMessageBox::DestructiveRole);
            del->setStyleSheet(AppTheme::dangerTextCss());
            box.exec();
            // Only the Delete button counts as consent; closing the box with Escape leaves a
            // different button as the clicked one.
            yes = box.clickedButton() == del;
        }
        if (!yes) return;
        auto& fm = FontManagerService::instance();
        if (fm.deleteCustomFont(family)) {
            if (p_.onCustomFontsChanged) p_.onCustomFontsChanged();
            localCustomFonts_ = fm.getCustomFonts();
            // Otherwise confirm() would return the family that was just deleted. The field is set
            // directly, so the lists and the preview are refreshed by hand below.
            if (previewFont_ == family) previewFont_ = FontDisplayNames::defaultMarker();
            rebuildLists();
            refreshPreview();
            WidgetToasts::info(tx("Font deleted successfully", "字体删除成功"));
        } else {
            WidgetToasts::error(tx("Font delete failed", "字体删除失败"));
        }
    } catch (...) {
        WidgetToasts::error(tx("Error deleting font", "删除字体时出错"));
    }
}
