// For the exec tests and benchmark: a ramfs root (namei_fixture) with files written through
// the page cache, the linked-in probe program as one of them, and a child that executes a
// program and whose wait status comes back.
#pragma once

#include <kernel/cred/cred.h>
#include <kernel/file/file.h>
#include <kernel/file/read_write.h>
#include <kernel/fs/binfmts.h>
#include <kernel/sched/exit.h>
#include <kernel/sched/fork.h>
#include <kernel/signal/signal.h>
#include <ktest/namei_test_fixture.h>
#include <lib/err.h>
#include <uapi/fs/fcntl.h>

extern "C" const kernel::u8 user_program_exec_probe[], user_program_exec_probe_end[];

namespace kernel {

struct exec_job {
	const char *path;
	const char *const *argv;
	const char *const *envp;
	u32 uid;	// non-zero: the child runs as this user, without capabilities
};

// Makes the current task an ordinary user: 0 or -ENOMEM.
inline int
exec_user_become(u32 uid)
{
	cred *c = prepare_creds();
	if (!c)
		return -ENOMEM;
	c->real_uid = c->eff_uid = c->saved_uid = c->fs_uid = uid;
	c->real_gid = c->eff_gid = c->saved_gid = c->fs_gid = uid;
	c->caps_permitted = c->caps_effective = c->caps_inheritable = {};
	return commit_creds(c);
}

// The child: the program, or an exit with the exec's error as its status. A failure past
// the point of no return left SIGSEGV pending, which a kernel thread never takes on its way
// out: it ends as the signal would have ended it.
inline int
exec_job_run(void *arg)
{
	const auto *job = static_cast<const exec_job *>(arg);
	if (job->uid && exec_user_become(job->uid))
		do_exit(long(ENOMEM) << 8);
	const int err = exec_program(job->path, job->argv, job->envp);
	if (err && sigset_has(&get_current()->pending.signal, SIGSEGV))
		do_exit(SIGSEGV);
	if (err)
		do_exit(long((-err) & 0xff) << 8);
	return 0;
}

// Runs the job in a child of the caller: its wait status, or a negative error.
inline int
exec_run_child(const exec_job *job)
{
	const long child = kthread_fork(exec_job_run, const_cast<exec_job *>(job), SIGCHLD);
	if (child < 0)
		return int(child);
	// The caller is a kernel thread: its address limit lets the status land in its stack.
	int status = 0;
	const long waited = sys_wait4(int(child), user_ptr<int>(uintptr_t(&status)), 0,
				      user_ptr<void>());
	return waited == child ? status : -ECHILD;
}

struct exec_fixture {
	namei_fixture names;

	bool ready() const { return names.ready(); }

	// Writes a file of len bytes with the mode: 0 or an error.
	static int
	put(const char *name, const void *data, u32 len, u16 mode)
	{
		file *f = filp_open(name, O_WRONLY | O_CREAT | O_TRUNC, mode);
		if (IS_ERR(f))
			return int(PTR_ERR(f));
		s64 pos = 0;
		const ssize_t written = __kernel_write(f, static_cast<const char *>(data), len, &pos);
		// A kernel thread's last reference is released later; exec must see no writer.
		fput(f);
		fput_deferred_flush();
		return written == ssize_t(len) ? 0 : (written < 0 ? int(written) : -EIO);
	}

	static int
	probe_install(const char *name)
	{
		return put(name, user_program_exec_probe,
			   u32(user_program_exec_probe_end - user_program_exec_probe), 0755);
	}

	// Reads at most size - 1 bytes of the file and terminates them: the count or an error.
	static long
	read(const char *name, char *buffer, u32 size)
	{
		file *f = filp_open(name, O_RDONLY, 0);
		if (IS_ERR(f))
			return PTR_ERR(f);
		const long got = kernel_read(f, 0, buffer, size - 1);
		fput(f);
		buffer[got > 0 ? got : 0] = 0;
		return got;
	}
};

} // namespace kernel
