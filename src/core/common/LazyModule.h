#pragma once
// Parts of the application built as shared libraries of their own (the web pages, sound and
// video) and loaded the first time they are needed, so the start maps none of what they bring.
// A module registers what it provides from a static initialiser as it loads.
#include <QString>
#include <QStringList>
#include <functional>

namespace LazyModule {
// Loads the first module file of `paths` that is there until `registered()` holds (at once if it
// already does); the library stays loaded for the rest of the process, since what it registered
// lives on. Logs what failed, naming the module as `what`.
bool load(const QStringList& paths, const std::function<bool()>& registered, const QString& what);
}
