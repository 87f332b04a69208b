// The compressed formats an initial file system may come in, known by their first two bytes,
// and the decompressors built for them (xz only; the others can be named, not unpacked).
#pragma once

#include <lib/types.h>

namespace kernel {

// Takes decompressed bytes: the count taken, anything else stops the decompressor.
using decompress_flush_fn = long (*)(void *buffer, unsigned long length);
// Decompresses one stream from input, handing the output to flush piece by piece: 0 when
// the stream ended whole, or a negative error. *consumed gets the input bytes the stream
// took (its padding included), also on an error.
using decompress_fn = int (*)(const u8 *input, long length, decompress_flush_fn flush,
			      long *consumed);

// The decompressor for the buffer's format, or null when it has none; stores the format's
// name, or null when no format matches, unless the buffer is shorter than two bytes.
decompress_fn decompressor_find_by_magic(const u8 *buffer, long length, const char **name);

// The xz decompressor (streams with CRC32, CRC64 or no check, LZMA2 up to an 8 MiB
// dictionary). Sleeps.
[[nodiscard]] int unxz(const u8 *input, long length, decompress_flush_fn flush, long *consumed);

} // namespace kernel
