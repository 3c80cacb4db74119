#include "core/common/LazyModule.h"

#include <QDebug>
#include <QFileInfo>
#include <QLibrary>

bool LazyModule::load(const QStringList& paths, const std::function<bool()>& registered, const QString& what)
{
    if (registered()) return true;
    QString failures;
    for (const QString& path : paths) {
        if (!QFileInfo::exists(path)) continue;
        QLibrary module(path);
        if (module.load() && registered()) return true;
        failures += module.errorString() + QLatin1Char('\n');
    }
    qWarning().noquote() << "The" << what << "module could not be loaded:" << (failures.isEmpty() ? paths.join(QStringLiteral(", ")) : failures);
    return false;
}
