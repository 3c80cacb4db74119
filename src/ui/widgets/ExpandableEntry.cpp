/*
 * Folds and unfolds by rebuilding: a click on the header flips the flag through setExpanded, and
 * rebuild then replaces the header and, when open, the body, both filled through the subclass's
 * hooks.
 */
#include "ui/widgets/ExpandableEntry.h"

#include "ui/widgets/ClickableWidget.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

ExpandableEntry::ExpandableEntry(QWidget* parent) : QWidget(parent)
{
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
}

void ExpandableEntry::setExpanded(bool on)
{
    expanded_ = on;
    rebuild();
}

void ExpandableEntry::rebuild()
{
    // Deletion is deferred because a click on this very header can lead here: its handler is still
    // running while it is being replaced.
    if (header_) header_->deleteLater();
    if (body_) body_->deleteLater();
    auto* header = new ClickableWidget(this);
    header_ = header;
    header->setObjectName(QStringLiteral("header"));
    header->setCursor(Qt::PointingHandCursor);
    auto* row = new QHBoxLayout(header);
    row->addWidget(new QLabel(title(), header), 1);
    fillHeader(header, row);
    row->addWidget(new QLabel(expanded_ ? QStringLiteral("▴") : QStringLiteral("▾"), header));
    header->onClick = [this] { setExpanded(!expanded_); };
    layout_->addWidget(header);

    body_ = nullptr;
    if (!expanded_) return;
    body_ = new QWidget(this);
    auto* column = new QVBoxLayout(body_);
    column->setContentsMargins(16, 0, 16, 8);
    fillBody(body_, column);
    layout_->addWidget(body_);
}
