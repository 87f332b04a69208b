// Pipes and FIFOs from the outside: the pipes program runs as a process of its own and must
// report every case passed; and a pipe's files as the kernel makes them (both ends on one
// pipefs inode named "pipe:[N]", the pipe freed with the last end).
#include <kernel/fs/dcache/dcache.h>
#include <kernel/file/file.h>
#include <kernel/fs/inode.h>
#include <kernel/ktest.h>
#include <kernel/fs/pipe_fs.h>
#include <kernel/printk/printk.h>
#include <kernel/errno.h>
#include <kernel/sysctl/sysctl.h>
#include <asm/thread_info.h>
#include <kernel/uaccess/uaccess.h>
#include <ktest/user_program_check.h>
#include <lib/string.h>
#include <lib/text/vsprintf.h>
#include <uapi/fs/fcntl.h>

extern "C" const kernel::u8 user_program_pipes[], user_program_pipes_end[];

namespace kernel {

KTEST(pipe, the_pipes_program_passes)
{
	(void)user_program_expect_passes(ktest_self, user_program_pipes,
					 user_program_pipes_end, 400);
}

KTEST(pipe, both_ends_share_one_pipefs_inode_until_the_last_goes)
{
	file *files[2] = {};
	KTEST_EXPECT_EQ(pipe_files_create(files, int(O_NONBLOCK | O_DIRECT)), 0);
	if (!files[0])
		return;
	inode *node = files[0]->inode;
	KTEST_EXPECT(node == files[1]->inode);
	KTEST_EXPECT_EQ(node->i_mode, u16(S_IFIFO | 0600));
	KTEST_EXPECT_EQ(files[0]->flags, O_RDONLY | O_NONBLOCK);
	KTEST_EXPECT_EQ(files[1]->flags, O_WRONLY | O_NONBLOCK | O_DIRECT);
	pipe *p = pipe_of_file(files[0]);
	KTEST_EXPECT(p && p == pipe_of_file(files[1]) && p->holders == 2);
	char name[32], expect[32];
	snprintf(expect, sizeof expect, "pipe:[%lu]", static_cast<unsigned long>(node->ino));
	char *shown = files[0]->f_path.dentry->ops->dname(files[0]->f_path.dentry, name,
							    sizeof name);
	KTEST_EXPECT_STREQ(shown, expect);

	fput(files[1]);
	fput_deferred_flush();
	KTEST_EXPECT(p->holders == 1 && p->writers == 0 && p->readers == 1);
	fput(files[0]);
	fput_deferred_flush();
}

KTEST(pipe, pipe_max_size_is_stored_as_a_power_of_two_pages)
{
	static const int minimum = 4096;
	const sysctl_table entry = {"pipe-max-size", &pipe_max_size, sizeof(int), 0644, nullptr,
				    pipe_proc_fn, nullptr, &minimum, nullptr};
	const unsigned saved = pipe_max_size;
	const u32 limit = current_thread_info()->addr_limit;
	current_thread_info()->addr_limit = 0;
	struct size_case {
		const char *text;
		int result;
		unsigned stored;
	} const cases[] = {
		{"5000\n", 0, 8192},
		{"1048577\n", 0, 2097152},
		{"4096\n", 0, 4096},
		{"100\n", -EINVAL, 4096},	// below the minimum: refused, the value stays
	};
	for (const size_case &c : cases) {
		size_t len = strlen(c.text);
		s64 pos = 0;
		const int r = pipe_proc_fn(&entry, 1, user_ptr<void>(uintptr_t(c.text)), &len, &pos);
		if (r != c.result || pipe_max_size != c.stored)
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s gave %d, stored %u", c.text, r,
				   pipe_max_size);
	}
	current_thread_info()->addr_limit = limit;
	pipe_max_size = saved;
}

} // namespace kernel
