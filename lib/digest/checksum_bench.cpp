// The cost of the checksums and the SHA-1 compression per byte of input.
#include <kernel/kbench.h>
#include <lib/digest/crc32.h>
#include <lib/digest/cryptohash.h>

namespace kernel {

namespace {

// Both costs are the same for any data, so the buffer stays zero.
constexpr u32 buffer_bytes = 16384;
u8 buffer[buffer_bytes];
// Keeps the results alive so that the work is not optimised away.
volatile u32 sink;

KBENCH(crc32_le, "byte")
{
	sink = crc32_le(~0u, buffer, buffer_bytes);
	return buffer_bytes;
}

KBENCH(sha1_transform, "byte")
{
	u32 state[5], work[16];
	sha1_state_init(state);
	for (u32 at = 0; at < buffer_bytes; at += 64)
		sha_transform(state, buffer + at, work);
	sink = state[0];
	return buffer_bytes;
}

} // namespace

} // namespace kernel
