// The random devices through their file operations: /dev/random's limit and its
// non-blocking refusal, writes that credit nothing, the ioctls (the size check of the
// entropy-adding request included), getrandom's flag checks, and the uuid sysctls.
#include <kernel/errno.h>
#include <kernel/fs/fs.h>
#include <kernel/ktest.h>
#include <kernel/random.h>
#include <kernel/sysctl/sysctl.h>
#include <ktest/file_test_fixture.h>
#include <lib/string.h>
#include <uapi/fs/fcntl.h>
#include <uapi/dev/random.h>

#include "random_pool.h"

namespace kernel {

// Runs each device case against the kernel's real global pools, calling the handlers in
// random_fops and urandom_fops directly instead of opening a device. A case first declares a
// pool_counts_saved, then forces entropy_count or flags to the state it needs and checks what the
// handler returns. Buffers are kernel memory wrapped by kernel_as_user to pass as user pointers.
// The uuid case uses no pool state directly and calls its sysctl handler with tables built on the
// stack.
int proc_do_uuid(const sysctl_table *table, int write, user_ptr<void> buffer, size_t *lenp,
		 s64 *ppos);

namespace {

// Saves the three pools' counts and flags, restored at the end of a case.
struct pool_counts_saved {
	entropy_pool *pools[3] = {&input_pool, &blocking_pool, &nonblocking_pool};
	int counts[3];
	u32 flags[3];

	pool_counts_saved()
	{
		for (int i = 0; i < 3; i++) {
			counts[i] = pools[i]->entropy_count;
			flags[i] = pools[i]->flags;
		}
	}
	// Pool words and entropy_total are not put back, so bytes mixed in by a case stay in the
	// pools.
	~pool_counts_saved()
	{
		for (int i = 0; i < 3; i++) {
			pools[i]->entropy_count = counts[i];
			pools[i]->flags = flags[i];
		}
	}
};

long
ioctl(const file_operations *ops, unsigned cmd, const void *arg)
{
	file f;
	return ops->unlocked_ioctl(&f, cmd, reinterpret_cast<unsigned long>(arg));
}

} // namespace

KTEST(random_dev, random_reads_at_most_512_and_refuses_without_entropy)
{
	pool_counts_saved saved;
	static u8 buf[1000];
	file f;
	f.flags = O_NONBLOCK;
	// A full input pool lets the empty blocking pool refill. One refill moves at most 128 bytes,
	// and the credit curve turns those 1024 bits into 4992 eighths, worth 78 bytes, so the check
	// below takes a range and not an exact count.
	input_pool.entropy_count = input_pool_geometry.fractional_bits;
	blocking_pool.entropy_count = 0;
	const ssize_t n = random_fops.read(&f, kernel_as_user(reinterpret_cast<char *>(buf)),
					   sizeof(buf), &f.pos);
	KTEST_EXPECT(n > 0 && n <= 512);

	// 504 eighths are 7 whole bytes, less than the 8-byte minimum of a refill, so nothing moves
	// and the blocking pool stays at 0.
	input_pool.entropy_count = 8 * 63;	// below the read threshold of 64 bits
	blocking_pool.entropy_count = 0;
	KTEST_EXPECT_EQ(random_fops.read(&f, kernel_as_user(reinterpret_cast<char *>(buf)), 16,
					 &f.pos),
			ssize_t(-EAGAIN));
	// A zero-length read succeeds even with O_NONBLOCK and no entropy.
	KTEST_EXPECT_EQ(random_fops.read(&f, kernel_as_user(reinterpret_cast<char *>(buf)), 0,
					 &f.pos),
			ssize_t(0));
	// /dev/urandom never refuses.
	KTEST_EXPECT_EQ(urandom_fops.read(&f, kernel_as_user(reinterpret_cast<char *>(buf)), 100,
					  &f.pos),
			ssize_t(100));
}

KTEST(random_dev, poll_follows_the_thresholds)
{
	pool_counts_saved saved;
	file f;
	input_pool.entropy_count = input_pool_geometry.fractional_bits;
	KTEST_EXPECT_EQ(random_fops.poll(&f, nullptr), 0x41u);
	// 100 bits lie between the read threshold of 64 and the write threshold of 896, so the result
	// joins both answers: 0x41 | 0x4.
	input_pool.entropy_count = 8 * 100;
	KTEST_EXPECT_EQ(random_fops.poll(&f, nullptr), 0x45u);
	input_pool.entropy_count = 0;
	KTEST_EXPECT_EQ(random_fops.poll(&f, nullptr), 0x4u);
	KTEST_EXPECT(urandom_fops.poll == nullptr);
}

KTEST(random_dev, writes_mix_without_credit)
{
	pool_counts_saved saved;
	file f;
	const char data[100] = "some bytes of no particular entropy";
	const int before = input_pool.entropy_count;
	u32 words[32];
	memcpy(words, nonblocking_pool.words, sizeof(words));
	KTEST_EXPECT_EQ(urandom_fops.write(&f, kernel_as_user(data), sizeof(data), &f.pos),
			ssize_t(sizeof(data)));
	KTEST_EXPECT_EQ(input_pool.entropy_count, before);
	KTEST_EXPECT(memcmp(words, nonblocking_pool.words, sizeof(words)) != 0);
	// Address 0 makes the copy from user space fail, which must surface as an error and not as a
	// short count.
	KTEST_EXPECT_EQ(urandom_fops.write(&f, user_ptr<const char>(0), 4, &f.pos),
			ssize_t(-EFAULT));
}

KTEST(random_dev, ioctls_check_their_arguments)
{
	pool_counts_saved saved;
	// The payload has to follow the header directly, as the request reads both through one
	// pointer.
	struct {
		rand_pool_info info;
		u8 data[8];
	} add = {{8, 8}, {1, 2, 3, 4, 5, 6, 7, 8}};

	int bits = -1;
	KTEST_EXPECT_EQ(ioctl(&random_fops, RNDGETENTCNT, &bits), 0L);
	KTEST_EXPECT_EQ(bits, input_pool_bits());

	u32 words[128];
	memcpy(words, input_pool.words, sizeof(words));
	const int count = input_pool.entropy_count;
	struct {
		s32 entropy_count, buf_size;
	} refused[] = {{-1, 8}, {8, -1}, {8, s32(0x80000000)}};
	for (const auto &r : refused) {
		add.info = {r.entropy_count, r.buf_size};
		KTEST_EXPECT_EQ(ioctl(&random_fops, RNDADDENTROPY, &add), long(-EINVAL));
	}
	// A refused request must fail before mixing, not just before crediting.
	KTEST_EXPECT(memcmp(words, input_pool.words, sizeof(words)) == 0);
	KTEST_EXPECT_EQ(input_pool.entropy_count, count);

	// Starting from 0 leaves room for the credit: 8 bits become 48 eighths on the curve.
	input_pool.entropy_count = 0;
	add.info = {8, 8};
	KTEST_EXPECT_EQ(ioctl(&urandom_fops, RNDADDENTROPY, &add), 0L);
	KTEST_EXPECT(memcmp(words, input_pool.words, sizeof(words)) != 0);
	KTEST_EXPECT(input_pool.entropy_count > 0);

	KTEST_EXPECT_EQ(ioctl(&random_fops, RNDZAPENTCNT, nullptr), 0L);
	// Counts are kept at 0 or above, so a zero sum means that all three are zero.
	KTEST_EXPECT_EQ(input_pool.entropy_count + blocking_pool.entropy_count +
				nonblocking_pool.entropy_count,
			0);
	KTEST_EXPECT_EQ(ioctl(&random_fops, 0x20005205, nullptr), long(-EINVAL));
	KTEST_EXPECT_EQ(ioctl(&random_fops, RNDGETENTCNT, nullptr),
			long(-EFAULT));
}

KTEST(random_dev, getrandom_checks_flags_and_waits_for_the_pool)
{
	pool_counts_saved saved;
	u8 buf[16];
	auto out = kernel_as_user(reinterpret_cast<char *>(buf));
	KTEST_EXPECT_EQ(sys_getrandom(out, sizeof(buf), 4), long(-EINVAL));
	// An unknown bit is refused even beside a valid one.
	KTEST_EXPECT_EQ(sys_getrandom(out, sizeof(buf), 0x80000001), long(-EINVAL));
	KTEST_EXPECT_EQ(sys_getrandom(out, 0, GRND_RANDOM), 0L);

	// Clearing the flag by hand imitates a pool that is not ready yet; GRND_NONBLOCK keeps the
	// call from sleeping.
	nonblocking_pool.flags &= ~POOL_INITIALIZED;
	KTEST_EXPECT_EQ(sys_getrandom(out, sizeof(buf), GRND_NONBLOCK), long(-EAGAIN));
	nonblocking_pool.flags |= POOL_INITIALIZED;
	KTEST_EXPECT_EQ(sys_getrandom(out, sizeof(buf), GRND_NONBLOCK), long(sizeof(buf)));

	// Both counts must be 0, since a filled input pool would refill the blocking one.
	input_pool.entropy_count = 0;
	blocking_pool.entropy_count = 0;
	KTEST_EXPECT_EQ(sys_getrandom(out, sizeof(buf), GRND_RANDOM | GRND_NONBLOCK),
			long(-EAGAIN));
}

KTEST(random_dev, boot_id_stays_and_uuid_changes)
{
	// The two tables differ only in procname, so the handler has nothing else to tell them apart
	// by.
	const sysctl_table boot_id = {.procname = "boot_id", .maxlen = 16, .mode = 0444,
				      .handler = proc_do_uuid};
	const sysctl_table uuid = {.procname = "uuid", .maxlen = 16, .mode = 0444,
				   .handler = proc_do_uuid};
	char texts[4][64];
	const sysctl_table *tables[4] = {&boot_id, &boot_id, &uuid, &uuid};
	for (int i = 0; i < 4; i++) {
		memset(texts[i], 0, sizeof(texts[i]));
		// Set anew on each pass because the handler writes the length back; the spare byte keeps
		// the text terminated for strcmp.
		size_t len = sizeof(texts[i]) - 1;
		s64 pos = 0;
		KTEST_EXPECT_EQ(proc_do_uuid(tables[i], 0, kernel_as_user<void>(texts[i]), &len, &pos),
				0);
		KTEST_EXPECT_EQ(len, size_t(37));	// 36 characters and a newline
		// Index 14 follows 8 digits, a hyphen, 4 digits and a hyphen, and holds the UUID version.
		KTEST_EXPECT_EQ(texts[i][14], '4');
		KTEST_EXPECT_EQ(texts[i][8], '-');
	}
	KTEST_EXPECT(!strcmp(texts[0], texts[1]));
	KTEST_EXPECT(strcmp(texts[2], texts[3]) != 0);
}

} // namespace kernel
