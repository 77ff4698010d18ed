// One lock around liborc's orc_program_compile and orc_program_free, the two calls through
// which libvips makes and drops its run-time vector code. liborc 0.4.33 (Debian 12's) takes
// and gives back code memory without holding its own mutex throughout, so two resizes built
// or disposed on two threads at once crashed in orc_code_allocate_codemem or orc_code_free, or
// corrupted the heap; 0.4.34 holds it. This program's definitions come first in the dynamic
// linker's search (libvips refers to them, so the linker exports them from the executable)
// and hand each call to liborc's own under the lock. Everything else runs side by side:
// opening files, building the rest of a pipeline, computing pixels, running the vector code.
#include "platform/vector_code_lock.h"

#include <dlfcn.h>

#include <atomic>
#include <mutex>

namespace {

// liborc's own types stay opaque here: the program is only handed through.
struct OrcProgramOpaque;
using CompileFunction = int (*)(OrcProgramOpaque*);
using FreeFunction = void (*)(OrcProgramOpaque*);

// liborc's compile result for a program it could not compile: libvips then runs its plain C
// path instead of vector code.
constexpr int kOrcCompileFailed = 0x100;

std::mutex& codeLock() {
    static std::mutex lock;
    return lock;
}

std::atomic<uint64_t> g_uses{0};

struct NextFunctions {
    CompileFunction compile = nullptr;
    FreeFunction free = nullptr;
};

const NextFunctions& next() {
    static const NextFunctions functions = [] {
        NextFunctions f;
        f.compile = reinterpret_cast<CompileFunction>(dlsym(RTLD_NEXT, "orc_program_compile"));
        f.free = reinterpret_cast<FreeFunction>(dlsym(RTLD_NEXT, "orc_program_free"));
        return f;
    }();
    return functions;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int orc_program_compile(OrcProgramOpaque* program) {
    CompileFunction compile = next().compile;
    if (!compile) return kOrcCompileFailed;
    std::lock_guard lock(codeLock());
    ++g_uses;
    return compile(program);
}

__attribute__((visibility("default"))) void orc_program_free(OrcProgramOpaque* program) {
    FreeFunction free = next().free;
    // Without liborc behind us there is nothing this program could have been made by.
    if (!free) return;
    std::lock_guard lock(codeLock());
    ++g_uses;
    free(program);
}

}  // extern "C"

namespace trovel {

void installVectorCodeLock() {
    next();
}

uint64_t vectorCodeLockUses() {
    return g_uses.load();
}

}  // namespace trovel
