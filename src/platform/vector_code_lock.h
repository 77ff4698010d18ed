// One lock around liborc's compiling and freeing of run-time vector code, whoever calls them.
#pragma once

#include <cstdint>

namespace trovel {

// Looks up liborc's own functions behind the lock; called once libvips has started, so that
// the first render does not pay for it. Harmless when libvips was built without liborc.
void installVectorCodeLock();

// How many compiles and frees of vector code have gone through the lock so far.
uint64_t vectorCodeLockUses();

}  // namespace trovel
