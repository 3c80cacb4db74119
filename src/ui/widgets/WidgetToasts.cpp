#include "ui/widgets/WidgetToasts.h"

#include <QDebug>

namespace WidgetToasts {
void info(const QString& text) { qDebug().noquote() << "toast:" << text; }
void warning(const QString& text, int) { qDebug().noquote() << "toast warning:" << text; }
void error(const QString& text) { qDebug().noquote() << "toast error:" << text; }
}
