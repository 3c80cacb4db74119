#include "core/apiconfig/ApiConfigExchange.h"

#include "core/common/AppPaths.h"
#include "core/common/Clock.h"
#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"
#include "core/prompt/QueryParameterCodec.h"
#include "core/store/FileNameUtils.h"
#include "core/store/StorageService.h"
#include "core/common/JsonInput.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QUuid>
#include <cerrno>
#include <memory>
#include <qrencode.h>

const QStringList& ApiConfigExchange::exchangeKeys()
{
    static const QStringList keys{
        "name", "apiBaseUrl", "apiKey", "chatModel", "apiSystemPrompt", "temperature", "apiSpec",
        "embeddingModel", "embeddingApiUrl", "embeddingApiKey",
        "summaryModel", "summaryApiSpec", "summaryApiUrl", "summaryApiKey",
        "speechModel", "speechModelParams", "speechApiUrl", "speechApiKey",
        "imageModel", "imageModelParams", "imageApiUrl", "imageApiKey",
        "asrModel", "asrModelParams", "asrApiUrl", "asrApiKey",
        "visionModel", "visionApiUrl", "visionApiKey", "visionApiSpec",
        "chatModelParams",
    };
    return keys;
}

namespace {
QString field(const Json& form, const QString& key)
{
    return jsonString(form, key.toUtf8().constData());
}

// Secrets must not be readable by anyone else, also when a file of that name already exists.
void writeOwnerOnly(const QString& path, const QByteArray& bytes)
{
    constexpr auto ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    QFile file(path);
    if (file.exists() && !file.setPermissions(ownerOnly))
        throw std::runtime_error(QStringLiteral("cannot protect \"%1\": %2").arg(path, file.errorString()).toStdString());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate, ownerOnly))
        throw std::runtime_error(QStringLiteral("cannot create \"%1\": %2").arg(path, file.errorString()).toStdString());
    if (file.write(bytes) != bytes.size() || !file.flush())
        throw std::runtime_error(QStringLiteral("cannot write \"%1\": %2").arg(path, file.errorString()).toStdString());
    file.close();
    file.setPermissions(ownerOnly);
}

QString saveDirectory()
{
    const QString dir = AppPaths::downloadsDir();
    if (dir.isEmpty() || !QDir(dir).exists())
        throw KivelError(tx("Cannot get save directory", "无法获取保存目录"));
    return dir;
}

QString isoLocal(const QDateTime& t)
{
    return t.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
}

[[noreturn]] void formatError()
{
    throw KivelError(tx("Import Failed: JSON format error", "导入失败: JSON格式错误"));
}
}

Json ApiConfigExchange::exportDocument(const Json& form, const QDateTime& now)
{
    Json data = Json::object();
    for (const auto& key : exchangeKeys()) data[ss(key)] = ss(field(form, key));
    Json doc = Json::object();
    doc["data"] = std::move(data);
    doc["type"] = "api_config";
    doc["version"] = "1.0";
    doc["exportTime"] = ss(isoLocal(now));
    return doc;
}

QString ApiConfigExchange::exportText(const Json& form, const QDateTime& now)
{
    return dumpJson(exportDocument(form, now), 2);
}

QString ApiConfigExchange::exportFileName(const QString& nameField, qint64 epochMs)
{
    const QString base = nameField.isEmpty() ? QStringLiteral("api_config") : nameField;
    return FileNameUtils::sanitizeFileName(base + QLatin1Char('_') + QString::number(epochMs) + QStringLiteral(".json"));
}

QString ApiConfigExchange::exportToDownloads(const Json& form)
{
    const QDateTime now = Clock::now();
    const QString text = exportText(form, now);
    const QString dir = saveDirectory();
    const QString path = dir + QLatin1Char('/') + exportFileName(field(form, "name"), now.toMSecsSinceEpoch());
    try {
        writeOwnerOnly(path, text.toUtf8());
    } catch (const std::exception& e) {
        throw KivelError(tx("Export Failed", "导出失败") + QStringLiteral(": ") + errorText(e));
    }
    return path;
}

void ApiConfigExchange::processImportData(const QString& text, Json& form)
{
    Json doc;
    try {
        doc = JsonInput::parse(ss(text));
    } catch (const Json::exception&) {
        formatError();
    }
    if (!doc.is_object()) formatError();
    const Json* config = &doc;
    auto data = doc.find("data");
    if (data != doc.end() && !data->is_null()) {
        if (!data->is_object()) formatError();
        config = &*data;
    }
    for (const auto& key : exchangeKeys()) {
        auto it = config->find(ss(key));
        if (it == config->end() || it->is_null()) continue;
        if (key == QLatin1String("temperature")) {
            form[ss(key)] = it->is_string() ? it->get<std::string>() : it->dump();
        } else {
            if (!it->is_string()) formatError();
            form[ss(key)] = it->get<std::string>();
        }
    }
}

QString ApiConfigExchange::readImportFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw KivelError(tx("Import Failed", "导入失败") + QStringLiteral(": ") + file.errorString());
    return QString::fromUtf8(file.readAll());
}

Json ApiConfigExchange::splitScannedText(const QString& text)
{
    Json out = Json::object();
    for (const QString& piece : text.split(QLatin1Char('&'))) {
        if (piece.isEmpty()) continue;
        const auto eq = piece.indexOf(QLatin1Char('='));
        if (eq == 0) continue;
        const QString key = QueryParameterCodec::decodeComponent(eq < 0 ? piece : piece.left(eq), true);
        const QString value = eq < 0 ? QString() : QueryParameterCodec::decodeComponent(piece.mid(eq + 1), true);
        out[ss(key)] = ss(value);
    }
    return out;
}

void ApiConfigExchange::processScannedText(const QString& text, Json& form)
{
    Json map;
    try {
        map = splitScannedText(text);
    } catch (const std::exception& e) {
        throw KivelError(tx("Scan Failed", "扫码失败") + QStringLiteral(": ") + errorText(e));
    }
    processImportData(dumpJson(map), form);
}

QString ApiConfigExchange::qrText(const Json& form)
{
    QStringList pairs;
    for (const auto& key : exchangeKeys()) {
        const QString value = field(form, key);
        if (value.isEmpty()) continue;
        pairs << key + QLatin1Char('=') + QueryParameterCodec::encodeComponent(value);
    }
    return pairs.join(QLatin1Char('&'));
}

QImage ApiConfigExchange::qrImage(const QString& text, int size)
{
    const QString failed = tx("QR code generation failed", "二维码生成失败") + QStringLiteral(": ");
    const QByteArray bytes = text.toUtf8();
    errno = 0;
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeData(int(bytes.size()), reinterpret_cast<const unsigned char*>(bytes.constData()), 0, QR_ECLEVEL_M),
        &QRcode_free);
    if (!code) {
        const QString why = errno == ERANGE
            ? QStringLiteral("the text is too long for a QR code (%1 bytes)").arg(bytes.size())
            : QString::fromLocal8Bit(std::strerror(errno ? errno : EINVAL));
        throw KivelError(failed + why);
    }
    const int modules = code->width;
    constexpr int quietZone = 4; // modules of white around the code, as scanners expect
    const int scale = size / (modules + 2 * quietZone);
    if (scale < 1) throw KivelError(failed + QStringLiteral("the picture is too small for the code"));
    const int offset = (size - scale * modules) / 2;

    QImage image(size, size, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    for (int y = 0; y < modules; ++y)
        for (int x = 0; x < modules; ++x)
            if (code->data[y * modules + x] & 1)
                painter.fillRect(offset + x * scale, offset + y * scale, scale, scale, Qt::black);
    painter.end();
    return image;
}

QByteArray ApiConfigExchange::qrPng(const QString& text, int size)
{
    const QImage image = qrImage(text, size);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG", 80))
        throw KivelError(tx("QR code generation failed", "二维码生成失败") + QStringLiteral(": PNG encoding failed"));
    return png;
}

QString ApiConfigExchange::saveQrCode(const Json& form)
{
    const QByteArray png = qrPng(qrText(form));
    try {
        const QString path = saveDirectory() + QStringLiteral("/api_config_qr_") + QString::number(Clock::nowMs())
            + QStringLiteral(".png");
        writeOwnerOnly(path, png);
        return path;
    } catch (const std::exception& e) {
        throw KivelError(tx("QR code generation failed", "二维码生成失败") + QStringLiteral(": ") + errorText(e));
    }
}

QString ApiConfigExchange::duplicateDefaultName(const QString& nameField)
{
    return nameField + tx(" (Copy)", "副本");
}

QString ApiConfigExchange::duplicateName(const QString& entered)
{
    const QString name = entered.trimmed();
    if (name.isEmpty()) throw KivelError(tx("Please enter a valid name", "请输入有效的名称"));
    return name;
}

Json ApiConfigExchange::duplicateRecord(const Json& form, const QString& newName)
{
    static const char* const copied[] = {
        "apiSpec", "apiKey", "apiBaseUrl", "chatModel", "embeddingModel", "embeddingApiUrl", "embeddingApiKey",
        "summaryModel", "summaryApiSpec", "summaryApiUrl", "summaryApiKey", "speechModel", "speechModelParams",
        "speechApiUrl", "speechApiKey", "imageModel", "imageModelParams", "imageApiUrl", "imageApiKey", "asrModel",
        "asrModelParams", "asrApiUrl", "asrApiKey", "visionModel", "visionApiUrl", "visionApiKey", "visionApiSpec",
        "chatModelParams", "apiSystemPrompt",
    };
    const auto flag = [&](const char* key) {
        return jsonString(form, key) == QLatin1String("true") ? "true" : "false";
    };
    Json r = Json::object();
    r["id"] = ss(QUuid::createUuid().toString(QUuid::WithoutBraces));
    r["name"] = ss(newName.trimmed());
    for (const char* key : copied) r[key] = ss(jsonString(form, key).trimmed());
    r["enableTemperature"] = flag("enableTemperature");
    r["temperature"] = ss(jsonString(form, "temperature").trimmed());
    r["agentMode"] = flag("agentMode");
    r["isActive"] = "false";
    return r;
}

Json ApiConfigExchange::createDuplicate(const Json& form, const QString& newName)
{
    const Json record = duplicateRecord(form, newName);
    try {
        StorageService storage;
        storage.updateApiConfigs([&](Json& configs) {
            configs.push_back(record);
            return true;
        });
    } catch (const std::exception& e) {
        throw KivelError(tx("Failed to create duplicate: ", "创建副本失败: ") + errorText(e));
    }
    return record;
}
