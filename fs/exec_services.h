// Services exec uses whose owners may not be linked in yet, referenced weakly; each caller
// tests for null and says what happens without it.
#pragma once

#include <kernel/types.h>

namespace kernel {

// The entropy pool: without it the random bytes of a new program come from the
// pseudo-random generator, seeded from the Count register on first use.
[[gnu::weak]] void get_random_bytes(void *buf, size_t count);

} // namespace kernel
