#pragma once
// Drives the editor window's dialogs and keys the way a user does, and reads
// back what the user would see.

#include "AppFixture.h"
#include "editor/FormMain.h"
#include "editor/ScriptFileDialog.h"
#include "shared/Palette.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>

#include <memory>

// What a file dialog showed when it came up.
struct DialogSeen {
    bool shown = false;
    QString title;
    QString folder;
    QString name;
    QString filter;
    QStringList filters;
    bool native = true;
    bool accepted = false;
};

// What a question box showed.
struct BoxSeen {
    bool shown = false;
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
};

// The forms made and the editor window on screen, as main() has it: only the
// editor window ends the application.
[[nodiscard]] inline bool showEditorWindow()
{
    QApplication::setQuitOnLastWindowClosed(false);
    CreateForms();
    FormMain->show();
    return QTest::qWaitForWindowExposed(FormMain);
}

inline QLineEdit* dialogNameEdit(QFileDialog* dialog)
{
    return dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
}

inline void noteDialog(QFileDialog* dialog, DialogSeen& seen)
{
    seen.shown = true;
    seen.title = dialog->windowTitle();
    seen.folder = dialog->directory().absolutePath();
    seen.name = dialogNameEdit(dialog)->text();
    seen.filter = dialog->selectedNameFilter();
    seen.filters = dialog->nameFilters();
    seen.native = !dialog->testOption(QFileDialog::DontUseNativeDialog);
}

// Types the name into the next file dialog with the filter chosen, and confirms.
inline std::shared_ptr<DialogSeen> chooseFile(const QString& name, int filterIndex = ScriptFileDialog::LuaFilter)
{
    auto seen = std::make_shared<DialogSeen>();
    answerNextModalOf<QFileDialog>([=](QFileDialog* dialog) {
        noteDialog(dialog, *seen);
        dialog->selectNameFilter(dialog->nameFilters().at(filterIndex - 1));
        // Drops a file picked in the list, as typing into the focused name box does.
        dialog->selectFile(name);
        dialogNameEdit(dialog)->setText(name);
        QMetaObject::invokeMethod(dialog, "accept");
        // A name the dialog won't take (a folder) must not leave the test hanging.
        seen->accepted = !dialog->isVisible();
        if (!seen->accepted)
            dialog->reject();
    });
    return seen;
}

inline std::shared_ptr<DialogSeen> cancelFileDialog()
{
    auto seen = std::make_shared<DialogSeen>();
    answerNextModalOf<QFileDialog>([=](QFileDialog* dialog) {
        noteDialog(dialog, *seen);
        dialog->reject();
    });
    return seen;
}

inline std::shared_ptr<BoxSeen> answerBox(QMessageBox::StandardButton button)
{
    auto seen = std::make_shared<BoxSeen>();
    answerNextModalOf<QMessageBox>([=](QMessageBox* box) {
        seen->shown = true;
        seen->title = box->windowTitle();
        seen->text = box->text();
        seen->icon = box->icon();
        seen->buttons = box->standardButtons();
        box->button(button)->click();
    });
    return seen;
}

inline QByteArray editorBytes()
{
    return QByteArray(FormMain->m_reCode->textBytes(), int(FormMain->m_reCode->textLength()));
}

inline QString statusText() { return FormMain->lblLineCol->text(); }
inline bool sourceIsRed() { return FormMain->lblAlertSave->palette().color(QPalette::WindowText) == Palette::Red; }

inline QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

inline bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// Sends each character as one key press and release, as a keyboard does;
// "\n" is the Return key.
inline void typeText(QWidget* target, const QString& text)
{
    for (const QChar ch : text) {
        if (ch == QLatin1Char('\n')) {
            QTest::keyClick(target, Qt::Key_Return);
            continue;
        }
        const auto key = ch.isLetter() && ch.unicode() < 0x80 ? Qt::Key(ch.toUpper().unicode()) : Qt::Key_unknown;
        QTest::sendKeyEvent(QTest::Press, target, key, QString(ch), Qt::NoModifier);
        QTest::sendKeyEvent(QTest::Release, target, key, QString(ch), Qt::NoModifier);
    }
}

// A document with unsaved changes typed into it.
inline void typeIntoEditor(const QString& text) { typeText(FormMain->m_reCode, text); }
