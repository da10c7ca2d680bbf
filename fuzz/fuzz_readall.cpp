// OrvaneFile::ReadAll on arbitrary bytes, against a plain model of the rules:
// every CR dropped, Ctrl-Z ends the file, NUL ends the text, and the count
// covers every character read; and what it reports lost: a CR that ends no
// line, a NUL, a Ctrl-Z with bytes after it.

#include "support/OrvaneFile.h"
#include "support/OrvaneString.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

namespace {

struct Model {
    std::string text;
    int count = 0;
    bool loneCr = false;
    bool nul = false;
    bool ctrlZ = false;
};

Model readModel(const uint8_t* data, size_t size)
{
    Model m;
    std::string read;
    size_t end = size;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 26) {
            end = i;
            m.ctrlZ = i + 1 < size;
            break;
        }
        if (data[i] != '\r')
            read.push_back(char(data[i]));
    }
    for (size_t i = 0; i < end; ++i) {
        if (data[i] != '\r')
            continue;
        size_t j = i;
        while (j < end && data[j] == '\r')
            ++j;
        if (j == end || data[j] != '\n')
            m.loneCr = true;
        i = j - 1;
    }
    m.nul = read.find('\0') != std::string::npos;
    m.count = int(read.size());
    m.text = read.substr(0, read.find('\0'));
    return m;
}

std::string g_path;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    char name[] = "/tmp/fuzz_readall.XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0)
        std::abort();
    close(fd);
    g_path = name;
    std::atexit([] { unlink(g_path.c_str()); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FILE* f = std::fopen(g_path.c_str(), "wb");
    if (!f || std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0)
        std::abort();

    OrvaneFile file;
    if (!file.OpenRead(g_path.c_str()))
        std::abort();
    OrvaneString text;
    const int count = file.ReadAll(text);
    const OrvaneFile::Losses losses = file.ReadLosses();
    file.Close();

    const Model expected = readModel(data, size);
    if (count != expected.count || size_t(text.Length()) != expected.text.size()
        || std::memcmp(text.c_str(), expected.text.data(), expected.text.size()) != 0)
        std::abort();
    if (losses.loneCr != expected.loneCr || losses.nul != expected.nul || losses.ctrlZ != expected.ctrlZ)
        std::abort();
    return 0;
}
