// The small utilities no system call reaches yet: user strings copied with their bound, and
// probes of kernel addresses that may not be mapped.
#include <asm/thread_info.h>
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <kernel/mm/mm_util.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/mm/vmalloc.h>
#include <kernel/sched/preempt.h>
#include <ktest/test_address_space.h>
#include <lib/err.h>
#include <lib/string.h>

namespace kernel {

namespace {

constexpr u32 base = 0x10000000;

// The result of strndup_user as the string or the error number, freeing the copy.
long
dup_result(u32 address, long n, char *out)
{
	char *copy = strndup_user(user_ptr<const char>(address), n);
	if (IS_ERR(copy))
		return PTR_ERR(copy);
	strcpy(out, copy);
	kfree(copy);
	return 0;
}

} // namespace

KTEST(strndup_user, copies_within_its_bound_and_refuses_the_rest)
{
	test_address_space s;
	KTEST_EXPECT_EQ(s.map(base, 0x1000), long(base));
	const char ten[] = "0123456789";
	KTEST_EXPECT(!copy_to_user(user_ptr<void>(base), ten, sizeof ten));
	// A string whose last bytes are the last of the mapping and has no zero there.
	const char tail[4] = {'a', 'b', 'c', 'd'};
	KTEST_EXPECT(!copy_to_user(user_ptr<void>(base + 0xffc), tail, sizeof tail));

	const struct {
		u32 address;
		long n;
		long want;
		const char *text;
	} cases[] = {
		{base, 11, 0, "0123456789"},		// the zero makes 11
		{base, 64, 0, "0123456789"},
		{base + 9, 2, 0, "9"},
		{base + 10, 1, 0, ""},
		{base, 10, -EINVAL, nullptr},		// no room for the zero
		{base, 0, -EINVAL, nullptr},
		{base + 0xffc, 16, -EFAULT, nullptr},	// runs into unmapped memory
		{base + 0x1000, 16, -EFAULT, nullptr},
		{base, -1, -EFAULT, nullptr},
	};
	for (const auto &c : cases) {
		char out[64] = {};
		KTEST_EXPECT_EQ(dup_result(c.address, c.n, out), c.want);
		if (c.text)
			KTEST_EXPECT_STREQ(out, c.text);
	}
	// With a user task's address limit a kernel string is not the caller's to give.
	thread_info *ti = current_thread_info();
	const u32 saved = ti->addr_limit;
	ti->addr_limit = 0x80000000;
	char out[64];
	KTEST_EXPECT_EQ(dup_result(u32(uintptr_t(ten)), 64, out), -EFAULT);
	ti->addr_limit = saved;
}

KTEST(probe_kernel, unmapped_addresses_fail_without_an_oops)
{
	auto *block = static_cast<u32 *>(vmalloc(4096));
	KTEST_ASSERT(block);
	block[0] = 0x11223344;
	block[1023] = 0x55667788;
	// The page after a vmalloc block is its guard page, never mapped.
	auto *guard = reinterpret_cast<char *>(block) + 4096;
	const u32 saved_limit = current_thread_info()->addr_limit;
	const u32 saved_count = preempt_count();

	u32 word = 0;
	KTEST_EXPECT_EQ(probe_kernel_read(&word, block, 4), 0l);
	KTEST_EXPECT_EQ(word, 0x11223344u);
	KTEST_EXPECT_EQ(probe_kernel_read(&word, guard, 4), -EFAULT);
	KTEST_EXPECT_EQ(probe_kernel_read(&word, guard - 2, 4), -EFAULT);	// half unmapped
	KTEST_EXPECT_EQ(probe_kernel_read(&word, nullptr, 4), -EFAULT);
	const u32 value = 0xa5a5a5a5;
	KTEST_EXPECT_EQ(probe_kernel_write(&block[1], &value, 4), 0l);
	KTEST_EXPECT_EQ(block[1], value);
	KTEST_EXPECT_EQ(probe_kernel_write(guard, &value, 4), -EFAULT);
	KTEST_EXPECT_EQ(block[1023], 0x55667788u);	// nothing spilled back

	// A user task's limit is widened for the probe and comes back afterwards.
	current_thread_info()->addr_limit = 0x80000000;
	KTEST_EXPECT_EQ(probe_kernel_read(&word, &block[1023], 4), 0l);
	KTEST_EXPECT_EQ(word, 0x55667788u);
	KTEST_EXPECT_EQ(current_thread_info()->addr_limit, 0x80000000u);
	current_thread_info()->addr_limit = saved_limit;
	KTEST_EXPECT_EQ(preempt_count(), saved_count);
	vfree(block);
}

} // namespace kernel
