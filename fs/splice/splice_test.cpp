// What splice holds on to: the page-cache pages it lends a pipe are referenced once per
// buffer (tee adds its own) and given back when the buffers go, and sendfile's private pipe
// gives back what its output did not take.
#include <kernel/file/fcntl.h>
#include <kernel/file/fdtable.h>
#include <kernel/file/file.h>
#include <kernel/file/open.h>
#include <kernel/file/read_write.h>
#include <kernel/file/sendfile.h>
#include <kernel/fs/name_ops.h>
#include <kernel/fs/pipe_fs.h>
#include <kernel/fs/splice.h>
#include <kernel/ktest.h>
#include <kernel/mm/mm_types.h>
#include <kernel/mm/reclaim/swap.h>
#include <kernel/pagecache/pagemap.h>
#include <ktest/file_test_fixture.h>
#include <ktest/namei_test_fixture.h>
#include <uapi/fs/fcntl.h>

namespace kernel {

namespace {

constexpr u32 file_bytes = 3 * 4096 + 100;

// A ramfs file of file_bytes and the count of its first cached page.
struct spliced_file_fixture {
	namei_fixture names;
	private_table_fixture table;
	char data[512];
	int fd = -1;
	page *first = nullptr;

	spliced_file_fixture()
	{
		if (!names.ready())
			return;
		for (u32 i = 0; i < sizeof data; i++)
			data[i] = char(i);
		fd = int(sys_open(uname("/data"), O_RDWR | O_CREAT, 0600));
		for (u32 done = 0; fd >= 0 && done < file_bytes; done += sizeof data)
			(void)sys_write(unsigned(fd), kernel_as_user(data), sizeof data);
		file *f = fd >= 0 ? fget(unsigned(fd)) : nullptr;
		if (f) {
			first = find_get_page(f->mapping, 0);
			fput(f);
		}
	}
	~spliced_file_fixture()
	{
		if (first)
			put_page(first);
		if (fd >= 0)
			(void)sys_close(unsigned(fd));
		fput_deferred_flush();
		(void)sys_unlink(uname("/data"));
	}
	int count() const { return page_count_raw(first); }
};

void
fds_close(const int (&fds)[2])
{
	(void)sys_close(unsigned(fds[0]));
	(void)sys_close(unsigned(fds[1]));
	fput_deferred_flush();
}

} // namespace

KTEST(splice, lent_cache_pages_come_back_when_the_buffers_go)
{
	spliced_file_fixture f;
	KTEST_ASSERT(f.first != nullptr);
	const int start = f.count();
	int a[2], b[2];
	KTEST_EXPECT_EQ(pipe_create_fds(a, 0), 0);
	KTEST_EXPECT_EQ(pipe_create_fds(b, 0), 0);
	s64 off = 0;
	KTEST_EXPECT_EQ(sys_splice(f.fd, kernel_as_user(&off), a[1], user_ptr<s64>(), file_bytes,
				   0), long(file_bytes));
	KTEST_EXPECT_EQ(f.count(), start + 1);
	KTEST_EXPECT_EQ(sys_tee(a[0], b[1], 100, 0), 100L);
	KTEST_EXPECT_EQ(f.count(), start + 2);
	// A part moved on shares the page; the rest of the buffer keeps its reference.
	int c[2];
	KTEST_EXPECT_EQ(pipe_create_fds(c, 0), 0);
	KTEST_EXPECT_EQ(sys_splice(a[0], user_ptr<s64>(), c[1], user_ptr<s64>(), 10, 0), 10L);
	KTEST_EXPECT_EQ(f.count(), start + 3);
	fds_close(a);
	fds_close(b);
	fds_close(c);
	KTEST_EXPECT_EQ(f.count(), start);
}

KTEST(splice, sendfile_gives_back_what_its_output_did_not_take)
{
	spliced_file_fixture f;
	if (!f.first)
		return;
	const int start = f.count();
	int p[2];
	KTEST_EXPECT_EQ(pipe_create_fds(p, O_NONBLOCK), 0);
	KTEST_EXPECT_EQ(sys_fcntl64(unsigned(p[1]), F_SETPIPE_SZ, 4096), 4096L);
	s64 off = 5;
	// The one-slot ring takes the first page's 4091 bytes; the rest read into the private
	// pipe is dropped, and the offset says how far the output got.
	KTEST_EXPECT_EQ(file_send_range(unsigned(p[1]), unsigned(f.fd), &off, file_bytes, 0),
			4091L);
	KTEST_EXPECT_EQ(long(off), 4096L);
	KTEST_EXPECT_EQ(f.count(), start);
	fds_close(p);
	KTEST_EXPECT_EQ(f.count(), start);
}

} // namespace kernel
