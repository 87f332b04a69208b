// The mode helpers on the board, where an unaligned word access would raise an address error.
#include <crypto/helpers.h>
#include <kernel/ktest.h>
#include <lib/string.h>

namespace kernel {

namespace {

KTEST(crypto_helpers, unaligned_xor_and_increment)
{
	u8 a[24] = {}, b[24];
	for (unsigned i = 0; i < sizeof b; i++)
		b[i] = u8(i + 1);
	crypto_xor(a + 1, b + 3, 17);
	KTEST_EXPECT_EQ(a[1], 4);
	KTEST_EXPECT_EQ(a[17], 20);
	KTEST_EXPECT_EQ(a[18], 0);

	u8 counter[17] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0xff, 0xff};
	crypto_inc(counter + 1, 16);
	KTEST_EXPECT_EQ(counter[12], 1);
	KTEST_EXPECT_EQ(counter[16], 0);
	KTEST_EXPECT_EQ(__crypto_memneq(a, a, sizeof a), 0ul);
}

} // namespace

} // namespace kernel
