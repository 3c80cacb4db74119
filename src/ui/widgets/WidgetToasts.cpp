/*
 * Passes three kinds of toast on to ToastUtils; only warnings carry a duration.
 */
#include "ui/widgets/WidgetToasts.h"

#include "ui/shell/ToastUtils.h"

namespace WidgetToasts {
void info(const QString& text) { ToastUtils::showInfo(text); }
void warning(const QString& text, int ms) { ToastUtils::showWarning(text, ms); }
void error(const QString& text) { ToastUtils::showError(text); }
}
