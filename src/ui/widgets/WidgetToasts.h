#pragma once
#include <QString>

// The toasts the shared widgets and pages of this folder show.
namespace WidgetToasts {
void info(const QString& text);
void warning(const QString& text, int ms = 3000);
void error(const QString& text);
}
