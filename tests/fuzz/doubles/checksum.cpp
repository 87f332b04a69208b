// The architecture's checksum routines in portable form: 16-bit words as stored, added with
// end-around carry into a 32-bit partial sum (an odd last byte is the word's first byte).
#include <kernel/checksum.h>
#include <lib/string.h>

namespace kernel {

extern "C" u32
csum_partial_loop(const void *buf, size_t len, u32 sum)
{
	const auto *p = static_cast<const u8 *>(buf);
	u64 total = sum;
	for (size_t i = 0; i + 1 < len; i += 2)
		total += u32(p[i]) | u32(p[i + 1]) << 8;
	if (len & 1)
		total += p[len - 1];
	while (total >> 32)
		total = (total & 0xffffffff) + (total >> 32);
	return static_cast<u32>(total);
}

extern "C" u32
csum_partial_copy_nocheck(const void *src, void *dst, size_t len, u32 sum)
{
	memcpy(dst, src, len);
	return csum_partial(dst, len, sum);
}

} // namespace kernel
