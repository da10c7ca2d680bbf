// Every ```lua example of docs/scripting.md runs the way the page tells the
// reader to run it: one without screen functions with RUN in a fresh state,
// a game that defines main with Game Start from main.lua, any other after
// Game Start of the page's smallest game, with RUN. Then each callback gets
// its event, and there must be no red line and no error box.

#include "screen/ScreenFixture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>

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

const char* const kScreenFunctions[] = {
    "SetFontColor", "SetFontStyle", "ClearFontStyle", "SetFontSize", "SetPixelColor", "ShowMessage",
    "ClearScreen",  "SetCaption",   "TextOut",        "TextBoxOut",  "PixelOut",      "LineOut",
    "BoxOut",       "FillBoxOut",   "ImageOut",       "SetTimerInterval", "TimerStart", "TimerStop",
};

bool usesScreen(const QByteArray& code)
{
    for (const char* name : kScreenFunctions) {
        if (code.contains(QByteArray(name) + '('))
            return true;
    }
    return false;
}

bool definesMain(const QByteArray& code) { return code.contains("function main("); }

bool writeMainLua(const QByteArray& code)
{
    QFile file(QStringLiteral("main.lua"));
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(code) == code.size();
}

void runInEditor(const QByteArray& code)
{
    FormMain->m_reCode->setTextBytes(code.constData());
    FormMain->SpeedButton3->click();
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
    }
    void cleanupTestCase()
    {
        QDir::setCurrent(m_oldDirectory);
        DestroyForms();
    }

    void runs_data()
    {
        QTest::addColumn<QByteArray>("code");
        QTest::addColumn<QByteArray>("smallestGame");
        const QList<Example> examples = examplesOf(QStringLiteral(ORVANE_DOCS));
        QVERIFY2(!examples.isEmpty(), "no ```lua examples found in " ORVANE_DOCS);
        // The page's first game is the one it starts the drawing examples with.
        const auto game = std::find_if(examples.begin(), examples.end(), [](const Example& e) { return definesMain(e.code); });
        QVERIFY2(game != examples.end(), "no game in " ORVANE_DOCS);
        QVERIFY(game->name.startsWith("Game Start"));
        for (const Example& example : examples)
            QTest::newRow(example.name.constData()) << example.code << game->code;
    }
    void runs()
    {
        QFETCH(QByteArray, code);
        QFETCH(QByteArray, smallestGame);
        MessageBoxWatch boxes;
        // As a reader finds the program: the screen window not yet shown.
        FormScreen->hide();
        if (!usesScreen(code)) {
            FormMain->SpeedButton6->click(); // Reset
            runInEditor(code);
            QVERIFY2(!defined("TextOut"), "ran with the screen functions");
        } else if (definesMain(code)) {
            QVERIFY(writeMainLua(code));
            FormMain->SpeedButton7->click(); // Game Start
        } else {
            QVERIFY(writeMainLua(smallestGame));
            FormMain->SpeedButton7->click();
            QVERIFY(QTest::qWaitForWindowExposed(FormScreen));
            runInEditor(code);
        }
        QVERIFY2(countRed(editorLines()) == 0, paneText(editorLines()).constData());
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
