#pragma once
// A file dialog that keeps what the editor's commands rely on between uses:
// its initial folder, the last chosen file and the last confirmed filter.
// The dialog itself is built when first shown: building one costs about a
// third of the program's start-up, most of it in decoding standard icons.

#include <QFileDialog>
#include <QObject>
#include <QPointer>
#include <QString>

class QComboBox;
class QLineEdit;

class ScriptFileDialog : public QObject {
    Q_OBJECT
public:
    enum Kind { OpenKind, SaveKind };
    // The filter indexes count from 1, in the order of the filter list.
    enum Filter { LuaFilter = 1, AllFilesFilter = 2 };

    ScriptFileDialog(QWidget* owner, Kind kind, const QString& title);

    void setWindowTitle(const QString& title);
    QString windowTitle() const { return m_sTitle; }

    const QString& InitialDir() const { return m_sInitialDir; }
    void SetInitialDir(const QString& folder) { m_sInitialDir = folder; }
    // Full path of the last choice; the dialog next opens with its name filled in.
    const QString& FileName() const { return m_sFileName; }
    void SetFileName(const QString& path) { m_sFileName = path; }
    int FilterIndex() const { return m_nFilterIndex; }

    // Shows the dialog modally; true when a choice was confirmed, which then
    // also becomes the process's current directory.
    bool Execute();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QFileDialog* dialog();
    void createFilters();
    void createFilterGuard();
    void createCompletionGuard();
    void listFilterMatches();

    QWidget* m_pOwner;
    Kind m_kind;
    QString m_sTitle;
    QPointer<QFileDialog> m_pDialog;

    QString m_sInitialDir;
    QString m_sFileName;
    int m_nFilterIndex = LuaFilter;
    QComboBox* m_pFilterBox = nullptr;
    QLineEdit* m_pNameEdit = nullptr;
    QPointer<QWidget> m_pCompletionList;
    // The name as typed before a change of filter.
    QString m_sTypedName;
};
