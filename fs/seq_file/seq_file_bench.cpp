// What a sequential file costs per record: a 256-record table printed with seq_printf and
// read whole with page-sized requests, the way a reader of a /proc text file does it.
#include <kernel/file/file.h>
#include <kernel/fs/seq_file.h>
#include <kernel/kbench.h>
#include <kernel/mm/slab/slab.h>

namespace kernel {

namespace {

constexpr u32 RECORDS = 256;

void *
bench_start(seq_file *, s64 *pos)
{
	return *pos < RECORDS ? reinterpret_cast<void *>(uintptr_t(*pos) + 1) : nullptr;
}

void *
bench_next(seq_file *m, void *, s64 *pos)
{
	++*pos;
	return bench_start(m, pos);
}

void
bench_stop(seq_file *, void *)
{
}

int
bench_show(seq_file *m, void *v)
{
	const unsigned n = unsigned(reinterpret_cast<uintptr_t>(v));
	seq_printf(m, "%3u: %8u %8x\n", n, n * 1000, n);
	return 0;
}

const seq_operations bench_ops = {bench_start, bench_stop, bench_next, bench_show};

} // namespace

KBENCH(seq_read_table, "record")
{
	file f;
	char *out = static_cast<char *>(kmalloc(4096, GFP_KERNEL));
	if (!out || seq_open(&f, &bench_ops) < 0) {
		kfree(out);
		return 1;
	}
	const user_ptr<char> buf(reinterpret_cast<uintptr_t>(out));
	kbench_setup_done();
	while (seq_read(&f, buf, 4096, &f.pos) > 0)
		;
	kbench_teardown_begins();
	seq_release(nullptr, &f);
	kfree(out);
	return RECORDS;
}

} // namespace kernel
