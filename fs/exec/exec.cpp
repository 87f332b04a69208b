// The exec core: the list of executable formats, the request's life from the caller's
// vectors to the handler that loads the program, and the system call. The road of one
// execve: copy the name, unshare the descriptor table, prepare credentials, open the file,
// build the argument area in a fresh address space, read the header, then offer the request
// to each format; on failure everything is undone and the caller's program goes on.
//
// Formats are added at start-up (and by modules), and each is pinned through its owner
// while it runs. The thread group's credential guard is held from creds_prepare until
// install_exec_creds or binprm_free, that is exactly while the request holds new_cred.
#include <asm/exception_frame.h>
#include <asm/syscall.h>
#include <asm/thread_info.h>
#include <kernel/cred/cred.h>
#include <kernel/errno.h>
#include <kernel/file/fdtable.h>
#include <kernel/file/file.h>
#include <kernel/file/fs_struct.h>
#include <kernel/fs/binfmts.h>
#include <kernel/fs/namei.h>
#include <kernel/locking/mutex.h>
#include <kernel/mm/mm.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/module/kmod.h>
#include <kernel/module/module_ref.h>
#include <kernel/printk/bug.h>
#include <kernel/sched/pid.h>
#include <kernel/sched/process_arch.h>
#include <kernel/sched/ptrace.h>
#include <kernel/sched/sched.h>
#include <kernel/signal/signal.h>
#include <kernel/signal/signal_types.h>
#include <lib/err.h>
#include <lib/list.h>
#include <lib/string.h>

#include "exec_internal.h"

namespace kernel {

int suid_dumpable;

namespace {

list_link binfmt_list = {&binfmt_list, &binfmt_list};

constexpr u32 PT_TRACE_EXEC = 1u << (PT_OPT_FLAG_SHIFT + PTRACE_EVENT_EXEC);

bool
header_printable(const char *header)
{
	for (int i = 0; i < 4; i++) {
		const unsigned char c = static_cast<unsigned char>(header[i]);
		if (c != '\t' && c != '\n' && (c < 0x20 || c > 0x7e))
			return false;
	}
	return true;
}

// One walk over the formats: the first result that ends the search, or the last -ENOEXEC.
int
formats_try(binprm *request)
{
	int result = -ENOENT;
	binfmt *format;
	list_for_each_entry(format, &binfmt_list, link) {
		if (!try_module_get(format->owner))
			continue;
		request->nesting++;
		result = format->load_binary(request);
		request->nesting--;
		module_put(format->owner);
		if (result < 0 && !request->new_mm) {
			// Past the point of no return there is no program to go back to.
			(void)force_sigsegv_default(SIGSEGV, get_current());
			return result;
		}
		if (result != -ENOEXEC || !request->file)
			return result;
	}
	return result;
}

mutex *
cred_guard_of(task_struct *task)
{
	return task->signal ? &task->signal->cred_guard_mutex : nullptr;
}

// The credential copy the program will run with, and why raising privileges may be unsafe.
// The guard keeps tracers from attaching until the copy is committed or dropped, so the
// reasons computed here still hold when the capability code acts on them. Unchecked, as is
// exec_cred_guard_release: a task without signal state has no guard to take.
int
creds_prepare(binprm *request) NO_THREAD_SAFETY_ANALYSIS
{
	task_struct *task = get_current();
	mutex *guard = cred_guard_of(task);
	if (guard && mutex_lock_interruptible(guard))
		return -SIGNAL_RESTART_ALWAYS;
	request->new_cred = prepare_creds_for_exec();
	if (!request->new_cred) {
		if (guard)
			mutex_unlock(guard);
		return -ENOMEM;
	}
	if (task->trace_flags & PT_PTRACED)
		request->unsafe_reasons |= (task->trace_flags & PT_PTRACE_CAP) ? EXEC_UNSAFE_TRACED_CAP
									       : EXEC_UNSAFE_TRACED;
	if (task->no_new_privs)
		request->unsafe_reasons |= EXEC_UNSAFE_NO_NEW_PRIVS;
	return 0;
}

// Whether a task outside the group shares the file-system context; otherwise it is marked
// as in exec so that a clone(CLONE_FS) meanwhile does not add a sharer unseen.
void
fs_sharing_check(binprm *request)
{
	task_struct *task = get_current();
	fs_struct *fs = task->fs;
	if (!fs)
		return;
	u32 sharing = 0;
	if (task->signal) {
		list_link *pos;
		list_for_each(pos, &task->signal->thread_head)
			if (list_entry(pos, task_struct, group_thread_link)->fs == fs)
				sharing++;
	} else {
		sharing = 1;
	}
	if (fs->users > sharing)
		request->unsafe_reasons |= EXEC_UNSAFE_SHARED_FS;
	else
		fs->in_exec = 1;
}

void
binprm_free(binprm *request)
{
	exec_arg_pages_uncharge(request);
	if (request->new_cred) {
		exec_cred_guard_release();
		abort_creds(request->new_cred);
	}
	if (request->file)
		exec_file_release(request->file);
	if (request->interp_name_owned)
		kfree(request->interp_name);
	kfree(request);
}

// Tells a tracer of the exec: the exec event with the caller's old process number, or the
// SIGTRAP of a task traced the old way.
void
exec_trace_report(int old_vpid)
{
	task_struct *task = get_current();
	if (!(task->trace_flags & PT_PTRACED))
		return;
	if (task->trace_flags & PT_TRACE_EXEC) {
		task->trace_message = unsigned(old_vpid);
		ptrace_stop_notify((PTRACE_EVENT_EXEC << 8) | SIGTRAP);
	} else if (!(task->trace_flags & PT_SEIZED)) {
		(void)send_sig(SIGTRAP, task, 0);
	}
}

int
exec_run_request(binprm *request)
{
	const int old_vpid = task_pid_vnr(get_current());
	const int result = search_binary_handler(request);
	if (result >= 0)
		exec_trace_report(old_vpid);
	return result;
}

// Every step of the exec core; *request_out holds the request for the clean-up.
int
exec_build_and_run(path_name *name, user_ptr<const u32> argv, user_ptr<const u32> envp,
		   binprm **request_out)
{
	binprm *request = static_cast<binprm *>(kzalloc(sizeof(binprm), GFP_KERNEL));
	if (!request)
		return -ENOMEM;
	*request_out = request;
	if (const int err = creds_prepare(request))
		return err;
	fs_sharing_check(request);
	get_current()->in_execve = true;

	file *f = exec_open_file(name);
	if (IS_ERR(f))
		return int(PTR_ERR(f));
	request->file = f;
	request->file_name = request->interp_name = name->name;
	if (const int err = exec_arg_area_create(request))
		return err;

	request->argc = exec_count_strings(argv);
	if (request->argc < 0)
		return request->argc;
	request->envc = exec_count_strings(envp);
	if (request->envc < 0)
		return request->envc;
	if (const int err = prepare_binprm(request); err < 0)
		return err;

	if (const int err = copy_strings_kernel(1, &request->file_name, request))
		return err;
	request->exec_name_pos = request->string_top;
	if (const int err = exec_copy_strings(request->envc, envp, request))
		return err;
	if (const int err = exec_copy_strings(request->argc, argv, request))
		return err;
	return exec_run_request(request);
}

void
exec_marks_clear()
{
	task_struct *task = get_current();
	if (task->fs)
		task->fs->in_exec = 0;
	task->in_execve = false;
}

// The exec core over an already copied name, consumed here.
int
exec_run_file(path_name *name, user_ptr<const u32> argv, user_ptr<const u32> envp)
{
	if (IS_ERR(name))
		return int(PTR_ERR(name));
	task_struct *task = get_current();
	if (task->task_flags & TF_NPROC_EXCEEDED) {
		const u32 limit = current_rlimit(RLIMIT_NPROC);
		if (limit != RLIM_INFINITY && current_cred()->account &&
		    u32(atomic_read(&current_cred()->account->processes)) > limit) {
			path_name_release(name);
			return -EAGAIN;
		}
		task->task_flags &= ~TF_NPROC_EXCEEDED;
	}
	// A shared table is replaced by a private copy; a reference of our own keeps the shared
	// one for the way back on failure.
	fd_table *displaced = nullptr;
	if (task->files && atomic_read(&task->files->count) > 1) {
		displaced = fd_table_get(task);
		if (const int err = unshare_fd_table()) {
			fd_table_put(displaced);
			path_name_release(name);
			return err;
		}
	}
	const bool unshared = displaced != nullptr;

	binprm *request = nullptr;
	const int result = exec_build_and_run(name, argv, envp, &request);
	exec_marks_clear();
	if (result >= 0) {
		binprm_free(request);
		path_name_release(name);
		if (unshared)
			fd_table_put(displaced);
		return result;
	}
	if (request) {
		if (request->new_mm) {
			exec_arg_pages_uncharge(request);
			mmput(request->new_mm);
		}
		binprm_free(request);
	}
	if (unshared)
		fd_table_swap(displaced);
	path_name_release(name);
	return result;
}

} // namespace

void
exec_cred_guard_release() NO_THREAD_SAFETY_ANALYSIS
{
	if (mutex *guard = cred_guard_of(get_current()))
		mutex_unlock(guard);
}

void
__register_binfmt(binfmt *format, int insert)
{
	if (!format->load_binary) {
		warn_slowpath_null("fs/exec", __LINE__);
		return;
	}
	if (insert)
		list_add(&format->link, &binfmt_list);
	else
		list_add_tail(&format->link, &binfmt_list);
}

void
unregister_binfmt(binfmt *format)
{
	list_del(&format->link);
}

void
set_binfmt(const binfmt *format)
{
	mm_struct *mm = get_current()->mm;
	if (mm->binfmt)
		module_put(mm->binfmt->owner);
	mm->binfmt = format;
	if (format)
		(void)try_module_get(format->owner);
}

int
search_binary_handler(binprm *request)
{
	if (request->nesting > BINFMT_MAX_NESTING)
		return -ELOOP;
	int result = formats_try(request);
	if (result != -ENOEXEC || !request->file || header_printable(request->header))
		return result;
	// A binary nobody knows: a module named after its magic may bring the format.
	const unsigned magic = u8(request->header[2]) | unsigned(u8(request->header[3])) << 8;
	if (__request_module(true, "binfmt-%04x", magic) < 0)
		return result;
	return formats_try(request);
}

int
do_execve(path_name *name, user_ptr<const u32> argv, user_ptr<const u32> envp)
{
	return exec_run_file(name, argv, envp);
}

int
exec_program(const char *path, const char *const *argv, const char *const *envp)
{
	return do_execve(path_name_from_kernel(path), user_ptr<const u32>(uintptr_t(argv)),
			 user_ptr<const u32>(uintptr_t(envp)));
}

// Returns only on failure; a new program leaves through the full register restore, since
// every register of its frame was set by the loader.
long
sys_execve(user_ptr<const char> path, user_ptr<const u32> argv, user_ptr<const u32> envp)
{
	const int result = do_execve(path_name_from_user(path), argv, envp);
	if (result < 0)
		return result;
	exception_frame *frame = task_user_frame(get_current());
	frame->regs[2] = 0;
	frame->regs[7] = 0;
	syscall_return_from(frame);
}

} // namespace kernel
