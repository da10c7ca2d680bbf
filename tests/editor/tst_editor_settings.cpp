// The file dialogs keep nothing between runs: Qt's own settings file, with
// a folder and a history from an earlier run, is neither read nor written.

#include "EditorFixture.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QTemporaryDir>

namespace {
// Lists every file under a folder with its bytes and time of change.
QStringList snapshot(const QString& folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        files << path + ' ' + QString::number(info.size()) + ' ' + info.lastModified().toString(Qt::ISODateWithMs) + ' '
                     + QString::fromLatin1(readFile(path).toHex());
    }
    files.sort();
    return files;
}
} // namespace

class TestEditorSettings : public QObject {
    Q_OBJECT

public:
    TestEditorSettings(const QString& config, const QString& remembered) : m_config(config), m_remembered(remembered) {}

private:
    QString m_config;
    QString m_remembered;
    QStringList m_before;
    QTemporaryDir m_work;

private slots:
    void initTestCase()
    {
        m_before = snapshot(m_config);
        QVERIFY(!m_before.isEmpty());
        QVERIFY(QDir::setCurrent(m_work.path()));
        CreateForms();
        FormMain->show();
        QVERIFY(QTest::qWaitForWindowExposed(FormMain));
    }

    void rememberedFolderIsNotUsed_data()
    {
        QTest::addColumn<bool>("save");
        QTest::newRow("open dialog") << false;
        QTest::newRow("save dialog") << true;
    }
    void rememberedFolderIsNotUsed()
    {
        QFETCH(bool, save);
        auto history = std::make_shared<QStringList>();
        answerNextModalOf<QFileDialog>([history](QFileDialog* shown) {
            *history = shown->history();
            for (const QUrl& url : shown->sidebarUrls())
                *history << url.toLocalFile();
            *history << shown->directory().absolutePath();
            shown->reject();
        });
        if (save)
            FormMain->SaveScriptAs();
        else
            FormMain->OpenScript();
        QVERIFY(!history->isEmpty());
        QCOMPARE(QDir(history->last()).canonicalPath(), QDir(m_work.path()).canonicalPath());
        // Nor is it in the folder history or the places the dialog offers.
        for (const QString& entry : *history)
            QVERIFY2(!entry.startsWith(m_remembered), qPrintable(entry));
    }

    void nothingIsWritten()
    {
        // Folders visited and a file saved, as a run does.
        QDir(m_work.path()).mkdir("sub");
        typeIntoEditor("x = 1");
        chooseFile(m_work.filePath("sub/kept.lua"));
        FormMain->SaveScriptAs();
        QCOMPARE(FormMain->m_sFileName, m_work.filePath("sub/kept.lua"));
        chooseFile(m_work.filePath("sub/kept.lua"));
        FormMain->OpenScript();
        // The dialogs write their settings when they go.
        DestroyForms();
        QCOMPARE(snapshot(m_config), m_before);
    }
};

int main(int argc, char* argv[])
{
    // A home of the test's own, where an earlier run left Qt's settings.
    QTemporaryDir home;
    const QString config = home.filePath("config");
    const QString remembered = home.filePath("remembered");
    QDir().mkpath(config);
    QDir().mkpath(remembered);
    writeFile(remembered + "/old.lua", "print('old')");
    const QByteArray url = QUrl::fromLocalFile(remembered).toEncoded();
    writeFile(config + "/QtProject.conf",
              "[FileDialog]\nhistory=" + url + "\nlastVisited=" + url + "\nqtVersion=" QT_VERSION_STR "\nshortcuts=" + url
                  + "\nviewMode=Detail\n");
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", config.toUtf8());
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    TestEditorSettings test(config, remembered);
    return QTest::qExec(&test, argc, argv);
}

#include "tst_editor_settings.moc"
