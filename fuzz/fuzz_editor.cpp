// The editor's byte path: arbitrary bytes set as the editor's text come back
// unchanged, and written through OrvaneFile and read again they equal a
// plain model of the file rules.

#include "editor/CodeEditor.h"
#include "support/OrvaneFile.h"
#include "support/OrvaneString.h"

#include <QApplication>
#include <QByteArray>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

QApplication* g_app = nullptr;
CodeEditor* g_editor = nullptr;
QTemporaryDir* g_dir = nullptr;

// What reading gives back: every CR dropped, the text ends at Ctrl-Z.
QByteArray fileModel(const QByteArray& text)
{
    QByteArray read;
    for (char c : text) {
        if (c == 26)
            break;
        if (c != '\r')
            read.append(c);
    }
    return read;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    g_app = new QApplication(*argc, *argv);
    g_editor = new CodeEditor;
    g_dir = new QTemporaryDir;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The editor takes a NUL-terminated text.
    const QByteArray input = QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
    const QByteArray text = input.left(input.indexOf('\0') < 0 ? input.size() : input.indexOf('\0'));
    g_editor->setTextBytes(text.constData());
    if (QByteArray(g_editor->textBytes(), g_editor->textLength()) != text)
        std::abort();

    const QByteArray path = g_dir->filePath("script.lua").toUtf8();
    OrvaneFile out;
    if (!out.OpenWrite(path.constData()))
        std::abort();
    out.Write(OrvaneString(g_editor->textBytes()));
    if (!out.Close())
        std::abort();

    OrvaneFile in;
    if (!in.OpenRead(path.constData()))
        std::abort();
    OrvaneString back;
    in.ReadAll(back);
    in.Close();
    if (QByteArray(back.c_str(), back.Length()) != fileModel(text))
        std::abort();
    return 0;
}
