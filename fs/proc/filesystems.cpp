// /proc/filesystems: the registered file-system types, one "nodev"-marked line each, as the
// VFS renders them.
#include <kernel/fs/fs.h>
#include <kernel/fs/seq_file.h>
#include <kernel/fs/super.h>
#include <kernel/fstypes/proc_fs.h>
#include <kernel/init/initcall.h>
#include <lib/compiler.h>

namespace kernel {

namespace {

int
filesystems_proc_show(seq_file *m, void *)
{
	const size_t room = m->size - m->count;
	const size_t needed = filesystems_text(m->buf + m->count, room);
	// Too long for the buffer: the sequential file retries with a larger one.
	if (needed >= room)
		m->count = m->size;
	else
		m->count += needed;
	return 0;
}

int
filesystems_proc_open(inode *, file *f)
{
	return single_open(f, filesystems_proc_show, nullptr);
}

const file_operations filesystems_proc_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = filesystems_proc_open,
	.release = single_release,
};

__init int
proc_filesystems_init()
{
	(void)proc_create("filesystems", 0, nullptr, &filesystems_proc_fops);
	return 0;
}

} // namespace

fs_initcall(proc_filesystems_init);

} // namespace kernel
