#include "core/shell/FontManagerService.h"

#include "core/common/AppPaths.h"
#include "core/common/KivelError.h"
#include "core/common/TestReset.h"
#include "core/l10n/Tx.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGuiApplication>

FontManagerService& FontManagerService::instance()
{
    static FontManagerService* s = [] {
        auto* made = new FontManagerService;
        TestReset::add([made] {
            made->loadedFamilies_.clear();
            made->displayNames_.clear();
            made->realFamilies_.clear();
        });
        return made;
    }();
    return *s;
}

QString FontManagerService::customFontsPath() const
{
    const QString docs = AppPaths::documentsDir();
    if (docs.isEmpty())
        throw KivelError(tx("The application's folders are not set up yet (PathUtils.init() was not called)",
                            "PathUtils 未初始化，请先调用 PathUtils.init()"));
    const QString path = docs + QStringLiteral("/custom_fonts");
    QDir().mkpath(path);
    return path;
}

QString FontManagerService::extractFontName(const QString& path)
{
    const QString name = path.section(QLatin1Char('/'), -1);
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    return dot < 0 ? name : name.left(dot);
}

QString FontManagerService::generateDisplayName(const QString& family)
{
    QString s = family;
    s.replace(QLatin1Char('_'), QLatin1Char(' '));
    s.replace(QLatin1Char('-'), QLatin1Char(' '));
    QStringList words = s.split(QLatin1Char(' '));
    for (QString& w : words) {
        if (w.isEmpty()) continue;
        w = w.left(1).toUpper() + w.mid(1).toLower();
    }
    return words.join(QLatin1Char(' '));
}

QString FontManagerService::getFontDisplayName(const QString& family) const
{
    return displayNames_.value(family, family);
}

void FontManagerService::initialize()
{
    try {
        (void)customFontsPath();
        loadExistingCustomFonts();
    } catch (const std::exception& e) {
        qWarning().noquote() << "字体管理服务初始化失败: " + errorText(e);
    }
}

void FontManagerService::loadExistingCustomFonts()
{
    try {
        const QString dir = customFontsPath();
        if (!QFileInfo(dir).isDir()) return;
        const QFileInfoList entries = QDir(dir).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Unsorted);
        for (const QFileInfo& fi : entries) {
            const QString lower = fi.filePath().toLower();
            if (!lower.endsWith(QLatin1String(".ttf")) && !lower.endsWith(QLatin1String(".otf"))) continue;
            const QString family = extractFontName(fi.filePath());
            if (family.isEmpty()) {
                qWarning().noquote() << "字体名称为空，跳过: " + fi.filePath();
                continue;
            }
            loadFontFromFile(fi.filePath(), family);
        }
    } catch (const std::exception& e) {
        qWarning().noquote() << "加载已存在字体失败: " + errorText(e);
    }
}

int FontManagerService::registerBytes(const QByteArray& bytes)
{
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return -1;
    return QFontDatabase::addApplicationFontFromData(bytes);
}

void FontManagerService::loadFontFromFile(const QString& path, const QString& family)
{
    const QFileInfo fi(path);
    if (!fi.exists()) {
        qWarning().noquote() << "字体文件不存在: " + path;
        return;
    }
    if (fi.size() == 0) {
        qWarning().noquote() << "字体文件大小为0，可能是空文件或读取权限问题: " + path;
        return;
    }
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        qWarning().noquote() << "加载字体失败 " + family + ": " + f.errorString();
        return;
    }
    const QByteArray bytes = f.readAll();
    if (bytes.isEmpty()) {
        qWarning().noquote() << "字体文件读取为空，跳过加载: " + path;
        return;
    }
    const int id = registerBytes(bytes);
    const QStringList real = id < 0 ? QStringList() : QFontDatabase::applicationFontFamilies(id);
    if (real.isEmpty()) {
        qWarning().noquote() << "加载字体失败 " + family + ": the file holds no usable font";
        return;
    }
    // Qt keeps the family the file declares; a stored name reaches it through this map.
    if (!realFamilies_.contains(family)) realFamilies_.insert(family, real.first());
    const QString byFile = extractFontName(path);
    if (byFile != family && !realFamilies_.contains(byFile)) realFamilies_.insert(byFile, real.first());
    if (!loadedFamilies_.contains(family)) {
        loadedFamilies_.append(family);
        displayNames_.insert(family, generateDisplayName(family));
    }
}

bool FontManagerService::pickAndAddFont(const QString& pickedPath)
{
    if (pickedPath.isEmpty()) return false;
    try {
        const QFileInfo fi(pickedPath);
        const QString fileName = fi.fileName();
        QFile f(pickedPath);
        if (!f.open(QIODevice::ReadOnly)) throw KivelError(f.errorString());
        const QByteArray bytes = f.readAll();
        return addFontFromBytes(bytes, extractFontName(fileName), fileName);
    } catch (const std::exception& e) {
        qWarning().noquote() << "选择字体文件失败: " + errorText(e);
        return false;
    }
}

bool FontManagerService::addFontFromBytes(const QByteArray& bytes, const QString& family, const QString& fileName)
{
    if (loadedFamilies_.contains(family)) {
        qDebug().noquote() << "字体已存在: " + family;
        return true;
    }
    try {
        // Only a plain file name may be written into the font folder.
        const QString safeName = QFileInfo(fileName).fileName();
        if (safeName.isEmpty() || safeName == QLatin1String(".") || safeName == QLatin1String(".."))
            throw KivelError(QStringLiteral("invalid file name"));
        const QString target = customFontsPath() + QLatin1Char('/') + safeName;
        QFile out(target);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) throw KivelError(out.errorString());
        if (out.write(bytes) != bytes.size()) throw KivelError(out.errorString());
        out.close();
        loadFontFromFile(target, family);
        return true;
    } catch (const std::exception& e) {
        qWarning().noquote() << "添加字体失败 " + family + ": " + errorText(e);
        return false;
    }
}

bool FontManagerService::deleteCustomFont(const QString& family)
{
    if (!loadedFamilies_.contains(family)) {
        qDebug().noquote() << "字体不存在: " + family;
        return false;
    }
    try {
        const QString dir = customFontsPath();
        const QFileInfoList entries = QDir(dir).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Unsorted);
        for (const QFileInfo& fi : entries) {
            if (extractFontName(fi.filePath()) != family) continue;
            if (!QFile::remove(fi.filePath())) throw KivelError(QStringLiteral("cannot delete ") + fi.filePath());
        }
        loadedFamilies_.removeAll(family);
        displayNames_.remove(family);
        return true;
    } catch (const std::exception& e) {
        qWarning().noquote() << "删除字体失败 " + family + ": " + errorText(e);
        return false;
    }
}

QString FontManagerService::resolveFamily(const QString& name) const
{
    if (name.isEmpty() || name == QLatin1String("Default")) return QFont().family();
    return realFamilies_.value(name, name);
}

QFont FontManagerService::fontFor(const QString& name) const
{
    QFont f;
    if (name.isEmpty() || name == QLatin1String("Default")) return f;
    f.setFamilies({resolveFamily(name)});
    return f;
}
