// The token field's chips, wrapping layout and completion.
#include "token_field.h"

#include <QCompleter>
#include <QEvent>
#include <QFocusEvent>
#include <QLineEdit>
#include <QStringListModel>
#include <QStyle>
#include <QToolButton>

#include "platform/localize.h"

namespace trovel::gui {

// The one spacing value is used both between items on a line and between lines.
FlowLayout::FlowLayout(QWidget* parent, int spacing) : QLayout(parent) {
    setSpacing(spacing);
    setContentsMargins(0, 0, 0, 0);
}

// A layout owns its items, so they are deleted here. The loop ends when takeAt() answers null for
// the empty list. The widgets behind the items belong to their parent widget and are not deleted
// with them.
FlowLayout::~FlowLayout() {
    while (QLayoutItem* item = takeAt(0)) delete item;
}

void FlowLayout::addItem(QLayoutItem* item) {
    items_.append(item);
}

// Null for an index out of range is part of Qt's layout contract, because callers walk the items
// until they get it.
QLayoutItem* FlowLayout::itemAt(int index) const {
    return index >= 0 && index < items_.size() ? items_.at(index) : nullptr;
}

QLayoutItem* FlowLayout::takeAt(int index) {
    return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
}

// Takes the largest single width and height, not a sum, since each item may end up on a line of
// its own. Items of 60 by 20 and 90 by 24 give 90 by 24 plus margins. The height for several lines
// comes from heightForWidth().
QSize FlowLayout::minimumSize() const {
    QSize size;
    for (const QLayoutItem* item : items_) size = size.expandedTo(item->minimumSize());
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

void FlowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

// Measures for heightForWidth() and also places for setGeometry(), so both follow the same line
// breaks. With width 200, spacing 4, no margins, two chips of 90 by 24 and a line edit hinting 140
// by 24, the chips start at 0 and 94. The edit needs max(70, 80) = 80 from x = 188, does not fit,
// wraps to y = 28 and widens to 200. The result is 52.
int FlowLayout::arrange(const QRect& rect, bool apply) const {
    const QMargins m = contentsMargins();
    QRect area = rect.adjusted(m.left(), m.top(), -m.right(), -m.bottom());
    int x = area.x(), y = area.y(), lineHeight = 0;
    for (QLayoutItem* item : items_) {
        QSize hint = item->sizeHint();
        // The line edit takes what is left of its line, at least its minimum.
        bool stretches = item->widget() && qobject_cast<QLineEdit*>(item->widget());
        int width = stretches ? std::max(hint.width() / 2, 80) : hint.width();
        // QRect::right() is one less than the true edge, hence the + 1. The lineHeight test keeps
        // the first item of a line in place even if it is too wide, so no empty line is made.
        if (x + width > area.right() + 1 && lineHeight > 0) {
            x = area.x();
            y += lineHeight + spacing();
            lineHeight = 0;
        }
        // Widened only after the wrapping decision, because a wrap changes x and with it the space
        // left.
        if (stretches) width = std::max(width, area.right() + 1 - x);
        if (apply) item->setGeometry(QRect(QPoint(x, y), QSize(width, hint.height())));
        x += width + spacing();
        lineHeight = std::max(lineHeight, hint.height());
    }
    return y + lineHeight - rect.y() + m.bottom();
}

TokenField::TokenField(QWidget* parent) : QWidget(parent) {
    flow_ = new FlowLayout(this);
    edit_ = new QLineEdit(this);
    edit_->setFrame(false);
    edit_->setAccessibleName(QString::fromStdString(localized("New keyword")));
    completions_ = new QStringListModel(this);
    completer_ = new QCompleter(completions_, this);
    completer_->setCaseSensitivity(Qt::CaseInsensitive);
    completer_->setCompletionMode(QCompleter::PopupCompletion);
    edit_->setCompleter(completer_);
    flow_->addWidget(edit_);
    setFocusProxy(edit_);
    edit_->installEventFilter(this);
    setAttribute(Qt::WA_StyledBackground);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Base);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);

    // textEdited reports the user's typing only, so the setText() and clear() calls made in this
    // class do not come back through here.
    connect(edit_, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (text.endsWith(',')) {
            commitTyped();
            return;
        }
        if (source_) completions_->setStringList(source_(text.trimmed()));
    });
    connect(edit_, &QLineEdit::returnPressed, this, [this] { commitTyped(); });
    connect(completer_, qOverload<const QString&>(&QCompleter::activated), this,
            [this](const QString& text) {
                // The line still holds just the typed beginning, and commitTyped() reads the line,
                // so the full completion has to be put there first.
                edit_->setText(text);
                commitTyped();
                // The completer puts its text back into the line after this signal.
                QMetaObject::invokeMethod(edit_, &QLineEdit::clear, Qt::QueuedConnection);
            });
}

void TokenField::setCompletionSource(std::function<QStringList(const QString&)> source) {
    source_ = std::move(source);
}

void TokenField::setPlaceholderText(const QString& text) {
    edit_->setPlaceholderText(text.isEmpty() ? QString::fromStdString(localized("Add a keyword"))
                                             : text);
}

// Replaces the list from outside without emitting tokensEdited, so a listener that passes the list
// back starts no loop. An equal list leaves the chips as they are.
void TokenField::setTokens(const QStringList& tokens) {
    if (tokens == tokens_) return;
    tokens_ = tokens;
    rebuild();
}

void TokenField::commitTyped() {
    QString text = edit_->text();
    text.remove(',');
    text = text.trimmed();
    // Cleared before the check, so empty or duplicate input vanishes too. The comparison is exact:
    // "Cat" and "cat" can both be tokens, although completion ignores case.
    edit_->clear();
    if (text.isEmpty() || tokens_.contains(text)) return;
    tokens_.append(text);
    rebuild();
    emit tokensEdited(tokens_);
}

void TokenField::removeToken(int index) {
    if (index < 0 || index >= tokens_.size()) return;
    tokens_.removeAt(index);
    rebuild();
    emit tokensEdited(tokens_);
}

void TokenField::rebuild() {
    for (QWidget* chip : chips_) {
        flow_->removeWidget(chip);
        // A chip's own click can lead here through removeToken(), so deleting it at once would
        // destroy the sender during its signal.
        chip->deleteLater();
    }
    chips_.clear();
    flow_->removeWidget(edit_);
    for (int i = 0; i < tokens_.size(); ++i) {
        auto* chip = new QToolButton(this);
        chip->setText(tokens_[i] + QStringLiteral("  \u00d7"));
        chip->setToolTip(
            QString::fromStdString(localized("Remove the keyword %1")).arg(tokens_[i]));
        chip->setAccessibleName(
            QString::fromStdString(localized("Keyword %1, press to remove")).arg(tokens_[i]));
        chip->setAutoRaise(false);
        chip->setEnabled(isEnabled());
        // The chip remembers its position, not its text. This holds because each change to the
        // tokens rebuilds all the chips with new positions.
        connect(chip, &QToolButton::clicked, this, [this, i] { removeToken(i); });
        flow_->addWidget(chip);
        chips_.append(chip);
    }
    // Taken out above and added again, so the line edit comes after the last chip.
    flow_->addWidget(edit_);
    // A different set of chips may need more or fewer lines, so the parent layout has to ask for
    // the height again.
    updateGeometry();
}

bool TokenField::eventFilter(QObject* watched, QEvent* event) {
    // Leaving the field makes a chip of what was typed, as a token field ends its editing;
    // the completer's popup taking the focus is not leaving it.
    if (watched == edit_ && event->type() == QEvent::FocusOut &&
        static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason &&
        !edit_->text().trimmed().isEmpty())
        commitTyped();
    // The event is passed on, so the line edit still handles its own loss of focus.
    return QWidget::eventFilter(watched, event);
}

void TokenField::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::EnabledChange)
        for (QWidget* chip : chips_) chip->setEnabled(isEnabled());
}

}  // namespace trovel::gui
