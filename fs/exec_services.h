// Services exec uses whose owners may not be linked in yet, referenced weakly; each caller
// tests for null and says what happens without it.
#pragma once

#include <kernel/types.h>

namespace kernel {

// The entropy pool: without it the random bytes of a new program come from the
// pseudo-random generator, seeded from the Count register on first use.
[[gnu::weak]] void get_random_bytes(void *buf, size_t count);

struct sighand_table;
// A private copy of an action table (one reference) from the table cache of kernel/fork,
// or null: without it a program whose actions are shared with another process cannot be
// executed (-EAGAIN before the point of no return).
[[gnu::weak]] sighand_table *sighand_table_copy(const sighand_table *src);

} // namespace kernel
