// Every ```lua example of docs/scripting.md runs through Orvane as a game's
// code does: in a fresh state with the screen functions, its main called
// and each callback it defines given its event, with no red line and no
// error box.

#include "screen/ScreenFixture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace Screen;

namespace {

struct Example {
    QByteArray name; // the heading above it, and its number under that heading
    QByteArray code;
};

QList<Example> examplesOf(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<Example> examples;
    QByteArray heading = "top";
    int underHeading = 0;
    bool inLua = false;
    bool inOther = false;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (inLua) {
            if (line.startsWith("```"))
                inLua = false;
            else
                examples.last().code += line + '\n';
        } else if (inOther) {
            inOther = !line.startsWith("```");
        } else if (line.startsWith("```lua")) {
            inLua = true;
            examples.append({heading + " " + QByteArray::number(++underHeading), {}});
        } else if (line.startsWith("```")) {
            inOther = true;
        } else if (line.startsWith('#')) {
            heading = line.mid(line.indexOf(' ') + 1);
            underHeading = 0;
        }
    }
    return examples;
}

bool defined(const char* name)
{
    lua_getglobal(L(), name);
    const bool function = lua_isfunction(L(), -1);
    lua_pop(L(), 1);
    return function;
}

QByteArray paneText(const PaneLines& lines)
{
    QByteArray text;
    for (const PaneLine& line : lines)
        text += (line.second == OutputPane::Red ? "red: " : "") + line.first + '\n';
    return text;
}

} // namespace

class TestDocExamples : public QObject {
    Q_OBJECT

private:
    QString m_oldDirectory;
    QTemporaryDir m_folder;

private slots:
    void initTestCase()
    {
        CreateForms();
        m_oldDirectory = QDir::currentPath();
        // The ImageOut example draws the target game's bitmap.
        QVERIFY(m_folder.isValid());
        QVERIFY(QFile::copy(QStringLiteral(ORVANE_EXAMPLES "/target/target.bmp"), m_folder.filePath("target.bmp")));
        QVERIFY(QDir::setCurrent(m_folder.path()));
        // Shown once ahead: a window that first appears is repainted, which
        // would call a WindowUpdate that most examples leave out.
        FormScreen->ShowScreen();
        QVERIFY(QTest::qWaitForWindowExposed(FormScreen));
        QTest::qWait(100);
    }
    void cleanupTestCase()
    {
        QDir::setCurrent(m_oldDirectory);
        DestroyForms();
    }

    void runs_data()
    {
        QTest::addColumn<QByteArray>("code");
        const QList<Example> examples = examplesOf(QStringLiteral(ORVANE_DOCS));
        QVERIFY2(!examples.isEmpty(), "no ```lua examples found in " ORVANE_DOCS);
        for (const Example& example : examples)
            QTest::newRow(example.name.constData()) << example.code;
    }
    void runs()
    {
        QFETCH(QByteArray, code);
        MessageBoxWatch boxes;
        // What Game Start does before it runs a game's chunk.
        FormMain->ResetScript();
        FormScreen->ShowScreen();
        RegisterScreenApi(L());

        const CallOutcome outcome = run(code);
        QVERIFY2(outcome == CallOutcome::Ok, paneText(editorLines()).constData());
        if (defined("main"))
            CallScriptGlobal(L(), "main");
        const QPoint at(120, 130);
        const struct {
            const char* name;
            std::function<void()> event;
        } events[] = {
            {"MouseMove", [&] { FormScreen->FormMouseMove(at); }},
            {"MouseLeftDown", [&] { FormScreen->FormMouseDown(Qt::LeftButton, at); }},
            {"MouseLeftUp", [&] { FormScreen->FormMouseUp(Qt::LeftButton, at); }},
            {"MouseMiddleDown", [&] { FormScreen->FormMouseDown(Qt::MiddleButton, at); }},
            {"MouseMiddleUp", [&] { FormScreen->FormMouseUp(Qt::MiddleButton, at); }},
            {"MouseRightDown", [&] { FormScreen->FormMouseDown(Qt::RightButton, at); }},
            {"MouseRightUp", [&] { FormScreen->FormMouseUp(Qt::RightButton, at); }},
            {"WindowUpdate", [] { FormScreen->RequestRepaint(FormScreen->rect()); }},
            {"TimerMain", [] { FormScreen->Timer1Timer(); }},
        };
        for (const auto& e : events) {
            if (defined(e.name))
                e.event();
        }
        // Time for a repaint and for a timer that the example started.
        QTest::qWait(300);
        FormScreen->Timer1->setEnabled(false);
        FormScreen->Timer1->setInterval(ScreenTimer::InitialInterval);

        const PaneLines lines = editorLines();
        QVERIFY2(countRed(lines) == 0, paneText(lines).constData());
        for (const MessageBoxWatch::Box& box : boxes.boxes)
            QVERIFY2(box.icon != QMessageBox::Critical, qPrintable(box.text));
    }
};

QTEST_MAIN(TestDocExamples)
#include "tst_docexamples.moc"
