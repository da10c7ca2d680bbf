#pragma once
// One zoom for the editor and both output panes: Ctrl+wheel over any of
// them, Ctrl+= and Ctrl+- zoom all of them alike, Ctrl+0 goes back to the
// layout's size. Nothing is kept between runs.

#include <QList>
#include <QObject>

class QAction;
class QWidget;
class QsciScintillaBase;

class ZoomGroup : public QObject {
    Q_OBJECT
public:
    explicit ZoomGroup(QObject* parent = nullptr);

    void add(QsciScintillaBase* view);
    // The keys, as shortcuts of each window that shows a member.
    void addKeysTo(QWidget* window);

    void zoomIn();
    void zoomOut();
    void zoomReset();
    // Scintilla's zoom: points added to every font size; 0 is the layout's.
    int level() const { return m_level; }

private:
    void follow(QsciScintillaBase* view);
    void apply(int level);

    QList<QsciScintillaBase*> m_views;
    QList<QAction*> m_actions;
    int m_level = 0;
};
