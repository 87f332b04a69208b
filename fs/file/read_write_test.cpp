// Reading, writing and seeking through descriptors on a test-double device: positions, the
// mode and range checks, the transfer limits, the vector forms and their bad vectors, the
// positioned forms, and the seek origins.
#include <asm/thread_info.h>
#include <kernel/ktest.h>
#include <ktest/file_test_fixture.h>
#include <lib/string.h>
#include <uapi/fs/fcntl.h>

namespace kernel {

// Follows one position through the calls: 11 after the write, 6 after the seek, 11 again after the
// read, and 6 after the seek through the duplicate.
KTEST(read_write, reads_and_writes_move_the_shared_position)
{
	device_fixture dev;
	private_table_fixture tab;
	if (!dev.d)
		return;
	const int fd = dev.open_fd(O_RDWR);
	KTEST_EXPECT_EQ(sys_write(unsigned(fd), kernel_as_user("hello world"), 11), 11L);
	KTEST_EXPECT_EQ(sys_lseek(unsigned(fd), 6, SEEK_SET), 6L);
	// Asks for 16 bytes with 5 left, so the read is short; the zeroed rest of the array ends the
	// string.
	char text[16] = {};
	KTEST_EXPECT_EQ(sys_read(unsigned(fd), kernel_as_user(text), sizeof text), 5L);
	KTEST_EXPECT_STREQ(text, "world");
	// A duplicate shares the position; a read at the end gives 0.
	const long dup = sys_dup(unsigned(fd));
	KTEST_EXPECT_EQ(sys_read(unsigned(dup), kernel_as_user(text), 1), 0L);
	// The end is 11, so -5 lands on 6. The next line reads that 6 back through the first
	// descriptor, which shows that both use one file position.
	KTEST_EXPECT_EQ(sys_lseek(unsigned(dup), -5, SEEK_END), 6L);
	KTEST_EXPECT_EQ(sys_lseek(unsigned(fd), 0, SEEK_CUR), 6L);
	// Positioned transfers leave the position alone.
	memset(text, 0, sizeof text);
	KTEST_EXPECT_EQ(sys_pread64(unsigned(fd), kernel_as_user(text), 5, 0, 0, 0), 5L);
	KTEST_EXPECT_STREQ(text, "hello");
	// Overwrites byte 0 while the position is 6. The SEEK_CUR below must still give 6.
	KTEST_EXPECT_EQ(sys_pwrite64(unsigned(fd), kernel_as_user("J"), 1, 0, 0, 0), 1L);
	KTEST_EXPECT_EQ(test_dev.data[0], 'J');
	KTEST_EXPECT_EQ(sys_lseek(unsigned(fd), 0, SEEK_CUR), 6L);
}

KTEST(read_write, transfers_are_checked_before_the_operation_runs)
{
	device_fixture dev;
	private_table_fixture tab;
	if (!dev.d)
		return;
	// Three opens of one device, one per access mode, so that the descriptor's own mode decides
	// each result.
	const int rw = dev.open_fd(O_RDWR);
	const int wo = dev.open_fd(O_WRONLY);
	const int ro = dev.open_fd(O_RDONLY);
	char buf[8];
	const user_ptr<char> b = kernel_as_user(buf);
	KTEST_EXPECT_EQ(sys_read(unsigned(wo), b, 1), long(-EBADF));
	KTEST_EXPECT_EQ(sys_write(unsigned(ro), b, 1), long(-EBADF));
	KTEST_EXPECT_EQ(sys_read(99, b, 1), long(-EBADF));
	// As a signed 32-bit length 0x80000000 is negative. In the next line the same value is the
	// high half of the position and makes that negative.
	KTEST_EXPECT_EQ(sys_read(unsigned(rw), b, 0x80000000u), long(-EINVAL));
	KTEST_EXPECT_EQ(sys_pread64(unsigned(rw), b, 1, 0, 0, 0x80000000u), long(-EINVAL));
	// Longer requests are shortened, never refused.
	test_dev.last_count = 0;
	// The device is empty, so nothing is written into the 8-byte buffer; what matters is the count
	// the operation was given. 0x7fffffff is cut to 0x7ffff000.
	KTEST_EXPECT_EQ(sys_read(unsigned(rw), b, 0x7fffffff), 0L);
	KTEST_EXPECT_EQ(test_dev.last_count, size_t(0x7ffff000));
	// A user task's buffer that reaches into kernel space fails before any transfer.
	thread_info *ti = current_thread_info();
	// The task's real limit has to be put back before kernel buffers are used again, since the
	// lowered one would reject them.
	const u32 limit = ti->addr_limit;
	ti->addr_limit = 0x80000000;
	test_dev.last_count = 0;
	// 0x7ffffff0 plus 32 ends at 0x80000010, 16 bytes past the limit, although the start lies
	// below it.
	KTEST_EXPECT_EQ(sys_read(unsigned(rw), user_ptr<char>(0x7ffffff0), 32), long(-EFAULT));
	KTEST_EXPECT_EQ(sys_write(unsigned(rw), user_ptr<const char>(0x7ffffff0), 32),
			long(-EFAULT));
	ti->addr_limit = limit;
	// Still zero, so neither call reached the device's operation.
	KTEST_EXPECT_EQ(test_dev.last_count, size_t(0));
	// A nonseekable file refuses positioned transfers.
	file *f = fget(unsigned(rw));
	(void)nonseekable_open(f->inode, f);
	// The descriptor and f name the same file, so the mode bits nonseekable_open took away are
	// missing for these calls too.
	KTEST_EXPECT_EQ(sys_pread64(unsigned(rw), b, 1, 0, 0, 0), long(-ESPIPE));
	KTEST_EXPECT_EQ(sys_lseek(unsigned(rw), 0, SEEK_SET), long(-ESPIPE));
	fput(f);
}

KTEST(read_write, a_table_without_read_refuses_reads)
{
	device_fixture dev(&write_only_fops);
	private_table_fixture tab;
	if (!dev.d)
		return;
	const int fd = dev.open_fd(O_RDWR);
	char byte;
	// The open allowed reading, so the mode test passes; it is the missing operation that gives
	// -EINVAL. The write next shows that the other direction is unaffected.
	KTEST_EXPECT_EQ(sys_read(unsigned(fd), kernel_as_user(&byte), 1), long(-EINVAL));
	KTEST_EXPECT_EQ(sys_write(unsigned(fd), kernel_as_user("x"), 1), 1L);
	// No llseek operation: the file cannot seek.
	KTEST_EXPECT_EQ(sys_lseek(unsigned(fd), 0, SEEK_SET), long(-ESPIPE));
}

KTEST(read_write, seek_origins_and_results_that_do_not_fit)
{
	device_fixture dev;
	private_table_fixture tab;
	if (!dev.d)
		return;
	const int fd = dev.open_fd(O_RDWR);
	// Only the reported size is set; the seek cases move no data.
	test_dev.size = 100;
	file *f = fget(unsigned(fd));
	struct seek_case {
		s32 offset;
		int whence;
		long result;
	};
	// The cases run in order and each starts where the last successful one ended: 5 from the
	// current position gives 15 because the case before left 10. The last one leaves 30, which the
	// check after the loop relies on.
	const seek_case cases[] = {
		{0, 5, -EINVAL},	 {10, SEEK_SET, 10},	{5, SEEK_CUR, 15},
		{-1, SEEK_END, 99},	 {100, SEEK_DATA, -ENXIO}, {20, SEEK_HOLE, 100},
		{100, SEEK_HOLE, -ENXIO}, {-200, SEEK_END, -EINVAL}, {30, SEEK_DATA, 30},
	};
	for (const seek_case &c : cases) {
		const long r = sys_lseek(unsigned(fd), c.offset, u32(c.whence));
		if (r != c.result)
			ktest_fail(ktest_self, __FILE__, __LINE__, "lseek(%d, %d): %ld", c.offset,
				   c.whence, r);
	}
	// SEEK_CUR by 0 reports the position without touching the version.
	f->version = 7;
	KTEST_EXPECT_EQ(sys_lseek(unsigned(fd), 0, SEEK_CUR), 30L);
	KTEST_EXPECT_EQ(f->version, 7ull);

	// Past 2^31 - 1: lseek cannot say it, _llseek can.
	test_dev.size = 0x80000000ll;
	// 0x80000000 plus 16 is 0x80000010, which does not fit a signed 32-bit result.
	KTEST_EXPECT_EQ(sys_lseek(unsigned(fd), 16, SEEK_END), long(-EOVERFLOW));
	s64 where = 0;
	// The same seek with the offset split in halves, high 0 and low 16, and the answer stored as
	// 64 bits.
	KTEST_EXPECT_EQ(sys_llseek(unsigned(fd), 0, 16, kernel_as_user(&where), SEEK_END), 0L);
	KTEST_EXPECT_EQ(where, 0x80000010ll);
	// Origin 9 is above SEEK_MAX and is refused before any seek. The call after it has a valid
	// origin but a result address that cannot be written.
	KTEST_EXPECT_EQ(sys_llseek(unsigned(fd), 0, 0, kernel_as_user(&where), 9), long(-EINVAL));
	KTEST_EXPECT_EQ(sys_llseek(unsigned(fd), 0, 0, user_ptr<s64>(0x7fff0000), SEEK_SET),
			long(-EFAULT));
	fput(f);
}

KTEST(read_write, vectors_scatter_and_gather_in_order)
{
	device_fixture dev;
	private_table_fixture tab;
	if (!dev.d)
		return;
	const int fd = dev.open_fd(O_RDWR);
	char a[] = "abc", b[] = "defgh";
	// The empty segment with a null base in the middle must be accepted and must not end the
	// transfer: 3 + 0 + 5 gives 8.
	user_iovec out[] = {{u32(uintptr_t(a)), 3}, {0, 0}, {u32(uintptr_t(b)), 5}};
	KTEST_EXPECT_EQ(sys_writev(unsigned(fd), kernel_as_user<const user_iovec>(out), 3), 8L);
	char x[4] = {}, y[8] = {};
	user_iovec in[] = {{u32(uintptr_t(x)), 2}, {u32(uintptr_t(y)), 7}};
	// Starts at offset 1 of "abcdefgh": x takes 2 bytes, y asks for 7 and gets the 5 that are
	// left, 7 in all.
	KTEST_EXPECT_EQ(sys_preadv(unsigned(fd), kernel_as_user<const user_iovec>(in), 2, 1, 0), 7L);
	KTEST_EXPECT_STREQ(x, "bc");
	KTEST_EXPECT_STREQ(y, "defgh");
	// A segment that is not filled ends the transfer.
	KTEST_EXPECT_EQ(sys_lseek(unsigned(fd), 6, SEEK_SET), 6L);
	// Two bytes remain at offset 6. They fill x, y gets none, and the position ends at 8.
	KTEST_EXPECT_EQ(sys_readv(unsigned(fd), kernel_as_user<const user_iovec>(in), 2), 2L);
	KTEST_EXPECT_EQ(sys_lseek(unsigned(fd), 0, SEEK_CUR), 8L);

	// Bad vectors.
	KTEST_EXPECT_EQ(sys_readv(unsigned(fd), kernel_as_user<const user_iovec>(in), 0), 0L);
	// The segment count is refused before the copy-in, so the two-entry array is not read beyond
	// its end.
	KTEST_EXPECT_EQ(sys_readv(unsigned(fd), kernel_as_user<const user_iovec>(in), 1025),
			long(-EINVAL));
	KTEST_EXPECT_EQ(sys_readv(unsigned(fd), user_ptr<const user_iovec>(0x7fff0000), 2),
			long(-EFAULT));
	// A single length that is negative as a signed number fails the whole call; it is not
	// shortened like an overlong total.
	user_iovec huge[] = {{u32(uintptr_t(x)), 0x80000000u}};
	KTEST_EXPECT_EQ(sys_readv(unsigned(fd), kernel_as_user<const user_iovec>(huge), 1),
			long(-EINVAL));
	// More than eight entries come from an allocation and still work.
	user_iovec many[10];
	// All ten entries point to the same byte, so ten bytes go out from one source.
	for (user_iovec &e : many)
		e = {u32(uintptr_t(y)), 1};
	KTEST_EXPECT_EQ(sys_pwritev(unsigned(fd), kernel_as_user<const user_iovec>(many), 10, 0, 0),
			10L);
}

KTEST(read_write, vector_totals_stop_at_the_transfer_limit)
{
	// The addresses are made up and never touched; this direction checks lengths alone. The first
	// segment leaves 10 bytes of room, so the second is cut from 100 to 10 and the third to 0.
	user_iovec vec[] = {{0x1000, 0x7ffff000u - 10}, {0x2000, 100}, {0x3000, 50}};
	user_iovec stack[8];
	user_iovec *used = nullptr;
	const ssize_t total = copy_check_user_iovec(RW_CHECK_LENGTHS,
						   kernel_as_user<const user_iovec>(vec), 3, 8,
						   stack, &used);
	KTEST_EXPECT_EQ(total, ssize_t(0x7ffff000));
	// Three entries fit the inline array, so nothing was allocated and nothing has to be freed.
	KTEST_EXPECT_EQ(used, stack);
	KTEST_EXPECT_EQ(stack[1].len, 10u);
	KTEST_EXPECT_EQ(stack[2].len, 0u);

	// A limit of 6 takes all 4 bytes of the first segment and 2 of the second; the third is no
	// longer counted.
	user_iovec shorten[] = {{0, 4}, {0, 4}, {0, 4}};
	KTEST_EXPECT_EQ(iov_shorten(shorten, 3, 6), 2ul);
	KTEST_EXPECT_EQ(shorten[1].len, 2u);
}

} // namespace kernel
