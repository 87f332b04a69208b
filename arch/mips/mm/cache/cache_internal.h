// What the cache files of this folder share: the routine selection and the hook table's
// filling, both run once by the cache set-up.
#pragma once

#include <kernel/types.h>

namespace kernel {

// Picks the blast routines for the probed line sizes; panics for a line size without one.
void cache_blast_routines_select();
// Puts the processor's maintenance routines into cpu_cache_hooks.
void cache_hooks_fill();

} // namespace kernel
