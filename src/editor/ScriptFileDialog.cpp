#include "editor/ScriptFileDialog.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QCompleter>
#include <QEvent>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QSettings>

namespace {
const char* const kFilters[] = {"LUA (*.lua)", "All files (*.*)"};

// Qt's file dialog keeps its history, last folder and view in the user's
// QtProject settings, read when a dialog is built and written when it goes;
// the program keeps nothing between runs. A folder of the resources can be
// neither read (it holds no such file) nor written, so nothing reaches the
// disk; what the dialogs remember within a run they keep themselves.
void keepNoSettings()
{
    const QString nowhere = QStringLiteral(":/no-settings");
    for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat}) {
        for (const QSettings::Scope scope : {QSettings::UserScope, QSettings::SystemScope})
            QSettings::setPath(format, scope, nowhere);
    }
}
} // namespace

ScriptFileDialog::ScriptFileDialog(QWidget* owner, Kind kind, const QString& title)
    : QObject(owner), m_pOwner(owner), m_kind(kind), m_sTitle(title)
{
}

void ScriptFileDialog::setWindowTitle(const QString& title)
{
    m_sTitle = title;
    if (m_pDialog)
        m_pDialog->setWindowTitle(title);
}

QFileDialog* ScriptFileDialog::dialog()
{
    if (m_pDialog)
        return m_pDialog;
    keepNoSettings();
    m_pDialog = new QFileDialog(m_pOwner, m_sTitle);
    m_pDialog->setOption(QFileDialog::DontUseNativeDialog);
    // Open also returns a typed name of a file that does not exist.
    m_pDialog->setFileMode(QFileDialog::AnyFile);
    if (m_kind == SaveKind) {
        m_pDialog->setAcceptMode(QFileDialog::AcceptSave);
        m_pDialog->setOption(QFileDialog::DontConfirmOverwrite);
    } else {
        m_pDialog->setAcceptMode(QFileDialog::AcceptOpen);
    }
    createFilters();
    createFilterGuard();
    createCompletionGuard();
    return m_pDialog;
}

void ScriptFileDialog::createCompletionGuard()
{
    QCompleter* completer = m_pNameEdit ? m_pNameEdit->completer() : nullptr;
    m_pCompletionList = completer ? completer->popup() : nullptr;
    if (!m_pCompletionList)
        return;
    // The list of names that complete a typed one can come up after Enter
    // has closed the dialog, once the folder's names are read; it would then
    // stay over the editor and take the next click.
    m_pCompletionList->installEventFilter(this);
    connect(m_pDialog, &QDialog::finished, m_pCompletionList.data(), &QWidget::hide);
}

bool ScriptFileDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_pCompletionList.data() && event->type() == QEvent::Show && m_pDialog && !m_pDialog->isVisible())
        QMetaObject::invokeMethod(m_pCompletionList.data(), &QWidget::hide, Qt::QueuedConnection);
    return QObject::eventFilter(watched, event);
}

void ScriptFileDialog::createFilters()
{
    QStringList filters;
    for (const char* filter : kFilters)
        filters << QString::fromUtf8(filter);
    m_pDialog->setNameFilters(filters);
}

void ScriptFileDialog::createFilterGuard()
{
    m_pFilterBox = m_pDialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
    m_pNameEdit = m_pDialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    if (!m_pFilterBox || !m_pNameEdit)
        return;
    // Qt's save dialog swaps the typed name's extension for the filter's,
    // which for "*.*" gives a name ending in "*"; the name stays as typed.
    connect(m_pFilterBox, &QComboBox::currentIndexChanged, this, [this] { m_sTypedName = m_pNameEdit->text(); });
    connect(m_pDialog, &QFileDialog::filterSelected, this, [this] {
        if (m_pNameEdit->text() != m_sTypedName)
            m_pNameEdit->setText(m_sTypedName);
        listFilterMatches();
    });
}

void ScriptFileDialog::listFilterMatches()
{
    // "*.*" would hide names without a dot; the filter means every name.
    if (m_pDialog->nameFilters().indexOf(m_pDialog->selectedNameFilter()) + 1 != AllFilesFilter)
        return;
    if (auto* model = m_pDialog->findChild<QFileSystemModel*>())
        model->setNameFilters({QStringLiteral("*")});
}

bool ScriptFileDialog::Execute()
{
    QFileDialog* shown = dialog();
    shown->setWindowTitle(m_sTitle);
    shown->setDirectory(m_sInitialDir);
    shown->selectNameFilter(shown->nameFilters().at(m_nFilterIndex - 1));
    listFilterMatches();
    shown->selectFile(QFileInfo(m_sFileName).fileName());
    if (shown->exec() != QDialog::Accepted)
        return false;
    const QStringList chosen = shown->selectedFiles();
    if (chosen.isEmpty())
        return false;
    m_sFileName = chosen.first();
    const int index = shown->nameFilters().indexOf(shown->selectedNameFilter()) + 1;
    m_nFilterIndex = index > 0 ? index : LuaFilter;
    QDir::setCurrent(QFileInfo(m_sFileName).absolutePath());
    return true;
}
