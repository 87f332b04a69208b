// The compressed formats an initial file system may come in, known by their first two bytes.
// No decompressor is built into this kernel: a format can be named but not unpacked.
#pragma once

#include <kernel/types.h>

namespace kernel {

using decompress_fn = int (*)(u8 *input, long length, u8 *output, long *consumed);

// The decompressor for the buffer's format (always none here); stores the format's name, or
// null when no format matches, unless the buffer is shorter than two bytes.
decompress_fn decompressor_find_by_magic(const u8 *buffer, long length, const char **name);

} // namespace kernel
