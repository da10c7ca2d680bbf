#pragma once
// The bar between the editor and its output pane, with a hook that runs
// every time the bar paints (the layout places "Output" on it there).

#include <QSplitter>
#include <QSplitterHandle>

class DividerHandle : public QSplitterHandle {
    Q_OBJECT
public:
    DividerHandle(Qt::Orientation orientation, QSplitter* parent) : QSplitterHandle(orientation, parent) {}

signals:
    void painted();

protected:
    void paintEvent(QPaintEvent* event) override;
};

class DividedPanes : public QSplitter {
    Q_OBJECT
public:
    explicit DividedPanes(QWidget* parent = nullptr) : QSplitter(Qt::Vertical, parent) {}

protected:
    QSplitterHandle* createHandle() override { return new DividerHandle(orientation(), this); }
};
