#include "editor/ScriptFileDialog.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QLineEdit>

namespace {
const char* const kFilters[] = {"LUA (*.lua)", "All files (*.*)"};
} // namespace

ScriptFileDialog::ScriptFileDialog(QWidget* owner, Kind kind, const QString& title) : QFileDialog(owner, title)
{
    setOption(QFileDialog::DontUseNativeDialog);
    // Open also returns a typed name of a file that does not exist.
    setFileMode(QFileDialog::AnyFile);
    if (kind == SaveKind) {
        setAcceptMode(QFileDialog::AcceptSave);
        setOption(QFileDialog::DontConfirmOverwrite);
    } else {
        setAcceptMode(QFileDialog::AcceptOpen);
    }
    createFilters();
    createFilterGuard();
}

void ScriptFileDialog::createFilters()
{
    QStringList filters;
    for (const char* filter : kFilters)
        filters << QString::fromUtf8(filter);
    setNameFilters(filters);
}

void ScriptFileDialog::createFilterGuard()
{
    m_pFilterBox = findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
    m_pNameEdit = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    if (!m_pFilterBox || !m_pNameEdit)
        return;
    // Qt's save dialog swaps the typed name's extension for the filter's,
    // which for "*.*" gives a name ending in "*"; the name stays as typed.
    connect(m_pFilterBox, &QComboBox::currentIndexChanged, this, [this] { m_sTypedName = m_pNameEdit->text(); });
    connect(this, &QFileDialog::filterSelected, this, [this] {
        if (m_pNameEdit->text() != m_sTypedName)
            m_pNameEdit->setText(m_sTypedName);
        listFilterMatches();
    });
}

void ScriptFileDialog::listFilterMatches()
{
    // "*.*" would hide names without a dot; the filter means every name.
    if (nameFilters().indexOf(selectedNameFilter()) + 1 != AllFilesFilter)
        return;
    if (auto* model = findChild<QFileSystemModel*>())
        model->setNameFilters({QStringLiteral("*")});
}

bool ScriptFileDialog::Execute()
{
    setDirectory(m_sInitialDir);
    selectNameFilter(nameFilters().at(m_nFilterIndex - 1));
    listFilterMatches();
    selectFile(QFileInfo(m_sFileName).fileName());
    if (exec() != QDialog::Accepted)
        return false;
    const QStringList chosen = selectedFiles();
    if (chosen.isEmpty())
        return false;
    m_sFileName = chosen.first();
    const int index = nameFilters().indexOf(selectedNameFilter()) + 1;
    m_nFilterIndex = index > 0 ? index : LuaFilter;
    QDir::setCurrent(QFileInfo(m_sFileName).absolutePath());
    return true;
}
