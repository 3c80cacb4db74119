#pragma once
// The few parts of ONNX Runtime's C API that the voice model needs, reached through the one
// exported symbol `OrtGetApiBase` of a library loaded by absolute path at run time. Nothing of
// onnxruntime's own header is used: the handles are opaque, and each entry is taken by its
// position in the `OrtApi` function table, which the runtime keeps stable across versions
// (entries are only ever appended).
#include <QString>
#include <cstddef>
#include <cstdint>
#include <memory>

struct OrtEnv;
struct OrtStatus;
struct OrtMemoryInfo;
struct OrtSession;
struct OrtSessionOptions;
struct OrtRunOptions;
struct OrtValue;

namespace ort {
// The version of the C API asked for: that of the pinned runtime.
inline constexpr uint32_t kApiVersion = 31;

// Element types of tensors (ONNXTensorElementDataType).
inline constexpr int kFloat = 1;
inline constexpr int kInt64 = 7;
// OrtAllocatorType, OrtMemType.
inline constexpr int kArenaAllocator = 1;
inline constexpr int kMemTypeDefault = 0;
// OrtLoggingLevel.
inline constexpr int kLogError = 3;

using CreateEnvFn = OrtStatus* (*)(int level, const char* logId, OrtEnv** out);
using GetErrorMessageFn = const char* (*)(const OrtStatus* status);
using ReleaseStatusFn = void (*)(OrtStatus* status);
using CreateSessionFn = OrtStatus* (*)(const OrtEnv* env, const char* modelPath,
                                       const OrtSessionOptions* options, OrtSession** out);
using RunFn = OrtStatus* (*)(OrtSession* session, const OrtRunOptions* runOptions,
                             const char* const* inputNames, const OrtValue* const* inputs,
                             size_t inputCount, const char* const* outputNames, size_t outputCount,
                             OrtValue** outputs);
using CreateSessionOptionsFn = OrtStatus* (*)(OrtSessionOptions** out);
using SetThreadsFn = OrtStatus* (*)(OrtSessionOptions* options, int threads);
using CreateTensorWithDataFn = OrtStatus* (*)(const OrtMemoryInfo* info, void* data, size_t dataBytes,
                                              const int64_t* shape, size_t shapeLength, int elementType,
                                              OrtValue** out);
using GetTensorMutableDataFn = OrtStatus* (*)(OrtValue* value, void** out);
using CreateCpuMemoryInfoFn = OrtStatus* (*)(int allocatorType, int memType, OrtMemoryInfo** out);
using ReleaseEnvFn = void (*)(OrtEnv*);
using ReleaseMemoryInfoFn = void (*)(OrtMemoryInfo*);
using ReleaseSessionFn = void (*)(OrtSession*);
using ReleaseValueFn = void (*)(OrtValue*);
using ReleaseSessionOptionsFn = void (*)(OrtSessionOptions*);

// The entries called, resolved from the table once.
struct Api {
    CreateEnvFn CreateEnv;
    GetErrorMessageFn GetErrorMessage;
    ReleaseStatusFn ReleaseStatus;
    CreateSessionFn CreateSession;
    RunFn Run;
    CreateSessionOptionsFn CreateSessionOptions;
    SetThreadsFn SetIntraOpNumThreads;
    SetThreadsFn SetInterOpNumThreads;
    CreateTensorWithDataFn CreateTensorWithDataAsOrtValue;
    GetTensorMutableDataFn GetTensorMutableData;
    CreateCpuMemoryInfoFn CreateCpuMemoryInfo;
    ReleaseEnvFn ReleaseEnv;
    ReleaseMemoryInfoFn ReleaseMemoryInfo;
    ReleaseSessionFn ReleaseSession;
    ReleaseValueFn ReleaseValue;
    ReleaseSessionOptionsFn ReleaseSessionOptions;
};
}

// One loaded runtime with its environment. A library once loaded stays for the life of the
// process (the runtime's threads and static state do not survive an unload), so loading the
// same path again gives the same instance.
class OnnxRuntime {
public:
    // Throws KivelError naming what failed: the library (with the loader's reason), the symbol
    // "OrtGetApiBase" ("symbol not found"), the API version, or the environment.
    static std::shared_ptr<OnnxRuntime> load(const QString& libraryPath);
    // `libonnxruntime.so.1` in the application's folder, else in the installed program's
    // library folder (in a build tree, the folder of the application's build), always an
    // absolute path.
    static QString defaultLibraryPath();

    const ort::Api& api() const { return api_; }
    OrtEnv* env() const { return env_; }
    OrtMemoryInfo* cpuMemory() const { return cpuMemory_; }
    QString version() const { return version_; }
    QString libraryPath() const { return path_; }

    // Throws KivelError "<what>: <runtime's message>" for a failed status (and releases it).
    void check(OrtStatus* status, const QString& what) const;

    OnnxRuntime(const OnnxRuntime&) = delete;
    OnnxRuntime& operator=(const OnnxRuntime&) = delete;

private:
    OnnxRuntime() = default;
    ort::Api api_{};
    OrtEnv* env_ = nullptr;
    OrtMemoryInfo* cpuMemory_ = nullptr;
    QString version_;
    QString path_;
};
