// A keyword token field, which Qt lacks: removable chips in a wrapping row and a line edit
// with completion; comma or Return makes a chip.
#pragma once

#include <QLayout>
#include <QStringList>
#include <QWidget>
#include <functional>

class QCompleter;
class QLineEdit;
class QStringListModel;

namespace trovel::gui {

// Lays its items out left to right, wrapping to new lines.
class FlowLayout : public QLayout {
public:
    explicit FlowLayout(QWidget* parent, int spacing = 4);
    ~FlowLayout() override;
    void addItem(QLayoutItem* item) override;
    int count() const override { return static_cast<int>(items_.size()); }
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return arrange(QRect(0, 0, width, 0), false); }
    QSize sizeHint() const override { return minimumSize(); }
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;

private:
    int arrange(const QRect& rect, bool apply) const;
    QList<QLayoutItem*> items_;
};

class TokenField : public QWidget {
    Q_OBJECT
public:
    explicit TokenField(QWidget* parent = nullptr);

    QStringList tokens() const { return tokens_; }
    void setTokens(const QStringList& tokens);
    void setPlaceholderText(const QString& text);
    void setCompletionSource(std::function<QStringList(const QString&)> source);
    QLineEdit* lineEdit() const { return edit_; }
    // Makes a chip of the typed text, as comma or Return does.
    void commitTyped();

signals:
    // The user added or removed a token; the whole list.
    void tokensEdited(const QStringList& tokens);

protected:
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuild();
    void removeToken(int index);

    QStringList tokens_;
    FlowLayout* flow_;
    QLineEdit* edit_;
    QCompleter* completer_;
    QStringListModel* completions_;
    std::function<QStringList(const QString&)> source_;
    QList<QWidget*> chips_;
};

}  // namespace trovel::gui
