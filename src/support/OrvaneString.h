#pragma once

#include <cstdint>

// The shared, never-changing body of one or more OrvaneString handles.
// Release() only counts down; the handle that sees a count of 1 deletes the body.
class OrvaneRefCount {
public:
    explicit OrvaneRefCount(const char* text);
    // Holds n chars: text up to n chars or its first NUL, the rest NUL.
    OrvaneRefCount(const char* text, int32_t n);
    ~OrvaneRefCount();

    OrvaneRefCount(const OrvaneRefCount&) = delete;
    OrvaneRefCount& operator=(const OrvaneRefCount&) = delete;

    char* GetData() const { return m_pData; }
    int GetCount() const { return m_nCount; }
    // Chars before the first NUL, counted on every call.
    int32_t Length() const;
    void AddRef() { ++m_nCount; }
    void Release() { --m_nCount; }

private:
    friend class OrvaneString;
    struct AdoptTag { };
    // Owns 'data', a new[] array ending in NUL, without copying it.
    OrvaneRefCount(char* data, AdoptTag) : m_nCount(1), m_pData(data) { }

    int m_nCount;
    char* m_pData;
};

// An 8-bit, NUL-terminated text whose body is shared between copies.
class OrvaneString {
public:
    OrvaneString();
    // Implicit so that literals can be passed where a string is wanted. Null gives "".
    OrvaneString(const char* text);
    OrvaneString(const char* text, int32_t n);
    OrvaneString(const OrvaneString& other);
    // Steals the body; the source is left with none and reads as "".
    OrvaneString(OrvaneString&& other) noexcept;
    ~OrvaneString();

    OrvaneString& operator=(const OrvaneString& other);
    OrvaneString& operator=(OrvaneString&& other) noexcept;

    const char* c_str() const;
    int32_t Length() const;
    // Handles sharing the body; 0 when there is none.
    int RefCount() const;

private:
    friend class OrvaneFile;
    // Gives this string a new body owning 'data' (new[], NUL-terminated), so that
    // ReadAll need not copy a whole file once more. false, with nothing changed and
    // 'data' still the caller's, when no body can be made.
    bool AdoptData(char* data);
    void LetBodyGo(bool mayDestroy);

    OrvaneRefCount* m_pBody;
};
