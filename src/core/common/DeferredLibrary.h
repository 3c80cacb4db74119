#pragma once
// C libraries the start does not need (OpenSSL's libcrypto, libzip, SQLite) are opened the first
// time one of their functions is called, not mapped at start: the loader's symbol lookups for
// them were most of what the start spent before main() beyond a bare Qt window. Each such
// library has a table of its functions, typed from its own header, filled once for the whole
// process, all of them or none.
#include <QString>
#include <cstring>
#include <type_traits>

class DeferredLibrary {
public:
    // Opens `soname` (the name the loader knows it by). `failed()` says whether it could not.
    explicit DeferredLibrary(const char* soname);
    DeferredLibrary(const DeferredLibrary&) = delete;
    DeferredLibrary& operator=(const DeferredLibrary&) = delete;
    // The library stays mapped: functions taken from it are used until the process ends.
    ~DeferredLibrary() = default;

    // Sets `slot` to the address of `name` in the library, or to null (and remembers the name)
    // when it is not there.
    template <class Pointer>
    void resolve(const char* name, Pointer& slot)
    {
        static_assert(std::is_pointer_v<Pointer> && sizeof(Pointer) == sizeof(void*));
        void* address = lookUp(name);
        std::memcpy(&slot, &address, sizeof slot);
    }

    // Ends the lookups: a library that lacks one of them counts as not loaded, and either
    // failure is logged, once per library.
    void finish();

    bool failed() const { return !m_error.isEmpty(); }
    const char* soname() const { return m_soname; }
    // The failure as the user sees it, in the UI language.
    [[noreturn]] void raise() const;

private:
    void* lookUp(const char* name);

    const char* m_soname;
    void* m_handle = nullptr;
    QString m_error;
    QString m_missing;
};

// A library's function table `Api`, whose `bind(DeferredLibrary&, Api&)` resolves every entry.
// Filled at its first use (function statics are built once, whatever the thread); a table whose
// library is missing or incomplete stays all null and every use throws the KivelError that says
// what could not be loaded.
template <class Api>
class DeferredApi {
public:
    using Bind = void (*)(DeferredLibrary&, Api&);
    DeferredApi(const char* soname, Bind bind) : m_library(soname)
    {
        if (!m_library.failed()) bind(m_library, m_api);
        m_library.finish();
        if (m_library.failed()) m_api = Api{};
    }
    const Api& get() const
    {
        if (m_library.failed()) m_library.raise();
        return m_api;
    }

private:
    DeferredLibrary m_library;
    Api m_api{};
};

// The entries of a table: KIVEL_DEFERRED_FIELD declares one with the type of the library's own
// declaration; KIVEL_DEFERRED_RESOLVE looks it up.
#define KIVEL_DEFERRED_FIELD(name) decltype(&::name) name = nullptr;
#define KIVEL_DEFERRED_RESOLVE(name) library.resolve(#name, api.name);
