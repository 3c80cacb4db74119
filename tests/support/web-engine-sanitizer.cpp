// Linked into the web test programs of the sanitizer build only (tests/CMakeLists.txt). These
// definitions take the place of the C library's and the sanitizer runtime's for the whole
// process, because the program itself is searched first when a symbol is bound.
#include <cstdint>
#include <cstring>
#include <dlfcn.h>
#include <link.h>
#include <new>
#include <sanitizer/lsan_interface.h>

namespace {

struct CodeRange {
    std::uintptr_t begin = 0;
    std::uintptr_t end = 0;
    bool holds(const void* address) const
    {
        const auto a = reinterpret_cast<std::uintptr_t>(address);
        return a >= begin && a < end;
    }
};

// The executable code of the loaded library whose file name contains `name`.
CodeRange codeOf(const char* name)
{
    struct Search {
        const char* name;
        CodeRange range;
    } search{name, {}};
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            auto* s = static_cast<Search*>(data);
            if (!info->dlpi_name || !std::strstr(info->dlpi_name, s->name)) return 0;
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                const ElfW(Phdr)& segment = info->dlpi_phdr[i];
                if (segment.p_type != PT_LOAD || !(segment.p_flags & PF_X)) continue;
                s->range.begin = info->dlpi_addr + segment.p_vaddr;
                s->range.end = s->range.begin + segment.p_memsz;
            }
            return 1;
        },
        &search);
    return search.range;
}

} // namespace

static const CodeRange& engineCode()
{
    static const CodeRange engine = codeOf("libQt6WebEngineCore.so");
    return engine;
}

// The engine keeps what its profile, browser threads and GPU start-up allocate until the process
// ends. A suppression by library would also hide a leak of ours made in a slot or callback the
// engine calls (its frame is then on the stack), so only what the engine's own code allocates is
// left out of the leak check; what that keeps alive counts as reachable.
void* operator new(std::size_t size)
{
    using New = void* (*)(std::size_t);
    static const auto next = reinterpret_cast<New>(dlsym(RTLD_NEXT, "_Znwm"));
    void* p = next(size);
    if (engineCode().holds(__builtin_return_address(0))) __lsan_ignore_object(p);
    return p;
}

// Chromium inside Qt WebEngine deletes some objects through a pointer to a smaller type (the
// first is freed by ~WebContentsAdapter), which the sanitizer reports as a size mismatch and
// has no suppression for. Only a delete called from the engine's own code gives up the size
// (its allocation and delete kinds are still checked); every other caller keeps the check.
// The unsized delete is left to the runtime on purpose: replacing it too would take its check
// from every caller, which is what GCC's warning asks for.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsized-deallocation"
void operator delete(void* p, std::size_t size) noexcept
{
    if (engineCode().holds(__builtin_return_address(0))) {
        ::operator delete(p);
        return;
    }
    using SizedDelete = void (*)(void*, std::size_t);
    static const auto next = reinterpret_cast<SizedDelete>(dlsym(RTLD_NEXT, "_ZdlPvm"));
    next(p, size);
}
#pragma GCC diagnostic pop

// The leak check runs at exit, after the engine and Qt have unloaded the libraries they
// opened: what their globals held then counts as leaked, from frames of no module that no
// suppression can name. Kept loaded, those libraries still reach what they hold.
extern "C" int dlclose(void*) { return 0; }
