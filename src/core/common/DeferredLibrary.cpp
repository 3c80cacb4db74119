#include "core/common/DeferredLibrary.h"

#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"

#include <QDebug>
#include <dlfcn.h>

DeferredLibrary::DeferredLibrary(const char* soname) : m_soname(soname)
{
    // Local: the functions are reached through the table only, and nothing else the process
    // loads should bind to them by chance. Now: a missing symbol the library itself needs shows
    // here, not as a crash at some later call.
    m_handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (!m_handle) {
        const char* why = dlerror();
        m_error = why ? QString::fromLocal8Bit(why) : QString::fromLatin1(soname);
    }
}

void* DeferredLibrary::lookUp(const char* name)
{
    if (!m_handle) return nullptr;
    dlerror();
    void* address = dlsym(m_handle, name);
    if (!address) {
        if (!m_missing.isEmpty()) m_missing += QStringLiteral(", ");
        m_missing += QString::fromLatin1(name);
    }
    return address;
}

void DeferredLibrary::finish()
{
    if (m_handle && !m_missing.isEmpty()) {
        m_error = QString::fromLatin1(m_soname) + QStringLiteral(" lacks ") + m_missing;
        // Nothing of it is used: the table stays all null.
        dlclose(m_handle);
        m_handle = nullptr;
    }
    if (failed()) qWarning().noquote() << "Could not load" << m_soname << "-" << m_error;
}

void DeferredLibrary::raise() const
{
    if (!m_missing.isEmpty()) {
        throw KivelError(tx("The library %1 could not be loaded: it lacks %2.", "无法加载库 %1：缺少 %2。")
                             .arg(QString::fromLatin1(m_soname), m_missing));
    }
    throw KivelError(tx("The library %1 could not be loaded: %2", "无法加载库 %1：%2")
                         .arg(QString::fromLatin1(m_soname), m_error));
}
