// What tmpfs page work costs: writing 4 KB into a new page of a memory file (allocation,
// charge, zeroing of nothing, insertion) and reading a cached 4 KB page back.
#include <asm/thread_info.h>
#include <kernel/file/file.h>
#include <kernel/file/read_write.h>
#include <kernel/kbench.h>
#include <kernel/mm/shmem_fs.h>
#include <ktest/file_test_fixture.h>
#include <lib/err.h>

namespace kernel {

namespace {

constexpr u32 ROUNDS = 32;
char buffer[4096];

} // namespace

KBENCH(tmpfs_write_4k_new_page, "page")
{
	file *f = shmem_file_setup("bench", 0, SHMEM_NORESERVE);
	if (IS_ERR(f))
		return 1;
	kbench_setup_done();
	for (u32 i = 0; i < ROUNDS; i++) {
		s64 pos = s64(i) * 4096;
		(void)__kernel_write(f, buffer, sizeof buffer, &pos);
	}
	kbench_teardown_begins();
	fput(f);
	fput_deferred_flush();
	return ROUNDS;
}

KBENCH(tmpfs_read_4k_cached, "read")
{
	file *f = shmem_file_setup("bench", 0, SHMEM_NORESERVE);
	if (IS_ERR(f))
		return 1;
	s64 pos = 0;
	if (__kernel_write(f, buffer, sizeof buffer, &pos) != ssize_t(sizeof buffer)) {
		fput(f);
		return 1;
	}
	thread_info *ti = current_thread_info();
	const u32 saved = ti->addr_limit;
	ti->addr_limit = 0;
	kbench_setup_done();
	for (u32 i = 0; i < ROUNDS; i++) {
		pos = 0;
		(void)vfs_read(f, kernel_as_user(buffer), sizeof buffer, &pos);
	}
	kbench_teardown_begins();
	ti->addr_limit = saved;
	fput(f);
	fput_deferred_flush();
	return ROUNDS;
}

} // namespace kernel
