#include "core/media/OnnxRuntime.h"

#include "core/common/AppPaths.h"
#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <dlfcn.h>

namespace {
// OrtApiBase: two entries, GetApi(version) and GetVersionString().
struct ApiBase {
    const void* const* (*GetApi)(uint32_t version);
    const char* (*GetVersionString)();
};
using GetApiBaseFn = const ApiBase* (*)();

// Positions of the entries in the OrtApi table (version 1 order, never reordered since). The
// release entries follow the 92 of version 1 that create, query and run.
enum Slot : size_t {
    kCreateEnv = 3,
    kGetErrorMessage = 2,
    kCreateSession = 7,
    kRun = 9,
    kCreateSessionOptions = 10,
    kSetIntraOpNumThreads = 24,
    kSetInterOpNumThreads = 25,
    kCreateTensorWithDataAsOrtValue = 49,
    kGetTensorMutableData = 51,
    kCreateCpuMemoryInfo = 69,
    kReleaseEnv = 92,
    kReleaseStatus = 93,
    kReleaseMemoryInfo = 94,
    kReleaseSession = 95,
    kReleaseValue = 96,
    kReleaseSessionOptions = 100,
};

template <typename Fn>
void take(Fn& out, const void* const* table, Slot slot)
{
    out = reinterpret_cast<Fn>(const_cast<void*>(table[slot]));
}

QMutex& cacheLock()
{
    static QMutex m;
    return m;
}

// Never emptied nor destroyed (see the class comment): the environment and memory description
// of each runtime stay reachable until the process ends, and nothing of the library is called
// from static destructors.
QHash<QString, std::shared_ptr<OnnxRuntime>>& cache()
{
    static auto* c = new QHash<QString, std::shared_ptr<OnnxRuntime>>;
    return *c;
}
}

QString OnnxRuntime::defaultLibraryPath()
{
    const QString name = QStringLiteral("libonnxruntime.so.1");
    const QString beside = QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(name);
    if (QFileInfo::exists(beside)) return beside;
    if (const QString dir = AppPaths::installedLibraryDir(); !dir.isEmpty() && QFileInfo::exists(dir + QLatin1Char('/') + name))
        return dir + QLatin1Char('/') + name;
    // A program of the build tree (a test, a benchmark) uses the application's: the build's
    // application folder is the one holding the build's assets.
    return QDir(QFileInfo(QStringLiteral(KIVEL_BUILD_ASSET_DIR)).absolutePath()).absoluteFilePath(name);
}

void OnnxRuntime::check(OrtStatus* status, const QString& what) const
{
    if (!status) return;
    const QString message = QString::fromUtf8(api_.GetErrorMessage(status));
    api_.ReleaseStatus(status);
    throw KivelError(QStringLiteral("%1: %2").arg(what, message));
}

std::shared_ptr<OnnxRuntime> OnnxRuntime::load(const QString& libraryPath)
{
    // A bare name would make the loader search its own paths; only the given file may load.
    if (!QDir::isAbsolutePath(libraryPath))
        throw KivelError(tx("The ONNX Runtime library must be given by absolute path, not \"%1\"",
                            "ONNX Runtime 库必须以绝对路径给出，而不是“%1”")
                             .arg(libraryPath));
    const QString path = QDir::cleanPath(libraryPath);
    QMutexLocker lock(&cacheLock());
    if (auto found = cache().value(path)) return found;

    if (!QFileInfo(path).isFile())
        throw KivelError(tx("ONNX Runtime library not found: %1", "找不到 ONNX Runtime 库：%1").arg(path));
    void* handle = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        throw KivelError(tx("The ONNX Runtime library %1 cannot be loaded: %2", "无法加载 ONNX Runtime 库 %1：%2")
                             .arg(path, QString::fromLocal8Bit(dlerror())));
    auto getApiBase = reinterpret_cast<GetApiBaseFn>(dlsym(handle, "OrtGetApiBase"));
    if (!getApiBase) {
        dlclose(handle);
        throw KivelError(tx("symbol not found: OrtGetApiBase in %1", "在 %1 中找不到符号 OrtGetApiBase（symbol not found）")
                             .arg(path));
    }
    const ApiBase* base = getApiBase();
    const void* const* table = base ? base->GetApi(ort::kApiVersion) : nullptr;
    if (!table) {
        const QString version = base ? QString::fromUtf8(base->GetVersionString()) : QString();
        // The handle stays open: the runtime may have started threads already.
        throw KivelError(tx("ONNX Runtime %1 at %2 does not offer C API version %3",
                            "%2 处的 ONNX Runtime %1 不提供 C API 版本 %3")
                             .arg(version, path)
                             .arg(ort::kApiVersion));
    }

    std::shared_ptr<OnnxRuntime> rt(new OnnxRuntime);
    rt->path_ = path;
    rt->version_ = QString::fromUtf8(base->GetVersionString());
    ort::Api& a = rt->api_;
    take(a.CreateEnv, table, kCreateEnv);
    take(a.GetErrorMessage, table, kGetErrorMessage);
    take(a.ReleaseStatus, table, kReleaseStatus);
    take(a.CreateSession, table, kCreateSession);
    take(a.Run, table, kRun);
    take(a.CreateSessionOptions, table, kCreateSessionOptions);
    take(a.SetIntraOpNumThreads, table, kSetIntraOpNumThreads);
    take(a.SetInterOpNumThreads, table, kSetInterOpNumThreads);
    take(a.CreateTensorWithDataAsOrtValue, table, kCreateTensorWithDataAsOrtValue);
    take(a.GetTensorMutableData, table, kGetTensorMutableData);
    take(a.CreateCpuMemoryInfo, table, kCreateCpuMemoryInfo);
    take(a.ReleaseEnv, table, kReleaseEnv);
    take(a.ReleaseMemoryInfo, table, kReleaseMemoryInfo);
    take(a.ReleaseSession, table, kReleaseSession);
    take(a.ReleaseValue, table, kReleaseValue);
    take(a.ReleaseSessionOptions, table, kReleaseSessionOptions);

    const QString envFailed = tx("ONNX Runtime environment", "ONNX Runtime 环境");
    rt->check(a.CreateEnv(ort::kLogError, "kivel", &rt->env_), envFailed);
    rt->check(a.CreateCpuMemoryInfo(ort::kArenaAllocator, ort::kMemTypeDefault, &rt->cpuMemory_), envFailed);
    cache().insert(path, rt);
    return rt;
}
