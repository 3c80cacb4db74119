#include "core/livepage/LivePageHtml.h"

#include <QDebug>
#include <QFile>

// Outside every namespace, as the resource system asks.
static void initLivePageResources() { Q_INIT_RESOURCE(livepage); }

namespace {
QString resourceText(const QString& name)
{
    static const bool once = [] {
        initLivePageResources();
        return true;
    }();
    Q_UNUSED(once);
    QFile f(QStringLiteral(":/livepage/") + name);
    if (!f.open(QIODevice::ReadOnly)) {
        qWarning().noquote() << "[LivePage] missing bridge resource" << name;
        return QString();
    }
    return QString::fromUtf8(f.readAll());
}
}

QString LivePageHtml::scriptJson(const Json& value)
{
    QString text = qs(value.dump());
    text.replace(QLatin1Char('<'), QLatin1String("\\u003c"));
    text.replace(QChar(0x2028), QLatin1String("\\u2028"));
    text.replace(QChar(0x2029), QLatin1String("\\u2029"));
    return text;
}

QString LivePageHtml::bridgeScript()
{
    static const QString script = QStringLiteral("<script>") + resourceText(QStringLiteral("bridge-api.js"))
        + QStringLiteral("</script><script>") + resourceText(QStringLiteral("bridge-errors.js")) + QStringLiteral("</script>");
    return script;
}

QString LivePageHtml::injectDataToHtml(const QString& html, const Json& data, const Json& environment)
{
    QString block;
    try {
        block = QStringLiteral("<script>window.kivelLivePageData = ") + scriptJson(data) + QStringLiteral(";</script>");
        const bool empty = !environment.is_object() || environment.empty();
        block += QStringLiteral("<script>window.kivel = window.kivel || {}; window.kivel.env = ")
            + (empty ? QStringLiteral("{}") : scriptJson(environment)) + QStringLiteral(";</script>");
        block += bridgeScript();
    } catch (const std::exception& e) {
        qWarning().noquote() << "[LivePage] the page's data cannot be written:" << e.what();
        return html;
    }
    QString out = html;
    if (const qsizetype head = out.indexOf(QLatin1String("</head>")); head >= 0) {
        out.insert(head, block);
    } else if (const qsizetype body = out.indexOf(QLatin1String("<body>")); body >= 0) {
        out.insert(body + 6, block);
    } else {
        out.prepend(block);
    }
    return out;
}
