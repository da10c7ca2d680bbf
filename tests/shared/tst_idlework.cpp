// The editor's background wrapping and the user's input, on an X server:
// input holds the work back to one step per input, and once the user pauses
// the work still ends with every line wrapped, and then stops.

#include "editor/CodeEditor.h"
#include "editor/FormMain.h"
#include "shared/Forms.h"
#include "shared/IdleWorkYield.h"

#include <QProcess>
#include <QtTest>

namespace {
constexpr int kLines = 20000;
} // namespace

class TestIdleWork : public QObject {
    Q_OBJECT

private:
    CodeEditor* m_editor = nullptr;
    QPointer<QTimer> m_work; // Scintilla's timer of background work
    int m_steps = 0;         // steps of the work that ran

    // Finds the work's timer from its first event.
    class Watch : public QObject {
    public:
        explicit Watch(TestIdleWork* test) : m_test(test) {}
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            if (event->type() == QEvent::Timer && !m_test->m_work) {
                auto* timer = qobject_cast<QTimer*>(watched);
                if (timer && timer->parent() && timer->parent()->inherits("QsciScintillaQt"))
                    m_test->foundWork(timer);
            }
            return false;
        }
        TestIdleWork* m_test;
    } m_watch{this};

    void foundWork(QTimer* timer)
    {
        m_work = timer;
        // After Scintilla's own slot: the step has just run.
        connect(timer, &QTimer::timeout, this, &TestIdleWork::stepRan);
    }

    void stepRan() { ++m_steps; }

    long displayLines() { return m_editor->SendScintilla(QsciScintilla::SCI_VISIBLEFROMDOCLINE, long(kLines)); }

    // False also for a moment between two steps.
    bool working() { return m_work && m_work->isActive(); }

    void loadWrappingText()
    {
        // Each line is two words of most of the width: two displayed lines.
        const long width = m_editor->viewport()->width() - m_editor->marginWidth(0);
        const long charWidth = m_editor->SendScintilla(QsciScintilla::SCI_TEXTWIDTH, 0UL, "a");
        const int wordLength = int(width * 2 / 3 / charWidth);
        const QByteArray line = QByteArray(wordLength, 'a') + ' ' + QByteArray(wordLength, 'b') + '\n';
        QByteArray text;
        for (int i = 0; i < kLines; ++i)
            text += line;
        m_editor->setTextBytes(text.constData());
        QTRY_VERIFY(working());
    }

private slots:
    void initTestCase()
    {
        QApplication::setQuitOnLastWindowClosed(false);
        qApp->installEventFilter(&m_watch);
    }

    void init()
    {
        m_steps = 0;
        CreateForms();
        FormMain->show();
        m_editor = FormMain->m_reCode;
        QVERIFY(QTest::qWaitForWindowExposed(FormMain));
        FormMain->activateWindow();
        QProcess::execute(QStringLiteral("xdotool"),
                          {QStringLiteral("windowfocus"), QStringLiteral("--sync"), QString::number(m_editor->winId())});
        m_editor->setFocus();
        QTRY_VERIFY(m_editor->hasFocus());
    }
    void cleanup()
    {
        DestroyForms();
        m_editor = nullptr;
    }

    // Input of any kind holds the work back to one step after each input;
    // once the user pauses it goes on to the end.
    void inputHoldsTheWork_data()
    {
        QTest::addColumn<bool>("keys");
        QTest::newRow("typing") << true;
        QTest::newRow("clicking") << false;
    }
    void inputHoldsTheWork()
    {
        QFETCH(bool, keys);
        loadWrappingText();
        QTRY_VERIFY(m_steps >= 2);
        constexpr int kInputs = 20;
        m_steps = 0;
        for (int i = 0; i < kInputs; ++i) {
            if (keys)
                QTest::keyClick(m_editor, i % 2 == 0 ? Qt::Key_X : Qt::Key_Backspace);
            else
                QTest::mouseClick(m_editor->viewport(), Qt::LeftButton, {}, QPoint(20, 10 + i));
            QTest::qWait(IdleWorkYield::kInputQuietMs / 3);
        }
        QVERIFY2(m_steps <= kInputs + 1, qPrintable(QString::number(m_steps)));
        QTRY_COMPARE_WITH_TIMEOUT(displayLines(), 2L * kLines, 60000);
        // Done: the work stops and stays stopped.
        QTRY_VERIFY(!working());
        m_steps = 0;
        QTest::qWait(2 * IdleWorkYield::kInputQuietMs);
        QCOMPARE(m_steps, 0);
        QVERIFY(!working());
    }
};

QTEST_MAIN(TestIdleWork)
#include "tst_idlework.moc"
