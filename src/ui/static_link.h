#pragma once
// A text that works as a link: blue and underlined, purple once it was opened. A click (or
// Space while it has the focus) opens the address with the desktop's default
// handler; when that fails the link only beeps and stays unvisited. Enter is left to the
// window (a sheet closes only on its OK button). Main thread only.

#include <QLabel>

#include <functional>

namespace vigilaro {

class CStaticLink : public QLabel {
    Q_OBJECT
public:
    // address empty: the text is the address.
    explicit CStaticLink(const QString& text, const QString& address = {},
                         QWidget* parent = nullptr);

    void SetAddress(const QString& address) { address_ = address; }
    // The address a click opens.
    QString Address() const { return address_.isEmpty() ? text() : address_; }
    bool Visited() const { return visited_; }
    QColor TextColour() const;

    // Opens the address: true when the desktop took it. Tests replace it.
    std::function<bool(const QString& address)> opener;

    // What a click does.
    void Open();

    static const QColor kUnvisited;
    static const QColor kVisited;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void ApplyColour();

    QString address_;
    bool visited_ = false;
};

}  // namespace vigilaro
