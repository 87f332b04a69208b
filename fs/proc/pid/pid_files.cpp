// The per-process files of /proc/<pid> and /proc/<pid>/task/<tid> other than the status,
// maps, descriptor and namespace files: the memory views "environ" and "mem", the
// single-record files auxv, cmdline, personality, limits, syscall and oom_score, and the
// writable "comm", "oom_adj", "oom_score_adj" and "coredump_filter".
//
// The memory files hold a structure reference on the address space from open to release
// and take a user reference for each call, so they end cleanly when the process exits.
#include <kernel/cred/capability.h>
#include <lib/err.h>
#include <kernel/errno.h>
#include <kernel/file/file.h>
#include <kernel/sched/fork.h>
#include <kernel/mm/gup.h>
#include <kernel/fs/binfmts.h>
#include <kernel/irq/irqflags.h>
#include <kernel/fs/libfs.h>
#include <kernel/mm/mm.h>
#include <kernel/mm/reclaim/oom.h>
#include <kernel/locking/mutex.h>
#include <kernel/mm/page_alloc.h>
#include <kernel/sched/pid.h>
#include <kernel/printk/printk.h>
#include <kernel/sched/process_arch.h>
#include <kernel/fstypes/proc_fs.h>
#include <kernel/sched/ptrace.h>
#include <kernel/file/read_write.h>
#include <kernel/sched/sched.h>
#include <kernel/sched/syscall_info.h>
#include <kernel/fs/seq_file.h>
#include <kernel/signal/signal_types.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/mm/reclaim/swap.h>
#include <kernel/uaccess/uaccess.h>
#include <lib/text/kstrtox.h>
#include <lib/text/sscanf.h>
#include <lib/string.h>
#include <lib/text/vsprintf.h>
#include <uapi/capability.h>

#include "../internal.h"
#include "pid_files.h"

namespace kernel {

namespace {

constexpr size_t PROC_BLOCK = 4096;
constexpr int OOM_SCORE_ADJ_MIN = -1000;
constexpr int OOM_SCORE_ADJ_MAX = 1000;
constexpr int OOM_DISABLE = -17;
constexpr int OOM_ADJUST_MAX = 15;
constexpr u32 MODE_READ_FS = PTRACE_MODE_READ | PTRACE_MODE_FSCREDS;
constexpr u32 MODE_ATTACH_FS = PTRACE_MODE_ATTACH | PTRACE_MODE_FSCREDS;

bool
same_thread_group(task_struct *a, task_struct *b)
{
	return a->signal == b->signal;
}

// A user reference on an address space whose users may all be gone.
bool
mm_user_get(mm_struct *mm)
{
	return atomic_add_unless(&mm->mm_users, 1, 0);
}

// ---- Memory-access files ----

int
memory_file_open(inode *node, file *f, u32 mode)
{
	task_struct *task = get_proc_task(node);
	if (!task)
		return -ESRCH;
	mm_struct *mm = task_mm_for_access(task, mode);
	put_task_struct(task);
	if (IS_ERR(mm))
		return int(PTR_ERR(mm));
	if (mm) {
		// Keep the record, not the mappings: the process may exit while this is open.
		mmgrab(mm);
		mmput(mm);
	}
	f->private_data = mm;
	return 0;
}

int
memory_file_release(inode *, file *f)
{
	if (auto *mm = static_cast<mm_struct *>(f->private_data))
		mmdrop(mm);
	return 0;
}

int
environ_open(inode *node, file *f)
{
	return memory_file_open(node, f, MODE_READ_FS);
}

// Bytes already handed to the caller stay the result when a later step fails.
ssize_t
environ_read(file *f, user_ptr<char> buf, size_t count, s64 *ppos)
{
	auto *mm = static_cast<mm_struct *>(f->private_data);
	if (!mm || !mm->env_end)
		return 0;
	char *page = static_cast<char *>(kmalloc(PROC_BLOCK, GFP_KERNEL));
	if (!page)
		return -ENOMEM;
	if (!mm_user_get(mm)) {
		kfree(page);
		return 0;
	}
	const u32 env_start = mm->env_start;
	const s64 env_len = s64(mm->env_end) - s64(env_start);
	s64 pos = *ppos;
	ssize_t copied = 0;
	ssize_t failure = 0;
	while (count > 0 && pos >= 0 && pos < env_len) {
		size_t step = count < PROC_BLOCK ? count : PROC_BLOCK;
		if (s64(step) > env_len - pos)
			step = size_t(env_len - pos);
		int got = mm_remote_access(mm, env_start + u32(pos), page, int(step), 0);
		if (got <= 0)
			break;
		if (copy_to_user(buf, page, size_t(got))) {
			failure = -EFAULT;
			break;
		}
		buf = user_ptr<char>(buf.unsafe_address() + size_t(got));
		pos += got;
		copied += got;
		count -= size_t(got);
	}
	*ppos = pos;
	mmput(mm);
	kfree(page);
	return copied ? copied : failure;
}

int
mem_open(inode *node, file *f)
{
	int err = memory_file_open(node, f, MODE_ATTACH_FS);
	if (!err)
		f->mode |= mode_unsigned_offset;
	return err;
}

s64
mem_lseek(file *f, s64 offset, int whence)
{
	switch (whence) {
	case 0:
		f->pos = offset;
		break;
	case 1:
		f->pos += offset;
		break;
	default:
		return -EINVAL;
	}
	return f->pos;
}

// The bytes moved before a failing step are the result: the caller cannot otherwise tell
// which part of a write reached the process.
ssize_t
mem_rw(file *f, user_ptr<char> buf, size_t count, s64 *ppos, bool write)
{
	auto *mm = static_cast<mm_struct *>(f->private_data);
	if (!mm)
		return 0;
	char *page = static_cast<char *>(kmalloc(PROC_BLOCK, GFP_KERNEL));
	if (!page)
		return -ENOMEM;
	if (!mm_user_get(mm)) {
		kfree(page);
		return 0;
	}
	u32 addr = u32(*ppos);
	ssize_t copied = 0;
	ssize_t failure = 0;
	while (count > 0) {
		size_t step = count < PROC_BLOCK ? count : PROC_BLOCK;
		if (write && copy_from_user(page, buf, step)) {
			failure = -EFAULT;
			break;
		}
		int got = mm_remote_access(mm, addr, page, int(step), write ? 1 : 0);
		if (got <= 0) {
			failure = -EIO;
			break;
		}
		if (!write && copy_to_user(buf, page, size_t(got))) {
			failure = -EFAULT;
			break;
		}
		buf = user_ptr<char>(buf.unsafe_address() + size_t(got));
		addr += u32(got);
		copied += got;
		count -= size_t(got);
	}
	*ppos = addr;
	mmput(mm);
	kfree(page);
	return copied ? copied : failure;
}

ssize_t
mem_read(file *f, user_ptr<char> buf, size_t count, s64 *ppos)
{
	return mem_rw(f, buf, count, ppos, false);
}

ssize_t
mem_write(file *f, user_ptr<const char> buf, size_t count, s64 *ppos)
{
	return mem_rw(f, user_ptr<char>(buf.unsafe_address()), count, ppos, true);
}

// ---- comm ----

int
comm_show(seq_file *m, void *)
{
	auto *node = static_cast<inode *>(m->private_data);
	task_struct *task = get_proc_task(node);
	if (!task)
		return -ESRCH;
	char name[16];
	get_task_comm(name, task);
	seq_printf(m, "%s\n", name);
	put_task_struct(task);
	return 0;
}

int
comm_open(inode *node, file *f)
{
	return single_open(f, comm_show, node);
}

ssize_t
comm_write(file *f, user_ptr<const char> buf, size_t count, s64 *)
{
	char name[16] = {};
	size_t n = count < sizeof(name) - 1 ? count : sizeof(name) - 1;
	if (copy_from_user(name, buf, n))
		return -EFAULT;
	task_struct *task = get_proc_task(f->inode);
	if (!task)
		return -ESRCH;
	int err = 0;
	if (same_thread_group(get_current(), task))
		task_name_set(task, name);
	else
		err = -EINVAL;
	put_task_struct(task);
	return err ? err : ssize_t(count);
}

// ---- The OOM adjustments ----

// Copies at most 12 bytes of a small number written by the user, terminated.
int
copy_number_text(char (&text)[13], user_ptr<const char> buf, size_t count, size_t *taken)
{
	memset(text, 0, sizeof(text));
	size_t n = count < sizeof(text) - 1 ? count : sizeof(text) - 1;
	if (copy_from_user(text, buf, n))
		return -EFAULT;
	*taken = n;
	return 0;
}

void
oom_adj_set_group(task_struct *task, int value, bool set_floor)
{
	irq_guard guard;
	task_struct *t = task->leader;
	do {
		t->oom_score_adj = s16(value);
		if (set_floor)
			t->oom_score_adj_min = s16(value);
		t = list_entry(t->thread_link.next, task_struct, thread_link);
	} while (t != task->leader);
}

// Stores a new adjustment for task's group: the checks both OOM files share.
int
oom_adj_store(file *f, int value, bool legacy)
{
	task_struct *task = get_proc_task(f->inode);
	if (!task)
		return -ESRCH;
	int err = 0;
	if (!task->mm) {
		err = -EINVAL;
	} else if (!task->sighand) {
		err = -ESRCH;
	} else {
		bool privileged = capable(CAP_SYS_RESOURCE);
		int floor = legacy ? task->oom_score_adj : task->oom_score_adj_min;
		if (value < floor && !privileged)
			err = -EACCES;
		else
			oom_adj_set_group(task, value, !legacy && privileged);
	}
	put_task_struct(task);
	return err;
}

ssize_t
oom_score_adj_read(file *f, user_ptr<char> buf, size_t count, s64 *ppos)
{
	task_struct *task = get_proc_task(f->inode);
	if (!task)
		return -ESRCH;
	int value = task->sighand ? task->oom_score_adj : OOM_SCORE_ADJ_MIN;
	put_task_struct(task);
	char text[16];
	int len = snprintf(text, sizeof(text), "%hd\n", short(value));
	return simple_read_from_buffer(buf, count, ppos, text, size_t(len));
}

ssize_t
oom_score_adj_write(file *f, user_ptr<const char> buf, size_t count, s64 *)
{
	char text[13];
	size_t taken;
	if (int err = copy_number_text(text, buf, count, &taken))
		return err;
	int value;
	if (int err = kstrtoint(strim(text), 0, &value))
		return err;
	if (value < OOM_SCORE_ADJ_MIN || value > OOM_SCORE_ADJ_MAX)
		return -EINVAL;
	if (int err = oom_adj_store(f, value, false))
		return err;
	return ssize_t(taken);
}

ssize_t
oom_adj_read(file *f, user_ptr<char> buf, size_t count, s64 *ppos)
{
	task_struct *task = get_proc_task(f->inode);
	if (!task)
		return -ESRCH;
	int value = -16;
	if (task->sighand) {
		int stored = task->oom_score_adj;
		value = stored == OOM_SCORE_ADJ_MAX ? OOM_ADJUST_MAX : stored * -OOM_DISABLE / OOM_SCORE_ADJ_MAX;
	}
	put_task_struct(task);
	char text[16];
	int len = snprintf(text, sizeof(text), "%d\n", value);
	return simple_read_from_buffer(buf, count, ppos, text, size_t(len));
}

ssize_t
oom_adj_write(file *f, user_ptr<const char> buf, size_t count, s64 *)
{
	char text[13];
	size_t taken;
	if (int err = copy_number_text(text, buf, count, &taken))
		return err;
	int value;
	if (int err = kstrtoint(strim(text), 0, &value))
		return err;
	if ((value < -16 || value > OOM_ADJUST_MAX) && value != OOM_DISABLE)
		return -EINVAL;
	int scaled = value == OOM_ADJUST_MAX ? OOM_SCORE_ADJ_MAX
					     : value * OOM_SCORE_ADJ_MAX / -OOM_DISABLE;
	static bool warned;
	if (!warned) {
		warned = true;
		task_struct *writer = get_current();
		task_struct *task = get_proc_task(f->inode);
		int nr = task ? task_pid_vnr(task) : 0;
		printk(KERN_WARNING "%s (%d): /proc/%d/oom_adj is deprecated, please use "
				    "/proc/%d/oom_score_adj instead.\n",
		       writer->comm, task_pid_vnr(writer), nr, nr);
		if (task)
			put_task_struct(task);
	}
	if (int err = oom_adj_store(f, scaled, true))
		return err;
	return ssize_t(taken);
}

// ---- coredump_filter ----

constexpr u32 MMF_DUMP_FILTER_SHIFT = 2;
constexpr u32 MMF_DUMP_FILTER_BITS = 7;

ssize_t
coredump_filter_read(file *f, user_ptr<char> buf, size_t count, s64 *ppos)
{
	task_struct *task = get_proc_task(f->inode);
	if (!task)
		return -ESRCH;
	mm_struct *mm = get_task_mm(task);
	put_task_struct(task);
	if (!mm)
		return 0;
	unsigned long bits = (mm->flags >> MMF_DUMP_FILTER_SHIFT) & ((1u << MMF_DUMP_FILTER_BITS) - 1);
	mmput(mm);
	char text[16];
	int len = snprintf(text, sizeof(text), "%08lx\n", bits);
	return simple_read_from_buffer(buf, count, ppos, text, size_t(len));
}

ssize_t
coredump_filter_write(file *f, user_ptr<const char> buf, size_t count, s64 *)
{
	char text[13];
	size_t taken;
	if (int err = copy_number_text(text, buf, count, &taken))
		return err;
	char *end;
	unsigned long value = simple_strtoul(text, &end, 0);
	if (end == text)
		return -EINVAL;
	if (*end == '\n')
		end++;
	task_struct *task = get_proc_task(f->inode);
	if (!task)
		return -ESRCH;
	mm_struct *mm = get_task_mm(task);
	put_task_struct(task);
	if (mm) {
		for (u32 i = 0; i < MMF_DUMP_FILTER_BITS; i++) {
			u32 bit = 1u << (i + MMF_DUMP_FILTER_SHIFT);
			if (value & (1ul << i))
				__atomic_or_fetch(&mm->flags, bit, __ATOMIC_SEQ_CST);
			else
				__atomic_and_fetch(&mm->flags, ~bit, __ATOMIC_SEQ_CST);
		}
		mmput(mm);
	}
	return end - text;
}

} // namespace

int
proc_pid_auxv(seq_file *m, pid_namespace *, pid *, task_struct *task)
{
	mm_struct *mm = task_mm_for_access(task, MODE_READ_FS);
	if (IS_ERR(mm))
		return int(PTR_ERR(mm));
	if (!mm)
		return 0;
	// The vector sits above the argument and environment pointers of the initial stack:
	// argc, argc pointers and a null, the environment pointers and a null, then the pairs.
	u32 *words = static_cast<u32 *>(kmalloc(PROC_BLOCK, GFP_KERNEL));
	if (!words) {
		mmput(mm);
		return -ENOMEM;
	}
	int got = mm->stack_start ? mm_remote_access(mm, mm->stack_start, words, int(PROC_BLOCK), 0) : 0;
	mmput(mm);
	unsigned n = unsigned(got > 0 ? got : 0) / 4;
	unsigned i = n ? words[0] + 2 : n;
	while (i < n && words[i])
		i++;
	for (i++; i + 1 < n; i += 2) {
		seq_write(m, &words[i], 8);
		if (words[i] == 0)
			break;
	}
	kfree(words);
	return 0;
}

int
proc_pid_cmdline(seq_file *m, pid_namespace *, pid *, task_struct *task)
{
	mm_struct *mm = get_task_mm(task);
	if (!mm)
		return 0;
	u32 len = mm->arg_end > mm->arg_start ? mm->arg_end - mm->arg_start : 0;
	if (len > PROC_BLOCK)
		len = PROC_BLOCK;
	int res = 0;
	if (len) {
		char *text = static_cast<char *>(kmalloc(len, GFP_KERNEL));
		if (text) {
			int got = mm_remote_access(mm, mm->arg_start, text, int(len), 0);
			if (got > 0)
				seq_write(m, text, size_t(got));
			kfree(text);
		} else {
			res = -ENOMEM;
		}
	}
	mmput(mm);
	return res;
}

int
proc_pid_personality(seq_file *m, pid_namespace *, pid *, task_struct *task)
{
	if (!task->signal || mutex_lock_killable(&task->signal->cred_guard_mutex))
		return -EINTR;
	int err = 0;
	if (!ptrace_access_allowed(task, MODE_ATTACH_FS))
		err = -EPERM;
	else
		seq_printf(m, "%08x\n", task->personality);
	mutex_unlock(&task->signal->cred_guard_mutex);
	return err;
}

int
proc_pid_limits(seq_file *m, pid_namespace *, pid *, task_struct *task)
{
	static const char *const names[RLIMIT_COUNT][2] = {
		{"Max cpu time", "seconds"},	   {"Max file size", "bytes"},
		{"Max data size", "bytes"},	   {"Max stack size", "bytes"},
		{"Max core file size", "bytes"},   {"Max open files", "files"},
		{"Max address space", "bytes"},    {"Max resident set", "bytes"},
		{"Max processes", "processes"},    {"Max locked memory", "bytes"},
		{"Max file locks", "locks"},	   {"Max pending signals", "signals"},
		{"Max msgqueue size", "bytes"},    {"Max nice priority", nullptr},
		{"Max realtime priority", nullptr}, {"Max realtime timeout", "us"},
	};
	task_rlimit limits[RLIMIT_COUNT];
	{
		irq_guard guard;
		if (!task->sighand)
			return 0;
		memcpy(limits, task->rlim, sizeof(limits));
	}
	seq_printf(m, "%-25s %-20s %-20s %-10s\n", "Limit", "Soft Limit", "Hard Limit", "Units");
	for (unsigned i = 0; i < RLIMIT_COUNT; i++) {
		if (limits[i].cur == RLIM_INFINITY)
			seq_printf(m, "%-25s %-20s ", names[i][0], "unlimited");
		else
			seq_printf(m, "%-25s %-20lu ", names[i][0], static_cast<unsigned long>(limits[i].cur));
		if (limits[i].max == RLIM_INFINITY)
			seq_printf(m, "%-20s ", "unlimited");
		else
			seq_printf(m, "%-20lu ", static_cast<unsigned long>(limits[i].max));
		if (names[i][1])
			seq_printf(m, "%-10s\n", names[i][1]);
		else
			seq_putc(m, '\n');
	}
	return 0;
}

int
proc_pid_syscall(seq_file *m, pid_namespace *, pid *, task_struct *task)
{
	if (!task->signal || mutex_lock_killable(&task->signal->cred_guard_mutex))
		return -EINTR;
	int err = 0;
	if (!ptrace_access_allowed(task, MODE_ATTACH_FS)) {
		err = -EPERM;
	} else {
		long nr;
		unsigned long args[6], sp, pc;
		if (task_syscall_info_get(task, &nr, args, 6, &sp, &pc))
			seq_puts(m, "running\n");
		else if (nr < 0)
			seq_printf(m, "%ld 0x%lx 0x%lx\n", nr, sp, pc);
		else
			seq_printf(m, "%ld 0x%lx 0x%lx 0x%lx 0x%lx 0x%lx 0x%lx 0x%lx 0x%lx\n", nr,
				   args[0], args[1], args[2], args[3], args[4], args[5], sp, pc);
	}
	mutex_unlock(&task->signal->cred_guard_mutex);
	return err;
}

int
proc_oom_score(seq_file *m, pid_namespace *, pid *, task_struct *task)
{
	const unsigned long total = oom_total_pages();
	unsigned points = 0;
	if (task->exit_state == 0)
		points = oom_points_scaled(oom_task_badness(task, total), total);
	seq_printf(m, "%u\n", points);
	return 0;
}

const file_operations proc_environ_operations = {
	.llseek = generic_file_llseek,
	.read = environ_read,
	.open = environ_open,
	.release = memory_file_release,
};

const file_operations proc_mem_operations = {
	.llseek = mem_lseek,
	.read = mem_read,
	.write = mem_write,
	.open = mem_open,
	.release = memory_file_release,
};

const file_operations proc_pid_set_comm_operations = {
	.llseek = seq_lseek,
	.read = seq_read,
	.write = comm_write,
	.open = comm_open,
	.release = single_release,
};

const file_operations proc_oom_adj_operations = {
	.llseek = generic_file_llseek,
	.read = oom_adj_read,
	.write = oom_adj_write,
};

const file_operations proc_oom_score_adj_operations = {
	.llseek = default_llseek,
	.read = oom_score_adj_read,
	.write = oom_score_adj_write,
};

const file_operations proc_coredump_filter_operations = {
	.llseek = generic_file_llseek,
	.read = coredump_filter_read,
	.write = coredump_filter_write,
};

} // namespace kernel
