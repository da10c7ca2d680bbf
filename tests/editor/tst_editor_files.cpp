// New, Open, Save and Save As... through the real dialogs and question
// boxes, with the bytes checked on disk.

#include "EditorFixture.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QListView>
#include <QTemporaryDir>

#include <QStatusBar>

#include <sys/stat.h>
#include <unistd.h>

// Runs the window's file commands as a user would, then compares the disk, the text, the window
// title, the red source mark and the status bar with what the case should give. Dialogs and boxes
// are modal, so each answer or watch is set up before the command that opens them, and its record
// is read once the command has returned. init() gives each test and data row a fresh folder and an
// empty untitled document. The dialogs live on between tests and remember earlier choices, so the
// test of their first state has to stay in front.
class TestEditorFiles : public QObject {
    Q_OBJECT

private:
    static CodeEditor* code() { return FormMain->m_reCode; }
    QString path(const QString& name) const { return m_dir->filePath(name); }

    // A document opened from a file of these bytes through the open dialog.
    void openFile(const QString& name, const QByteArray& bytes)
    {
        // Written afresh each time, over any file of that name. A failed check in here ends only
        // this helper, and the calling test goes on.
        QVERIFY(writeFile(path(name), bytes));
        auto seen = chooseFile(path(name));
        FormMain->Open1->trigger();
        QVERIFY(seen->accepted);
        QCOMPARE(FormMain->m_sFileName, path(name));
    }

    static QString titleFor(const QString& name)
    {
        return name.isEmpty() ? QString("Orvane 2007 (LUA v5.12)") : "Orvane 2007 (LUA v5.12) - " + name;
    }

    // The current directory at the start, put back after each test because a confirmed dialog
    // changes it for the whole process.
    QString m_startFolder;
    // Made new for each test and data row, so that one doesn't find the files of another.
    std::unique_ptr<QTemporaryDir> m_dir;

private slots:
    void initTestCase()
    {
        m_startFolder = QDir::currentPath();
        CreateForms();
        FormMain->show();
        QVERIFY(QTest::qWaitForWindowExposed(FormMain));
    }
    void cleanupTestCase() { DestroyForms(); }
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        FormMain->ResetScript();
        // Clears the modified mark first, as NewScript() asks about a changed text and nobody
        // would be there to answer the box.
        code()->setModified(false);
        FormMain->NewScript();
    }
    void cleanup()
    {
        // The dialogs leave the current directory at the chosen file's folder.
        QDir::setCurrent(m_startFolder);
        // Removed only after the step above, so that the process isn't left standing in a folder
        // that is gone.
        m_dir.reset();
    }

    // First, while both dialogs are as the window made them.
    void dialogsAsFirstShown_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("title");
        QTest::newRow("open") << "open" << "LUA OPEN";
        QTest::newRow("save of a new text") << "save" << "LUA SAVE";
        QTest::newRow("save as") << "saveAs" << "LUA SAVE AS...";
    }
    void dialogsAsFirstShown()
    {
        QFETCH(QString, command);
        QFETCH(QString, title);
        // Save does nothing for an unchanged text, so something has to be typed for its dialog to
        // appear.
        typeIntoEditor("x");
        auto seen = cancelFileDialog();
        if (command == "open")
            FormMain->OpenScript();
        else if (command == "save")
            FormMain->SaveScript();
        else
            FormMain->SaveScriptAs();
        QVERIFY(seen->shown);
        QCOMPARE(seen->title, title);
        // Qt's own dialog, not the platform's. changingTheFilterKeepsTheTypedName() depends on
        // that, as it reaches for the widgets inside.
        QVERIFY(!seen->native);
        // With nothing opened or saved yet, the dialog starts in the current directory.
        QCOMPARE(seen->folder, m_startFolder);
        QCOMPARE(seen->name, QString());
        QCOMPARE(seen->filters, (QStringList{"LUA (*.lua)", "All files (*.*)"}));
        QCOMPARE(seen->filter, QString("LUA (*.lua)"));
        // Cancelled: nothing changed.
        QVERIFY(sourceIsRed());
        QCOMPARE(FormMain->windowTitle(), titleFor(""));
        QCOMPARE(FormMain->m_bUntitled, 1u);
    }

    void extensionRule_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("typed");
        // Counts from 1: 1 is "LUA (*.lua)", which may add an extension, and 2 is "All files
        // (*.*)", which takes the name as typed.
        QTest::addColumn<int>("filter");
        QTest::addColumn<QString>("saved");
        QTest::newRow("test gets .lua") << "save" << "test" << 1 << "test.lua";
        QTest::newRow("test.lua stays") << "saveAs" << "test.lua" << 1 << "test.lua";
        QTest::newRow("search is case-sensitive") << "save" << "test.LUA" << 1 << "test.LUA.lua";
        QTest::newRow(".lua anywhere in the name") << "saveAs" << "test.lua.bak" << 1 << "test.lua.bak";
        // The search for .lua covers the whole path, not just the file name, so a folder called
        // my.lua.d is enough to keep the extension from being added.
        QTest::newRow("folder holding .lua") << "save" << "my.lua.d/test" << 1 << "my.lua.d/test";
        QTest::newRow("second filter, test.txt") << "saveAs" << "test.txt" << 2 << "test.txt";
        QTest::newRow("second filter, test") << "save" << "test" << 2 << "test";
    }
    void extensionRule()
    {
        QFETCH(QString, command);
        QFETCH(QString, typed);
        QFETCH(int, filter);
        QFETCH(QString, saved);
        // Made for the row that saves into it; a save into a missing folder fails, as
        // failedSaveChangesNothing() shows.
        QVERIFY(QDir(m_dir->path()).mkpath("my.lua.d"));
        typeIntoEditor("x\ny");
        auto seen = chooseFile(path(typed), filter);
        if (command == "save")
            FormMain->SpeedButton2->click();
        else
            FormMain->MakeEXE1->trigger();
        QVERIFY(seen->accepted);

        // Lines end in LF in the editor and in CR LF on disk. Nothing is added after a last line
        // that has no line break.
        QCOMPARE(readFile(path(saved)), QByteArray("x\r\ny"));
        // Where .lua was added, the name as typed must not turn up as a second file.
        if (saved != typed)
            QVERIFY(!QFileInfo::exists(path(typed)));
        QCOMPARE(FormMain->m_sFileName, path(saved));
        QCOMPARE(FormMain->m_bUntitled, 0u);
        QVERIFY(!sourceIsRed());
        QCOMPARE(FormMain->windowTitle(), titleFor(QFileInfo(saved).fileName()));
        const QString folder = QFileInfo(path(saved)).absolutePath();
        // The save also moves the process's current directory to the folder of the chosen file,
        // which is my.lua.d for the folder row.
        QCOMPARE(QDir::currentPath(), folder);

        // The dialog comes back in that folder, with that name and filter.
        auto again = cancelFileDialog();
        FormMain->SaveScriptAs();
        QCOMPARE(again->folder, folder);
        QCOMPARE(again->name, QFileInfo(saved).fileName());
        // The row's filter counts from 1, the list from 0.
        QCOMPARE(again->filter, again->filters.at(filter - 1));
    }

    void roundTrip_data()
    {
        QTest::addColumn<QByteArray>("disk");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("saved");
        QTest::newRow("LF lines") << QByteArray("a\nb\n") << QByteArray("a\nb\n") << QByteArray("a\r\nb\r\n");
        QTest::newRow("CR LF lines") << QByteArray("a\r\nb") << QByteArray("a\nb") << QByteArray("a\r\nb");
        // Both CRs in front of the LF belong to the line end and go with it, so this is still one
        // line break and comes back as a single CR LF.
        QTest::newRow("CR CR LF lines") << QByteArray("a\r\r\nb") << QByteArray("a\nb") << QByteArray("a\r\nb");
        QTest::newRow("lone CR dropped") << QByteArray("a\rb") << QByteArray("ab") << QByteArray("ab");
        QTest::newRow("invalid UTF-8") << QByteArray("x\xff\xfe\xc3(\x80") << QByteArray("x\xff\xfe\xc3(\x80")
                                       << QByteArray("x\xff\xfe\xc3(\x80");
        QTest::newRow("korean UTF-8") << QByteArray("print('안녕')\n") << QByteArray("print('안녕')\n")
                                      << QByteArray("print('안녕')\r\n");
        // The size is given because QByteArray would otherwise stop at the NUL itself, and the
        // file would hold only "ab".
        QTest::newRow("NUL ends the text") << QByteArray("ab\0cd", 5) << QByteArray("ab") << QByteArray("ab");
        // The Ctrl-Z and what follows it don't reach the editor, so they are missing from the
        // saved copy as well.
        QTest::newRow("Ctrl-Z ends the text") << QByteArray("ab\x1a\ncd") << QByteArray("ab") << QByteArray("ab");
        QTest::newRow("empty file") << QByteArray() << QByteArray() << QByteArray();
    }
    void roundTrip()
    {
        QFETCH(QByteArray, disk);
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, saved);
        typeIntoEditor("replaced without a question");
        {
            // A modified text is replaced without asking.
            ModalWatch boxes(&QMessageBox::staticMetaObject);
            // The watch is limited to message boxes, since the open dialog itself is expected
            // here.
            openFile("in.lua", disk);
            QCOMPARE(boxes.titles, QStringList{});
        }
        QCOMPARE(editorBytes(), text);
        QVERIFY(!code()->isModified());
        QVERIFY(!sourceIsRed());
        QCOMPARE(FormMain->windowTitle(), titleFor("in.lua"));
        // Undo can't bring back the text that was replaced.
        code()->undo();
        QCOMPARE(editorBytes(), text);

        // Save As writes an unchanged text too.
        auto seen = chooseFile(path("out.txt"), ScriptFileDialog::AllFilesFilter);
        // The target is another file than the open one, so the rows that lose bytes are written
        // without a question too.
        FormMain->SaveScriptAs();
        QCOMPARE(seen->title, QString("LUA SAVE AS..."));
        QCOMPARE(readFile(path("out.txt")), saved);
        QCOMPARE(readFile(path("in.lua")), disk);
        QCOMPARE(FormMain->windowTitle(), titleFor("out.txt"));
    }

    void namedSaveNeedsNoDialog()
    {
        openFile("a.lua", "one\r\ntwo");
        auto seen = chooseFile(path("b.lua"));
        FormMain->SaveScriptAs();
        QCOMPARE(readFile(path("b.lua")), QByteArray("one\r\ntwo"));
        QCOMPARE(FormMain->windowTitle(), titleFor("b.lua"));

        typeIntoEditor("x");
        QVERIFY(sourceIsRed());
        // Not limited to message boxes this time, because a file dialog must not appear either.
        ModalWatch watch;
        FormMain->SaveScript();
        QCOMPARE(watch.titles, QStringList{});
        // Save As made b.lua the document's file, so the later Save goes there and a.lua keeps its
        // old bytes. The x comes first because an opened text starts with the caret at its
        // beginning.
        QCOMPARE(readFile(path("b.lua")), QByteArray("xone\r\ntwo"));
        QCOMPARE(readFile(path("a.lua")), QByteArray("one\r\ntwo"));
        QVERIFY(!sourceIsRed());
        QCOMPARE(FormMain->m_sFileName, path("b.lua"));
    }

    void saveOfAnUnchangedTextDoesNothing_data()
    {
        QTest::addColumn<bool>("named");
        QTest::newRow("new text") << false;
        QTest::newRow("named text") << true;
    }
    void saveOfAnUnchangedTextDoesNothing()
    {
        QFETCH(bool, named);
        if (named) {
            openFile("doc.lua", "file");
            // Whatever is on disk now stays, since nothing is written.
            QVERIFY(writeFile(path("doc.lua"), "changed outside"));
        }
        ModalWatch watch;
        FormMain->SpeedButton2->click();
        QCOMPARE(watch.titles, QStringList{});
        // The untitled text gets no dialog and leaves no file. Hidden files are listed as well, so
        // that a leftover temporary would show.
        QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden),
                 named ? QStringList{"doc.lua"} : QStringList{});
        if (named)
            QCOMPARE(readFile(path("doc.lua")), QByteArray("changed outside"));
    }

    void failedSaveChangesNothing_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("named");
        QTest::addColumn<QString>("reason");
        QTest::newRow("read-only file, named save") << "ro.lua" << true << "Permission denied";
        QTest::newRow("read-only file, save as") << "ro.lua" << false << "Permission denied";
        QTest::newRow("missing folder, save as") << "missing/x.lua" << false << "No such file or directory";
    }
    void failedSaveChangesNothing()
    {
        QFETCH(QString, target);
        QFETCH(bool, named);
        QFETCH(QString, reason);
        // The named row opens ro.lua as its document. The others stay untitled and only have
        // ro.lua in the folder, where the missing-folder row uses it to check that nothing beside
        // the target was touched.
        if (named)
            openFile(target, "old");
        else
            QVERIFY(writeFile(path("ro.lua"), "old"));
        // No write bit for anyone; the safe save refuses it even for root.
        QVERIFY(QFile::setPermissions(path("ro.lua"), QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
        typeIntoEditor("new ");
        const QString nameBefore = FormMain->m_sFileName;
        const QString titleBefore = FormMain->windowTitle();

        std::shared_ptr<DialogSeen> seen;
        if (!named)
            seen = chooseFile(path(target), ScriptFileDialog::AllFilesFilter);
        {
            ModalWatch boxes(&QMessageBox::staticMetaObject);
            if (named)
                FormMain->SaveScript();
            else
                FormMain->SaveScriptAs();
            QCOMPARE(boxes.titles, QStringList{});
        }
        // The choice in the dialog was accepted and only the write failed, so the chosen name must
        // not become the document's.
        if (seen)
            QVERIFY(seen->accepted);
        QVERIFY(sourceIsRed());
        QVERIFY(code()->isModified());
        QCOMPARE(FormMain->m_sFileName, nameBefore);
        QCOMPARE(FormMain->m_bUntitled, named ? 0u : 1u);
        QCOMPARE(FormMain->windowTitle(), titleBefore);
        QCOMPARE(readFile(path("ro.lua")), QByteArray("old"));
        // No temporary was left behind either.
        QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden), QStringList{"ro.lua"});
        // Not silent: the status bar gives the system's reason.
        QCOMPARE(FormMain->StatusBar1->currentMessage(), "Not saved: " + path(target) + ": " + reason);
        QVERIFY(QFile::setPermissions(path("ro.lua"), QFile::ReadOwner | QFile::WriteOwner));
    }

    // Neither may block on the FIFO; both fail as an unreadable file does.
    void fifoIsNeitherOpenedNorSaved()
    {
        openFile("doc.lua", "kept");
        typeIntoEditor("x");
        // Opening a FIFO normally waits until someone opens its other end. Nobody does here, so a
        // plain open for reading or writing would hang the test and not just fail it.
        QCOMPARE(mkfifo(QFile::encodeName(path("pipe.lua")).constData(), 0644), 0);
        auto opened = chooseFile(path("pipe.lua"));
        {
            ModalWatch boxes(&QMessageBox::staticMetaObject);
            FormMain->OpenScript();
            QCOMPARE(boxes.titles, QStringList{});
        }
        QVERIFY(opened->accepted);
        QCOMPARE(editorBytes(), QByteArray("xkept"));
        QCOMPARE(FormMain->m_sFileName, path("doc.lua"));

        auto saved = chooseFile(path("pipe.lua"));
        FormMain->SaveScriptAs();
        QVERIFY(saved->accepted);
        // The text must stay marked as changed, or a later New would drop it without asking.
        QVERIFY(code()->isModified());
        QCOMPARE(FormMain->m_sFileName, path("doc.lua"));
        QCOMPARE(readFile(path("doc.lua")), QByteArray("kept"));
    }

    void openOfAMissingFileChangesNothing()
    {
        openFile("doc.lua", "kept");
        typeIntoEditor("x");
        const QString firstFolder = m_dir->path();
        // A second folder, so that the current directory and the dialog's own folder can be told
        // apart afterwards.
        QTemporaryDir other;
        auto seen = chooseFile(other.filePath("missing.lua"));
        {
            ModalWatch boxes(&QMessageBox::staticMetaObject);
            FormMain->OpenScript();
            QCOMPARE(boxes.titles, QStringList{});
        }
        QVERIFY(seen->shown);
        // The dialog offers the name of the open document.
        QCOMPARE(seen->name, QString("doc.lua"));
        QCOMPARE(editorBytes(), QByteArray("xkept"));
        QVERIFY(sourceIsRed());
        QCOMPARE(FormMain->m_sFileName, path("doc.lua"));
        QCOMPARE(FormMain->windowTitle(), titleFor("doc.lua"));
        // The confirmed choice still moved the current directory...
        QCOMPARE(QDir::currentPath(), other.path());
        // ...but the dialog's folder only follows a file that opened.
        auto again = cancelFileDialog();
        FormMain->OpenScript();
        QCOMPARE(again->folder, firstFolder);
        // Unlike the folder, the name of the last choice is kept even though nothing was opened.
        QCOMPARE(again->name, QString("missing.lua"));
    }

    void filtersAreRememberedPerDialog()
    {
        typeIntoEditor("x");
        auto saved = chooseFile(path("plain"), ScriptFileDialog::AllFilesFilter);
        FormMain->SaveScript();
        QCOMPARE(readFile(path("plain")), QByteArray("x"));
        // Save and Save As share one dialog, so the filter taken in the first shows up in the
        // second. Open has a dialog of its own, still on the first filter.
        auto save = cancelFileDialog();
        FormMain->SaveScriptAs();
        auto open = cancelFileDialog();
        FormMain->OpenScript();
        QCOMPARE(save->filter, QString("All files (*.*)"));
        QCOMPARE(open->filter, QString("LUA (*.lua)"));
    }

    void changingTheFilterKeepsTheTypedName()
    {
        // README doesn't match *.lua, so finding it in the list shows that the filter really
        // changed and not just the combo box.
        QVERIFY(writeFile(path("README"), "r"));
        QVERIFY(writeFile(path("a.lua"), "a"));
        QDir::setCurrent(m_dir->path());
        // The dialog may still point at the folder of an earlier test, which has been removed by
        // now.
        FormMain->SaveDialog1->SetInitialDir(m_dir->path());
        typeIntoEditor("x");
        struct Seen {
            QString afterAll, afterLua;
            bool listsReadme = false;
        };
        // Filled by the lambda while SaveScriptAs() runs the dialog, and checked once that has
        // returned.
        auto seen = std::make_shared<Seen>();
        answerNextModalOf<QFileDialog>([seen](QFileDialog* dialog) {
            auto* combo = dialog->findChild<QComboBox*>("fileTypeCombo");
            auto* view = dialog->findChild<QListView*>("listView");
            auto* edit = dialogNameEdit(dialog);
            // An earlier test may have left the other filter chosen. The Down and Up keys below
            // need a known start.
            dialog->selectNameFilter("LUA (*.lua)");
            edit->setText("x.lua");
            // As the keyboard picks a filter: the index moves and the choice is taken.
            QTest::keyClick(combo, Qt::Key_Down);
            seen->afterAll = edit->text();
            // Qt reads the folder in the background, so the new row may take some turns of the
            // event loop to appear.
            seen->listsReadme = QTest::qWaitFor([&] {
                const QModelIndex root = view->rootIndex();
                for (int row = 0; row < view->model()->rowCount(root); ++row)
                    if (view->model()->index(row, 0, root).data().toString() == "README")
                        return true;
                return false;
            });
            edit->setText("y.txt");
            QTest::keyClick(combo, Qt::Key_Up);
            seen->afterLua = edit->text();
            // accept() is protected in QFileDialog, so it is called by name through the
            // meta-object.
            QMetaObject::invokeMethod(dialog, "accept");
        });
        FormMain->SaveScriptAs();
        QCOMPARE(seen->afterAll, QString("x.lua"));
        QVERIFY(seen->listsReadme);
        QCOMPARE(seen->afterLua, QString("y.txt"));
        // Confirmed with the first filter, so the extension rule applies.
        QCOMPARE(readFile(path("y.txt.lua")), QByteArray("x"));
    }

    void newAsksAboutChanges_data()
    {
        QTest::addColumn<bool>("named");
        QTest::addColumn<bool>("edited");
        QTest::addColumn<int>("answer");
        // Whether the document survives New. The next column is what doc.lua holds afterwards.
        QTest::addColumn<bool>("kept");
        QTest::addColumn<QByteArray>("fileAfter");
        QTest::newRow("unchanged: no question") << true << false << int(QMessageBox::NoButton) << false
                                                << QByteArray("file");
        QTest::newRow("Cancel keeps everything") << true << true << int(QMessageBox::Cancel) << true
                                                 << QByteArray("file");
        QTest::newRow("No discards") << true << true << int(QMessageBox::No) << false << QByteArray("file");
        QTest::newRow("Yes saves the named file first")
            << true << true << int(QMessageBox::Yes) << false << QByteArray("xfile");
        // The user asked for the text to be kept: without the save, New stops.
        QTest::newRow("Yes, untitled, save dialog cancelled, keeps everything")
            << false << true << int(QMessageBox::Yes) << true << QByteArray("file");
        QTest::newRow("Yes, named, the write fails, keeps everything")
            << true << true << int(QMessageBox::Yes) << true << QByteArray("file");
    }
    void newAsksAboutChanges()
    {
        QFETCH(bool, named);
        QFETCH(bool, edited);
        QFETCH(int, answer);
        QFETCH(bool, kept);
        QFETCH(QByteArray, fileAfter);
        // Written for the untitled row as well, so that fileAfter can show the file was left
        // alone.
        QVERIFY(writeFile(path("doc.lua"), "file"));
        if (named)
            openFile("doc.lua", "file");
        if (edited)
            typeIntoEditor("x");
        // No write bit for anyone: the save fails, for root too.
        const bool failing = named && kept && answer == QMessageBox::Yes;
        if (failing)
            QVERIFY(QFile::setPermissions(path("doc.lua"), QFile::ReadOwner));
        code()->SendScintilla(QsciScintilla::SCI_GOTOPOS, 1L);
        FormMain->UpdateStatus();
        const QByteArray textBefore = editorBytes();
        const QString titleBefore = FormMain->windowTitle();
        const QString statusBefore = statusText();
        FormMain->RunScript();
        const PaneLines printed{red("[string \"line\"]:1: '=' expected near '<eof>'")};
        QCOMPARE(editorLines(), printed);

        std::shared_ptr<BoxSeen> box;
        std::shared_ptr<DialogSeen> dialog;
        std::unique_ptr<ModalWatch> watch;
        if (answer == QMessageBox::NoButton)
            watch = std::make_unique<ModalWatch>();
        else
            box = answerBox(QMessageBox::StandardButton(answer));
        // Yes for an untitled text leads on to the save dialog, so a second answer has to be
        // waiting before New starts.
        if (!named && answer == QMessageBox::Yes)
            dialog = cancelFileDialog();
        FormMain->New1->trigger();

        if (watch)
            QCOMPARE(watch->titles, QStringList{});
        if (box) {
            QVERIFY(box->shown);
            QCOMPARE(box->title, QString("Save?"));
            QCOMPARE(box->text, QString("Save this file?"));
            QCOMPARE(box->icon, QMessageBox::Question);
            QCOMPARE(box->buttons, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        }
        if (dialog)
            QCOMPARE(dialog->title, QString("LUA SAVE"));
        QCOMPARE(readFile(path("doc.lua")), fileAfter);
        // The console's pane is never New's to clear.
        QCOMPARE(consoleLines(), printed);
        if (kept) {
            QCOMPARE(editorBytes(), textBefore);
            QCOMPARE(FormMain->windowTitle(), titleBefore);
            QCOMPARE(statusText(), statusBefore);
            QVERIFY(code()->isModified());
            QCOMPARE(FormMain->m_sFileName, named ? path("doc.lua") : QString());
            QCOMPARE(editorLines(), printed);
            if (failing)
                QCOMPARE(FormMain->StatusBar1->currentMessage(),
                         "Not saved: " + path("doc.lua") + ": Permission denied");
        } else {
            QCOMPARE(editorBytes(), QByteArray());
            QCOMPARE(FormMain->windowTitle(), titleFor(""));
            QCOMPARE(statusText(), QString("Line 0    Column 0"));
            QVERIFY(!sourceIsRed());
            QCOMPARE(FormMain->m_bUntitled, 1u);
            QVERIFY(FormMain->m_sFileName.isEmpty());
            QCOMPARE(editorLines(), PaneLines{});
            // Undo must not bring the old text back into the new, untitled document.
            code()->undo();
            QCOMPARE(editorBytes(), QByteArray());
        }
    }
    // A file the editor cannot hold is not opened as an empty text under its
    // name, which a save would then write over it.
    void tooLargeFileIsNotOpened()
    {
        openFile("doc.lua", "kept");
        typeIntoEditor("x");
        QFile big(path("big.lua"));
        QVERIFY(big.open(QIODevice::WriteOnly));
        // 2147483648 bytes, one more than a signed 32-bit int can hold. The cast comes before the
        // shift, which would overflow in a plain int.
        QVERIFY(big.resize(qint64(1) << 31)); // sparse: 2 GiB that take no room
        big.close();
        auto seen = chooseFile(path("big.lua"));
        FormMain->OpenScript();
        QVERIFY(seen->accepted);
        QCOMPARE(editorBytes(), QByteArray("xkept"));
        QVERIFY(code()->isModified());
        QCOMPARE(FormMain->m_sFileName, path("doc.lua"));
        QCOMPARE(FormMain->windowTitle(), titleFor("doc.lua"));
        QCOMPARE(FormMain->StatusBar1->currentMessage(), QString("Not opened: big.lua is too large (2 GiB or more)."));
        QCOMPARE(QFileInfo(path("big.lua")).size(), qint64(1) << 31);
    }

    // Bytes the text cannot keep are still dropped as text mode has it, but
    // the open says so and the first save asks before it writes.
    void bytesNotKept_data()
    {
        QTest::addColumn<QByteArray>("disk");
        QTest::addColumn<QString>("news"); // empty: nothing is lost, nothing asked
        const QString tail = "; a save writes the text as shown.";
        const QString head = "in.lua held bytes that are not kept as text (";
        QTest::newRow("CR LF lines") << QByteArray("a\r\nb\r\n") << QString();
        QTest::newRow("CR CR LF lines") << QByteArray("a\r\r\nb") << QString();
        // Nothing follows the end mark, so no text is lost and no question is due, though the mark
        // itself is not saved again.
        QTest::newRow("Ctrl-Z as the last byte") << QByteArray("a\nb\x1a") << QString();
        QTest::newRow("lone CR") << QByteArray("s = 'x'\rt = 'y'") << head + "a CR that ends no line)" + tail;
        // No LF follows, so this CR counts as one that ends no line, although it is the last byte.
        QTest::newRow("CR at the end") << QByteArray("a\r") << head + "a CR that ends no line)" + tail;
        QTest::newRow("NUL") << QByteArray("ab\0cd", 5) << head + "a NUL, where the text ends)" + tail;
        QTest::newRow("Ctrl-Z before the end")
            << QByteArray("ab\x1a\ncd") << head + "a Ctrl-Z before the end, where the text ends)" + tail;
        // The whole file is looked through: the Ctrl-Z is reported although it lies behind the
        // NUL, where the text has already ended. The reasons are joined in one message.
        QTest::newRow("all three") << QByteArray("a\rb\0c\x1a d", 8)
                                   << head + "a CR that ends no line, a NUL, where the text ends, "
                                             "a Ctrl-Z before the end, where the text ends)" + tail;
    }
    void bytesNotKept()
    {
        QFETCH(QByteArray, disk);
        QFETCH(QString, news);
        openFile("in.lua", disk);
        QCOMPARE(FormMain->StatusBar1->currentMessage(), news);
        typeIntoEditor("x");
        const QByteArray typed = editorBytes();

        // An answer is set up only where a question is due. In the other rows the watch below has
        // to stay empty.
        auto refused = news.isEmpty() ? std::shared_ptr<BoxSeen>() : answerBox(QMessageBox::No);
        ModalWatch boxes(&QMessageBox::staticMetaObject);
        FormMain->SaveScript();
        if (refused) {
            QVERIFY(refused->shown);
            QCOMPARE(refused->title, QString("Save?"));
            QCOMPARE(refused->text, QString("This file held bytes that are not kept as text. Save it anyway?"));
            QCOMPARE(refused->buttons, QMessageBox::Yes | QMessageBox::No);
            QCOMPARE(readFile(path("in.lua")), disk);
            // After No the text stays marked as changed, which is what lets the next Save go ahead
            // and ask again.
            QVERIFY(code()->isModified());
            answerBox(QMessageBox::Yes);
            FormMain->SaveScript();
        } else {
            QCOMPARE(boxes.titles, QStringList{});
        }
        QVERIFY(!code()->isModified());
        // A copy, because replace() changes the array in place. For the first row the text
        // "xa\nb\n" has to be "xa\r\nb\r\n" on disk.
        QByteArray saved = typed;
        QCOMPARE(readFile(path("in.lua")), saved.replace("\n", "\r\n"));
        // Asked once: the file now holds what the text keeps.
        typeIntoEditor("y");
        ModalWatch later(&QMessageBox::staticMetaObject);
        FormMain->SaveScript();
        QCOMPARE(later.titles, QStringList{});
        QVERIFY(!code()->isModified());
    }

    // Another program changed the file since it was read or saved: the save
    // asks before writing over that change.
    void changedOnDiskAsks_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("other bytes, same size") << "bytes";
        QTest::newRow("only its time") << "time";
        QTest::newRow("replaced by another file") << "replaced";
        QTest::newRow("after our own save") << "after save";
    }
    void changedOnDiskAsks()
    {
        QFETCH(QString, change);
        openFile("doc.lua", "old");
        if (change == "after save") {
            typeIntoEditor("ours ");
            // Our own save must not count as a change by someone else. From here on its result is
            // what the file is compared with.
            ModalWatch none(&QMessageBox::staticMetaObject);
            FormMain->SaveScript();
            QCOMPARE(none.titles, QStringList{});
            QCOMPARE(readFile(path("doc.lua")), QByteArray("ours old"));
        }
        const QByteArray before = readFile(path("doc.lua"));
        // As long as before, so the size can't give the change away. The time row writes the very
        // same bytes again.
        const QByteArray theirs = change == "time" ? before : QByteArray(before.size(), 'T');
        // Taken before the file is touched. Five seconds ahead makes the times differ even where
        // both writes fall into one tick of the file system's clock.
        const QDateTime later = QFileInfo(path("doc.lua")).lastModified().addSecs(5);
        // Puts a new file under the old name. Its time is not pushed ahead as in the other rows.
        if (change == "replaced") {
            QVERIFY(writeFile(path("new.tmp"), theirs));
            QVERIFY(QFile::remove(path("doc.lua")));
            QVERIFY(QFile::rename(path("new.tmp"), path("doc.lua")));
        } else {
            QVERIFY(writeFile(path("doc.lua"), theirs));
        }
        if (change != "replaced") {
            QFile touched(path("doc.lua"));
            QVERIFY(touched.open(QIODevice::ReadWrite));
            QVERIFY(touched.setFileTime(later, QFileDevice::FileModificationTime));
        }
        typeIntoEditor("x");

        auto no = answerBox(QMessageBox::No);
        FormMain->SaveScript();
        QVERIFY(no->shown);
        QCOMPARE(no->title, QString("Save?"));
        QCOMPARE(no->text, QString("The file has changed on disk since it was opened. Overwrite it?"));
        QCOMPARE(no->buttons, QMessageBox::Yes | QMessageBox::No);
        QCOMPARE(readFile(path("doc.lua")), theirs);
        QVERIFY(code()->isModified());

        auto yes = answerBox(QMessageBox::Yes);
        FormMain->SaveScript();
        QVERIFY(yes->shown);
        QVERIFY(!code()->isModified());
        // Compared without converting line ends, because this text has no line breaks.
        QCOMPARE(readFile(path("doc.lua")), editorBytes());
        // What we wrote is the new point of comparison.
        typeIntoEditor("y");
        ModalWatch none(&QMessageBox::staticMetaObject);
        FormMain->SaveScript();
        QCOMPARE(none.titles, QStringList{});
    }

    // Save As onto the open file itself puts the same questions as Save: the
    // file dialog only asked about replacing a file.
    void saveAsOntoTheOpenFileAsks_data()
    {
        QTest::addColumn<QString>("why");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("question"); // empty: nothing asked
        const QString notKept = "This file held bytes that are not kept as text. Save it anyway?";
        const QString changed = "The file has changed on disk since it was opened. Overwrite it?";
        QTest::newRow("bytes not kept, the same name") << "lossy" << "doc.lua" << notKept;
        // A hard link is a second name for the same file, so the question has to depend on the
        // file itself and not on its path.
        QTest::newRow("bytes not kept, a hard link") << "lossy" << "link.lua" << notKept;
        QTest::newRow("bytes not kept, another file") << "lossy" << "other.lua" << QString();
        QTest::newRow("changed on disk, the same name") << "changed" << "doc.lua" << changed;
        QTest::newRow("changed on disk, another file") << "changed" << "other.lua" << QString();
    }
    void saveAsOntoTheOpenFileAsks()
    {
        QFETCH(QString, why);
        QFETCH(QString, target);
        QFETCH(QString, question);
        // The lone CR is a byte the text can't keep, which makes the open file one that a save
        // would alter beyond the edit.
        openFile("doc.lua", why == "lossy" ? QByteArray("a\rb") : QByteArray("old"));
        QVERIFY(::link(QFile::encodeName(path("doc.lua")).constData(), QFile::encodeName(path("link.lua")).constData()) == 0);
        if (why == "changed") {
            // Six bytes where there were three, so the change shows without setting the file's
            // time.
            QVERIFY(writeFile(path("doc.lua"), "THEIRS"));
        }
        const QByteArray before = readFile(path("doc.lua"));
        typeIntoEditor("x");
        auto seen = chooseFile(path(target));
        if (question.isEmpty()) {
            ModalWatch boxes(&QMessageBox::staticMetaObject);
            FormMain->SaveScriptAs();
            QVERIFY(seen->shown);
            QCOMPARE(boxes.titles, QStringList{});
            QCOMPARE(readFile(path(target)), editorBytes());
            QCOMPARE(readFile(path("doc.lua")), before);
            return;
        }
        auto no = answerBox(QMessageBox::No);
        FormMain->SaveScriptAs();
        QVERIFY(seen->shown);
        QVERIFY(no->shown);
        QCOMPARE(no->text, question);
        QCOMPARE(readFile(path("doc.lua")), before);
        QVERIFY(code()->isModified());
        auto yes = answerBox(QMessageBox::Yes);
        // The file dialog opens again on the second try, so its choice has to be set up again
        // along with the answer to the question.
        seen = chooseFile(path(target));
        FormMain->SaveScriptAs();
        QVERIFY(yes->shown);
        QVERIFY(!code()->isModified());
        // Checked on doc.lua even when link.lua was chosen, so the save has to write into the
        // shared file and not put a new one in the link's place.
        QCOMPARE(readFile(path("doc.lua")), editorBytes());
    }
};

// The class is declared in a source file, so the moc output for it is included below, after the
// class.
QTEST_MAIN(TestEditorFiles)
#include "tst_editor_files.moc"
