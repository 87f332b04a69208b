// What reading cached file data costs: one 4 KB read of a cached page through an open file,
// and a whole open, 4 KB read and close of a cached file by name.
#include <kernel/file/fdtable.h>
#include <kernel/kbench.h>
#include <kernel/fs/namei.h>
#include <kernel/file/open.h>
#include <kernel/fs/name_ops.h>
#include <ktest/file_test_fixture.h>
#include <ktest/filemap_test_fixture.h>

namespace kernel {

namespace {

constexpr u32 ROUNDS = 32;
constexpr char bench_name[] = "/filemap-bench";
char buffer[4096];

} // namespace

KBENCH(filemap_read_cached_4k, "read")
{
	cached_file_fixture fx;
	if (!fx.ready() || !fx.fill('r', sizeof buffer) || fx.read_at(buffer, sizeof buffer, 0) != 4096)
		return 1;
	kbench_setup_done();
	for (u32 i = 0; i < ROUNDS; i++)
		(void)fx.read_at(buffer, sizeof buffer, 0);
	kbench_teardown_begins();
	return ROUNDS;
}

KBENCH(filemap_open_read_close_4k, "file")
{
	private_table_fixture tab;
	file *f = filp_open(bench_name, O_RDWR | O_CREAT | O_TRUNC, 0644);
	if (IS_ERR(f))
		return 1;
	s64 pos = 0;
	const bool written = __kernel_write(f, buffer, sizeof buffer, &pos) == ssize_t(sizeof buffer);
	fput(f);
	fput_deferred_flush();
	if (!written)
		return 1;
	const auto name = kernel_as_user(bench_name);
	const auto into = kernel_as_user(buffer);
	kbench_setup_done();
	for (u32 i = 0; i < ROUNDS; i++) {
		const long fd = sys_open(name, O_RDONLY, 0);
		(void)sys_read(unsigned(fd), into, sizeof buffer);
		(void)sys_close(unsigned(fd));
		fput_deferred_flush();
	}
	kbench_teardown_begins();
	(void)sys_unlink(name);
	return ROUNDS;
}

} // namespace kernel
