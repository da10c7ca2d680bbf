// Zoom: the keys and Ctrl+wheel zoom the editor and both panes alike, and
// Ctrl+0 goes back to the layout's size.

#include "EditorFixture.h"
#include "shared/ZoomGroup.h"

#include <QWheelEvent>

using Levels = QList<int>;

// Checks that one zoom level is shared by three Scintilla views: the code editor, the main
// window's output pane and the console's output pane. Input goes in as key clicks or hand-built
// wheel events, or straight through the ZoomGroup found under FormMain, and levels() then reads
// the zoom back from each view to compare with all(n). The forms live for the whole run, so init()
// puts zoom, text and console visibility back before each test and each data row.
class TestZoom : public QObject {
    Q_OBJECT

private:
    static CodeEditor* code() { return FormMain->m_reCode; }
    static QList<QsciScintillaBase*> views()
    {
        return {FormMain->m_reCode, FormMain->m_reOutput, FormConsole->m_reOutput};
    }
    static Levels levels()
    {
        Levels all;
        for (QsciScintillaBase* view : views())
            all << int(view->SendScintilla(QsciScintillaBase::SCI_GETZOOM));
        return all;
    }
    // One entry for each view in views(), so all(2) is {2, 2, 2}; a view added there needs another
    // entry here, or the comparisons fail on length.
    static Levels all(int level) { return {level, level, level}; }

    static void wheel(QsciScintillaBase* view, int delta, Qt::KeyboardModifiers modifiers)
    {
        const QPointF at(20, 20);
        // The position is given twice, in viewport and in global coordinates. The pixel delta
        // stays empty and delta goes in as the vertical angle, where 120 is one notch of an
        // ordinary wheel.
        QWheelEvent event(at, view->viewport()->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton,
                          modifiers, Qt::NoScrollPhase, false);
        // sendEvent() delivers directly and returns once the event is handled, so levels can be
        // read at once, even for the console that init() has hidden.
        QCoreApplication::sendEvent(view->viewport(), &event);
    }

    static void focus(QWidget* window, QWidget* widget)
    {
        window->show();
        window->activateWindow();
        QTRY_COMPARE(QApplication::activeWindow(), window);
        widget->setFocus();
        QTRY_VERIFY(widget->hasFocus());
    }

private slots:
    void initTestCase() { QVERIFY(showEditorWindow()); }
    void cleanupTestCase() { DestroyForms(); }
    void init()
    {
        FormMain->findChild<ZoomGroup*>()->zoomReset();
        code()->setTextBytes("print(1)\n");
        FormConsole->hide();
    }

    void keysZoomEverything_data()
    {
        QTest::addColumn<QList<QKeyCombination>>("keys");
        QTest::addColumn<Levels>("expected");
        using K = QList<QKeyCombination>;
        QTest::newRow("ctrl =") << K{Qt::CTRL | Qt::Key_Equal} << all(1);
        QTest::newRow("ctrl + twice") << K{Qt::CTRL | Qt::Key_Plus, Qt::CTRL | Qt::Key_Plus} << all(2);
        QTest::newRow("ctrl -") << K{Qt::CTRL | Qt::Key_Minus} << all(-1);
        // The level goes 0, 1, 2 and then straight to 0, so Ctrl+0 must reset and not merely step
        // back to 1.
        QTest::newRow("in, in, back")
            << K{Qt::CTRL | Qt::Key_Equal, Qt::CTRL | Qt::Key_Equal, Qt::CTRL | Qt::Key_0} << all(0);
        QTest::newRow("out, back") << K{Qt::CTRL | Qt::Key_Minus, Qt::CTRL | Qt::Key_0} << all(0);
    }
    void keysZoomEverything()
    {
        QFETCH(QList<QKeyCombination>, keys);
        QFETCH(Levels, expected);
        for (QWidget* target : {static_cast<QWidget*>(code()), static_cast<QWidget*>(FormConsole->m_edInput)}) {
            // Both targets share the level. Without this reset the "ctrl -" row would reach -2 on
            // the second pass.
            FormMain->findChild<ZoomGroup*>()->zoomReset();
            QWidget* window = target->window();
            focus(window, target);
            for (const QKeyCombination key : keys)
                QTest::keyClick(target, key.key(), key.keyboardModifiers());
            QCOMPARE(levels(), expected);
        }
        // The keys type nothing.
        QCOMPARE(editorBytes(), QByteArray("print(1)\n"));
        QVERIFY(FormConsole->m_edInput->text().isEmpty());
        QVERIFY(!code()->isModified());
    }

    void ctrlWheelOverAnyViewZoomsAll()
    {
        for (QsciScintillaBase* view : views()) {
            FormMain->findChild<ZoomGroup*>()->zoomReset();
            wheel(view, 120, Qt::ControlModifier);
            wheel(view, 120, Qt::ControlModifier);
            QCOMPARE(levels(), all(2));
            wheel(view, -120, Qt::ControlModifier);
            QCOMPARE(levels(), all(1));
            // Without Ctrl the wheel scrolls.
            wheel(view, -120, Qt::NoModifier);
            QCOMPARE(levels(), all(1));
        }
    }

    void zoomedTextIsLargerAndTheNumbersFit()
    {
        // Measured at level 0, after the reset in init(), so the final checks can demand exactly
        // these values again.
        const long height = code()->SendScintilla(QsciScintillaBase::SCI_TEXTHEIGHT, 0UL);
        const int margin = code()->marginWidth(0);
        for (int i = 0; i < 6; ++i)
            FormMain->findChild<ZoomGroup*>()->zoomIn();
        QVERIFY(code()->SendScintilla(QsciScintillaBase::SCI_TEXTHEIGHT, 0UL) > height);
        QVERIFY(code()->marginWidth(0) > margin);
        FormMain->findChild<ZoomGroup*>()->zoomReset();
        QCOMPARE(code()->SendScintilla(QsciScintillaBase::SCI_TEXTHEIGHT, 0UL), height);
        QCOMPARE(code()->marginWidth(0), margin);
    }
};

QTEST_MAIN(TestZoom)
#include "tst_zoom.moc"
