/*
 * Keeps text in a counted body that several string handles share, so copying a string raises a
 * count and copies no chars. Counting down frees nothing by itself: the handle that finds a count
 * of 1 as it lets go deletes the body. Allocations here do not throw, so a handle may have no body
 * and a body may have no data; the readers answer both cases with "" or 0.
 */
#include "support/OrvaneString.h"

#include <cstring>
#include <new>

namespace {
const char kEmpty[] = "";
}

OrvaneRefCount::OrvaneRefCount(const char* text)
    : m_nCount(1), m_pData(nullptr)
{
    if (!text)
        text = kEmpty;
    const size_t len = std::strlen(text);
    // No exceptions in this code base: a failed allocation leaves no data, read as "".
    m_pData = new (std::nothrow) char[len + 1];
    if (m_pData)
        std::memcpy(m_pData, text, len + 1);
}

OrvaneRefCount::OrvaneRefCount(const char* text, int32_t n)
    : m_nCount(1), m_pData(nullptr)
{
    // A negative n would turn into a huge size_t below, so it counts as 0.
    if (n < 0)
        n = 0;
    const size_t size = static_cast<size_t>(n);
    m_pData = new (std::nothrow) char[size + 1];
    if (!m_pData)
        return;
    // Same result as zero-filling first and copying up to NUL, without touching
    // the copied part twice (ReadAll passes whole files through here).
    const size_t copied = text ? strnlen(text, size) : 0;
    // With "ab" and n = 5, two chars are copied and four NULs fill the rest of the six bytes.
    // kEmpty stands in for a null text because memcpy wants a valid pointer even for 0 bytes.
    std::memcpy(m_pData, text ? text : kEmpty, copied);
    std::memset(m_pData + copied, 0, size + 1 - copied);
}

OrvaneRefCount::~OrvaneRefCount()
{
    delete[] m_pData;
    m_pData = nullptr;
}

int32_t OrvaneRefCount::Length() const
{
    return m_pData ? static_cast<int32_t>(std::strlen(m_pData)) : 0;
}

OrvaneString::OrvaneString()
    : m_pBody(new (std::nothrow) OrvaneRefCount(kEmpty))
{
}

OrvaneString::OrvaneString(const char* text)
    : m_pBody(new (std::nothrow) OrvaneRefCount(text ? text : kEmpty))
{
}

OrvaneString::OrvaneString(const char* text, int32_t n)
    : m_pBody(text ? new (std::nothrow) OrvaneRefCount(text, n)
                   : new (std::nothrow) OrvaneRefCount(kEmpty))
{
}

OrvaneString::OrvaneString(const OrvaneString& other)
    : m_pBody(other.m_pBody)
{
    if (m_pBody)
        m_pBody->AddRef();
}

OrvaneString::OrvaneString(OrvaneString&& other) noexcept
    : m_pBody(other.m_pBody)
{
    // Both destructors would otherwise count down the same body.
    other.m_pBody = nullptr;
}

OrvaneString::~OrvaneString()
{
    LetBodyGo(true);
}

// With mayDestroy false the count may reach 0 while the body lives on, so the caller must take it
// up again at once.
void OrvaneString::LetBodyGo(bool mayDestroy)
{
    if (!m_pBody)
        return;
    if (mayDestroy && m_pBody->GetCount() == 1)
        delete m_pBody;
    else
        m_pBody->Release();
    m_pBody = nullptr;
}

OrvaneString& OrvaneString::operator=(const OrvaneString& other)
{
    // On self-assignment the body must survive: count down here, up again below.
    OrvaneRefCount* body = other.m_pBody;
    // The body is fetched before this call because on self-assignment it clears other.m_pBody too.
    // Two handles that already share a body hold a count of at least 2, so it survives here as
    // well.
    LetBodyGo(&other != this);
    m_pBody = body;
    if (m_pBody)
        m_pBody->AddRef();
    return *this;
}

OrvaneString& OrvaneString::operator=(OrvaneString&& other) noexcept
{
    if (&other != this) {
        LetBodyGo(true);
        m_pBody = other.m_pBody;
        other.m_pBody = nullptr;
    }
    return *this;
}

bool OrvaneString::AdoptData(char* data)
{
    OrvaneRefCount* body = new (std::nothrow) OrvaneRefCount(data, OrvaneRefCount::AdoptTag {});
    if (!body)
        return false;
    // The old body goes only once the new one exists, so a failure above changes nothing.
    LetBodyGo(true);
    m_pBody = body;
    return true;
}

const char* OrvaneString::c_str() const
{
    return (m_pBody && m_pBody->GetData()) ? m_pBody->GetData() : kEmpty;
}

int32_t OrvaneString::Length() const
{
    return m_pBody ? m_pBody->Length() : 0;
}

int OrvaneString::RefCount() const
{
    return m_pBody ? m_pBody->GetCount() : 0;
}
