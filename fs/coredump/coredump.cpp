// do_coredump: what a dumping signal does before the process dies. It stops the other
// threads, names the core, opens its file (or starts the helper a "|" pattern names, with
// the core on its standard input) and lets the loader format write the image.
//
// A core file is made fresh with O_EXCL and refused unless it is a regular file with one
// link, owned by the dumping identity and writable, so a name planted by someone else can
// never redirect the dump. A process that changed identity (dumpable mode 2) dumps as root
// and only to an absolute name resolved from the first process's root.
#include <asm/thread_info.h>
#include <kernel/cred/cred.h>
#include <kernel/errno.h>
#include <kernel/file/fcntl.h>
#include <kernel/file/fdtable.h>
#include <kernel/file/file.h>
#include <kernel/file/fs_struct.h>
#include <kernel/file/open.h>
#include <kernel/fs/attr.h>
#include <kernel/fs/binfmts.h>
#include <kernel/fs/coredump.h>
#include <kernel/fs/dcache/dcache.h>
#include <kernel/fs/inode.h>
#include <kernel/fs/name_ops.h>
#include <kernel/fs/namei.h>
#include <kernel/fs/pipe_fs.h>
#include <kernel/fs/super.h>
#include <kernel/irq/irqflags.h>
#include <kernel/mm/mm.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/module/umh.h>
#include <kernel/printk/printk.h>
#include <kernel/sched/pid.h>
#include <kernel/sched/process_arch.h>
#include <kernel/sched/sched.h>
#include <kernel/sched/wait.h>
#include <kernel/signal/signal_pending.h>
#include <lib/atomic.h>
#include <lib/err.h>
#include <lib/string.h>
#include <uapi/fs/fcntl.h>
#include <uapi/resource.h>
#include <uapi/signal.h>
#include <uapi/fs/stat.h>

#include "coredump_internal.h"

namespace kernel {

namespace {

constexpr unsigned long PIPE_DUMP_LIMIT = 0x7fffffff;
constexpr u32 CORE_OPEN_FLAGS = O_CREAT | O_EXCL | O_LARGEFILE | O_NOFOLLOW | O_RDWR;
constexpr u16 CORE_FILE_MODE = 0600;

atomic_t pipe_dumps_running;

// Runs in the helper before its program: the pipe's read end becomes its standard input,
// the write end the dump's output, and a crash of the helper itself dumps nothing.
int
helper_pipe_setup(usermodehelper_info *info, cred *)
{
	auto *params = static_cast<coredump_params *>(info->data);
	file *ends[2];
	if (int err = pipe_files_create(ends, 0))
		return err;
	params->output = ends[1];
	const int err = fd_replace_or_close(0, ends[0], 0);
	fput(ends[0]);
	task_struct *task = get_current();
	task->rlim[RLIMIT_CORE].cur = 1;
	task->rlim[RLIMIT_CORE].max = 1;
	return err < 0 ? err : 0;
}

// The helper named by the first word of the expanded name, started with the words as its
// arguments: 0 with the pipe's write end in params->output, or an error.
[[nodiscard]] int
helper_start(coredump_params *params, const core_name *name)
{
	char *argv[CORE_NAME_MAX_WORDS + 1];
	for (unsigned i = 0; i < name->words; i++)
		argv[i] = name->text + name->word_start[i];
	argv[name->words] = nullptr;
	int err = -ENOENT;
	if (name->words) {
		char *envp[] = {nullptr};
		usermodehelper_info *info = call_usermodehelper_setup(argv[0], argv, envp,
			GFP_KERNEL, helper_pipe_setup, nullptr, params);
		err = info ? call_usermodehelper_exec(info, UMH_WAIT_EXEC) : -ENOMEM;
	}
	if (err || !params->output) {
		printk(KERN_INFO "Core dump to |%s pipe failed\n", name->text);
		if (params->output) {
			fput(params->output);
			params->output = nullptr;
		}
		return err ? err : -EPIPE;
	}
	return 0;
}

// The unlink system call's routine, on a kernel name.
void
unlink_kernel_name(const char *name)
{
	thread_info *ti = current_thread_info();
	const u32 saved = ti->addr_limit;
	ti->addr_limit = 0;
	(void)sys_unlinkat(AT_FDCWD, user_ptr<const char>(reinterpret_cast<uintptr_t>(name)), 0);
	ti->addr_limit = saved;
}

// Opens the name relative to the first process's root, not the dumper's own.
[[nodiscard]] file *
open_at_first_root(const char *name)
{
	task_struct *first = task_lookup_by_pid_in_ns(1, &init_pid_ns);
	if (!first || !first->fs)
		return static_cast<file *>(ERR_PTR(-ENOENT));
	path root;
	{
		irq_guard irqs;
		root = first->fs->root;
		path_get(&root);
	}
	file *f = file_open_root(root.dentry, root.mnt, name, CORE_OPEN_FLAGS, CORE_FILE_MODE);
	path_put(&root);
	return f;
}

// The core file: fresh, regular, one link, the dumper's own and writable; truncated.
[[nodiscard]] file *
core_file_open(const char *name, bool suid_safe)
{
	file *f;
	if (suid_safe) {
		f = open_at_first_root(name);
	} else {
		unlink_kernel_name(name);
		f = filp_open(name, CORE_OPEN_FLAGS, CORE_FILE_MODE);
	}
	if (IS_ERR(f))
		return nullptr;
	inode *node = f->inode;
	dentry *d = f->f_path.dentry;
	if (node->nlink > 1 || d_unhashed(d) || !S_ISREG(node->i_mode) ||
	    node->uid != current_cred()->fs_uid || !(f->mode & mode_can_write) ||
	    truncate_dentry(d, 0, 0, f)) {
		(void)filp_close(f, nullptr);
		return nullptr;
	}
	return f;
}

// With core_pipe_limit set, the dump waits until the helper has closed its end, so that
// the process it reads about (in /proc) is still there.
void
helper_wait(file *output)
{
	pipe *p = pipe_of_file(output);
	if (!p)
		return;
	pipe_lock(p);
	p->readers++;
	p->writers--;
	wake_up_interruptible(&p->wait);
	kill_fasync(&p->async_readers, SIGIO, POLL_IN);
	while (p->readers != 1 && !signal_pending(get_current()))
		pipe_buffers_wait(p);
	p->readers--;
	p->writers++;
	pipe_unlock(p);
}

// Opens the output by name: 0 with params->output set, or an error (already reported).
[[nodiscard]] int
output_open(coredump_params *params, const core_name *name, bool is_pipe, bool suid_safe,
	    const binfmt *format)
{
	task_struct *task = get_current();
	if (is_pipe) {
		if (params->limit == 1) {
			// The limit the helper setup gives: a helper crashed itself.
			printk(KERN_WARNING "Process %d(%s) has RLIMIT_CORE set to 1\n",
			       task_tgid_vnr(task), task->comm);
			printk(KERN_WARNING "Aborting core\n");
			return -EPERM;
		}
		params->limit = PIPE_DUMP_LIMIT;
		const int running = atomic_add_return(1, &pipe_dumps_running);
		if (core_pipe_limit && core_pipe_limit < running) {
			printk(KERN_WARNING "Pid %d(%s) over core_pipe_limit\n", task_tgid_vnr(task),
			       task->comm);
			printk(KERN_WARNING "Skipping core dump\n");
			(void)atomic_sub_return(1, &pipe_dumps_running);
			return -EBUSY;
		}
		if (int err = helper_start(params, name)) {
			(void)atomic_sub_return(1, &pipe_dumps_running);
			return err;
		}
		return 0;
	}
	if (params->limit < format->min_core_size)
		return -EFBIG;
	if (suid_safe && name->text[0] != '/') {
		printk(KERN_WARNING "Pid %d(%s) can only dump core to fully qualified path!\n",
		       task_tgid_vnr(task), task->comm);
		printk(KERN_WARNING "Skipping core dump\n");
		return -EPERM;
	}
	params->output = core_file_open(name->text, suid_safe);
	return params->output ? 0 : -EACCES;
}

// Writes the image through the format, inside the file system's write protection for a
// file. True when a core was dumped.
bool
image_write(coredump_params *params, const binfmt *format)
{
	if (signal_pending(get_current()))
		return false;
	file *f = params->output;
	superblock *sb = S_ISREG(f->inode->i_mode) ? f->inode->sb : nullptr;
	if (sb)
		(void)__sb_start_write(sb, SB_FREEZE_WRITE, true);
	const bool dumped = format->core_dump(params) != 0;
	if (sb)
		__sb_end_write(sb, SB_FREEZE_WRITE);
	return dumped;
}

// Names, opens, writes and closes the core, with the dumper's identity already switched.
bool
core_write(coredump_params *params, bool suid_safe, const binfmt *format)
{
	char pattern[CORENAME_MAX_SIZE];
	memcpy(pattern, core_pattern, sizeof pattern);
	pattern[sizeof pattern - 1] = 0;	// a write racing with the copy cannot unterminate it

	core_name name = {};
	const int is_pipe = core_name_format(&name, pattern, params);
	if (is_pipe < 0) {
		printk(KERN_WARNING "format_corename failed\n");
		printk(KERN_WARNING "Aborting core\n");
		kfree(name.text);
		return false;
	}
	bool dumped = false;
	if (output_open(params, &name, is_pipe, suid_safe, format) == 0) {
		if (unshare_fd_table() == 0)
			dumped = image_write(params, format);
		if (is_pipe && core_pipe_limit)
			helper_wait(params->output);
		(void)filp_close(params->output, nullptr);
		if (is_pipe)
			(void)atomic_sub_return(1, &pipe_dumps_running);
	}
	kfree(name.text);
	return dumped;
}

} // namespace

void
do_coredump(const siginfo *info)
{
	task_struct *task = get_current();
	mm_struct *mm = task->mm;
	if (!mm)
		return;
	const binfmt *format = mm->binfmt;
	core_state state = {};
	coredump_params params = {
		.signal = info,
		.registers = task_user_frame(task),
		.output = nullptr,
		.limit = task->rlim[RLIMIT_CORE].cur,
		.mm_flags = __atomic_load_n(&mm->flags, __ATOMIC_RELAXED),
		.written = 0,
		.state = &state,
	};
	const unsigned long dumpable = params.mm_flags & 3;
	if (!format || !format->core_dump || dumpable == 0)
		return;
	cred *identity = prepare_creds();
	if (!identity)
		return;
	// A process that changed identity dumps as root, to a place only root controls.
	const bool suid_safe = dumpable == 2;
	if (suid_safe)
		identity->fs_uid = 0;
	if (core_wait_start(&state, info->signo) < 0) {
		abort_creds(identity);
		return;
	}
	const cred *old = override_creds(identity);
	const bool dumped = core_write(&params, suid_safe, format);
	core_wait_finish(&state, dumped);
	revert_creds(old);
	put_cred(identity);
}

} // namespace kernel
