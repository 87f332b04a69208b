// The three-round "half MD4" mixing function: eight input words stirred into a four-word
// state. A cheap keyed mixer for directory-index and sequence hashes, not a digest.
#pragma once

#include <lib/types.h>

namespace kernel {

// Updates buf[0..3] from in[0..7]; returns the new buf[1].
u32 half_md4_transform(u32 buf[4], const u32 in[8]);

} // namespace kernel
