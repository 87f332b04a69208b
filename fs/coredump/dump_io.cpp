// The writers' output: bytes emitted to the core's file or pipe, holes skipped, alignment.
// Every step first checks the size limit, so a dump stops before the byte that would pass
// it, and a pending signal (SIGKILL) ends it between writes.
#include <asm/mm/page.h>
#include <asm/mm/pgtable.h>
#include <kernel/file/file.h>
#include <kernel/file/read_write.h>
#include <kernel/fs/coredump.h>
#include <kernel/sched/sched.h>
#include <kernel/signal/signal_pending.h>
#include <uapi/fs/fcntl.h>

namespace kernel {

namespace {

// Holes that cannot be skipped are written from the shared zero page, a page at a time.
constexpr unsigned long DUMP_PAGE = PAGE_SIZE;

bool
over_limit(const coredump_params *params, unsigned long length)
{
	return params->written + s64(length) > s64(params->limit);
}

} // namespace

bool
dump_emit(coredump_params *params, const void *data, unsigned long length)
{
	if (over_limit(params, length))
		return false;
	file *f = params->output;
	const char *from = static_cast<const char *>(data);
	while (length) {
		if (signal_pending(get_current()))
			return false;
		const ssize_t n = __kernel_write(f, from, length, &f->pos);
		if (n <= 0)
			return false;
		from += n;
		length -= static_cast<unsigned long>(n);
		params->written += n;
	}
	return true;
}

bool
dump_skip(coredump_params *params, unsigned long length)
{
	file *f = params->output;
	if (f->ops->llseek && f->ops->llseek != no_llseek) {
		if (over_limit(params, length) || signal_pending(get_current()))
			return false;
		if (vfs_llseek(f, s64(length), SEEK_CUR) < 0)
			return false;
		params->written += s64(length);
		return true;
	}
	while (length) {
		const unsigned long piece = length < DUMP_PAGE ? length : DUMP_PAGE;
		if (!dump_emit(params, reinterpret_cast<const void *>(empty_zero_page), piece))
			return false;
		length -= piece;
	}
	return true;
}

bool
dump_align(coredump_params *params, unsigned alignment)
{
	if (!alignment || (alignment & (alignment - 1)))
		return false;
	const unsigned long mod = static_cast<unsigned long>(params->written) & (alignment - 1);
	return mod ? dump_skip(params, alignment - mod) : true;
}

} // namespace kernel
