// In-kernel cases of the I/O-vector copies: no process has user memory yet, so every user
// byte faults; what must hold then is that no stale kernel data survives a failed copy in,
// and that empty requests touch nothing.
#include <uapi/errno.h>
#include <kernel/ktest.h>
#include <lib/iovec.h>

using namespace kernel;

KTEST(iovec, faulting_copies_fail_and_zero_what_they_missed)
{
	iovec iov[2] = {{user_ptr<void>(0x400000), 4}, {user_ptr<void>(0x500000), 4}};
	u8 buf[6] = {1, 2, 3, 4, 5, 6};

	KTEST_EXPECT_EQ(memcpy_fromiovec(buf, iov, 6), -EFAULT);
	for (unsigned i = 0; i < 4; i++)
		KTEST_EXPECT_EQ(buf[i], 0);
	KTEST_EXPECT_EQ(buf[4], 5);	// never reached
	KTEST_EXPECT_EQ(iov[0].iov_len, 4u);
	KTEST_EXPECT_EQ(memcpy_toiovec(iov, buf, 1), -EFAULT);
	KTEST_EXPECT_EQ(memcpy_fromiovecend(buf, iov, 4, 2), -EFAULT);
	KTEST_EXPECT_EQ(buf[0], 0);
	KTEST_EXPECT_EQ(buf[4], 5);
}

KTEST(iovec, empty_requests_copy_nothing)
{
	iovec iov[1] = {{user_ptr<void>(0x400000), 4}};
	u8 buf[1] = {7};

	KTEST_EXPECT_EQ(memcpy_toiovec(iov, buf, 0), 0);
	KTEST_EXPECT_EQ(memcpy_fromiovecend(buf, iov, 2, 0), 0);
	KTEST_EXPECT_EQ(memcpy_toiovecend(iov, buf, 4, 0), 0);
	KTEST_EXPECT_EQ(buf[0], 7);
	KTEST_EXPECT_EQ(iov[0].iov_len, 4u);
}
