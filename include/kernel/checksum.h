// The Internet checksum (RFC 1071) as the network code accumulates it: 32-bit partial sums
// with end-around carry, folded to 16 bits and complemented by the caller. The routines are
// the architecture's (arch/mips/lib/csum_partial.S); the results do not depend on the
// alignment of the buffers.
#pragma once

#include <kernel/types.h>
#include <kernel/uaccess/user_ptr.h>

namespace kernel {

extern "C" {
// The architecture's word loop behind csum_partial.
[[nodiscard]] u32 csum_partial_loop(const void *buf, size_t len, u32 sum) __asm__("csum_partial");
// Copies len bytes of kernel memory while summing them; returns the new partial sum.
[[nodiscard]] u32 csum_partial_copy_nocheck(const void *src, void *dst, size_t len, u32 sum);
// The same with fix-ups, for a user source or destination whose range the caller has
// checked. A source fault copies and sums the bytes before the faulting one, zeroes the rest
// of the destination and stores -EFAULT in *err; a destination fault stores -EFAULT in *err
// and returns -1. *err is left alone on success. One routine serves all three names.
u32 __csum_partial_copy_kernel(const void *src, void *dst, size_t len, u32 sum, int *err);
u32 __csum_partial_copy_from_user(const void *src, void *dst, size_t len, u32 sum, int *err);
u32 __csum_partial_copy_to_user(const void *src, void *dst, size_t len, u32 sum, int *err);
}

// The partial sum of len bytes at buf, added to sum. Never faults on valid kernel memory.
// A header of a few whole words at a word boundary, of a size known where it is summed, is
// added in line: the loop's entry and alignment tests would cost more than its words. The
// result is the loop's to the bit: both keep the one value in [1, 2^32 - 1] (0 for nothing
// but zeroes) that the words' sum leaves modulo 2^32 - 1.
[[nodiscard, gnu::always_inline]] inline u32
csum_partial(const void *buf, size_t len, u32 sum)
{
	if (__builtin_constant_p(len) && len % 4 == 0 && len <= 20 &&
	    !(reinterpret_cast<uintptr_t>(buf) & 3)) {
		const u32 *w = static_cast<const u32 *>(__builtin_assume_aligned(buf, 4));
		for (size_t i = 0; i < len / 4; i++) {
			sum += w[i];
			sum += sum < w[i];
		}
		return sum;
	}
	return csum_partial_loop(buf, len, sum);
}

// The checksum field of data in which one 16-bit word changed from old_word to new_word
// (RFC 1624, equation 3), all three as stored: the sum does not depend on byte order. It
// gives 0 where summing all data again gives 0xffff, which happens only for all-zero data.
inline u16
csum_replace_word(u16 check, u16 old_word, u16 new_word)
{
	u32 sum = u32(u16(~check)) + u16(~old_word) + new_word;
	sum = (sum & 0xffff) + (sum >> 16);
	sum = (sum & 0xffff) + (sum >> 16);
	return static_cast<u16>(~sum);
}

// The range-checked forms (address limit of the running task). A range the limit refuses
// sets *err to -EFAULT without touching user memory; copying in, the destination is then
// zeroed. Otherwise as above. May sleep to fault pages in.
u32 csum_and_copy_from_user(user_ptr<const void> src, void *dst, size_t len, u32 sum, int *err);
u32 csum_and_copy_to_user(const void *src, user_ptr<void> dst, size_t len, u32 sum, int *err);

} // namespace kernel
