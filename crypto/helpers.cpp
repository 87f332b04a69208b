// Constant-time comparison, XOR and counter increment. Words are moved with memcpy, which
// the compiler turns into unaligned-safe loads and stores: the buffers of a mode of
// operation need not be word aligned, and an unaligned word access would fault.
#include <crypto/helpers.h>
#include <lib/string.h>

namespace kernel {

namespace {

u32
load_word(const u8 *p)
{
	u32 w;
	memcpy(&w, p, sizeof w);
	return w;
}

void
store_word(u8 *p, u32 w)
{
	memcpy(p, &w, sizeof w);
}

} // namespace

unsigned long
__crypto_memneq(const void *a, const void *b, size_t size)
{
	const u8 *x = static_cast<const u8 *>(a), *y = static_cast<const u8 *>(b);
	unsigned long neq = 0;
	for (size_t i = 0; i < size; i++)
		neq |= x[i] ^ y[i];
	// Keeps the compiler from turning the loop into one that stops at the first difference.
	__asm__("" : "+r"(neq));
	return neq;
}

void
crypto_xor(u8 *dst, const u8 *src, unsigned int size)
{
	for (; size >= 4; size -= 4, dst += 4, src += 4)
		store_word(dst, load_word(dst) ^ load_word(src));
	for (; size; size--)
		*dst++ ^= *src++;
}

void
crypto_inc(u8 *counter, unsigned int size)
{
	for (; size >= 4; size -= 4) {
		u8 *word = counter + size - 4;
		u32 value = __builtin_bswap32(load_word(word)) + 1;
		store_word(word, __builtin_bswap32(value));
		if (value)
			return;
	}
	while (size--)
		if (++counter[size])
			return;
}

} // namespace kernel
