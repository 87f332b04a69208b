// User-mode helpers and module requests with a stand-in for program execution (files come
// later): the module loader's exact argument and environment vectors, the wait status of an
// exited program, exec failures, the "modprobe" path, the name and runaway limits, the
// disable depth, the description's single release, and the helper capability limits.
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <kernel/module/kmod.h>
#include <kernel/module/umh.h>
#include <kernel/sched/completion.h>
#include <kernel/sched/exit.h>
#include <kernel/sched/fork.h>
#include <kernel/time/timer.h>
#include <lib/string.h>

namespace kernel {

namespace {

// What the stand-in saw of the last program, and how it behaves.
struct exec_record {
	unsigned calls;
	char path[64];
	char argv[6][64];
	unsigned argc;
	char envp[4][64];
	unsigned envc;
};
exec_record seen;
int exec_error;			// non-zero: the exec fails with it
int exit_code = -1;		// else the program exits with it (-1: exec "succeeds" by failing)
completion exec_done;

void
copy_vector(char (*to)[64], unsigned room, unsigned *count, const char *const *from)
{
	*count = 0;
	for (; from && from[*count] && *count < room; (*count)++)
		strlcpy(to[*count], from[*count], 64);
}

int
exec_stand_in(const char *path, const char *const *argv, const char *const *envp)
{
	seen.calls++;
	strlcpy(seen.path, path, sizeof(seen.path));
	copy_vector(seen.argv, 6, &seen.argc, argv);
	copy_vector(seen.envp, 4, &seen.envc, envp);
	complete(&exec_done);
	if (exit_code >= 0)
		do_exit(wait_status_exited(exit_code));
	return exec_error;
}

// Helpers run against the stand-in, enabled, while one of these lives.
class helpers_on_stand_in {
public:
	helpers_on_stand_in()
	{
		khelper_workqueue_init();
		usermodehelper_set_depth(UMH_ENABLED);
		umh_exec_hook = exec_stand_in;
		memset(&seen, 0, sizeof(seen));
		exec_error = -ENOENT;
		exit_code = -1;
		init_completion(&exec_done);
	}
	~helpers_on_stand_in() { umh_exec_hook = nullptr; }
};

unsigned cleanups;

void
count_cleanup(usermodehelper_info *)
{
	cleanups++;
}

int
refuse_init(usermodehelper_info *, cred *)
{
	return -EPERM;
}

char *no_args[] = {const_cast<char *>("/bin/none"), nullptr};

user_ptr<void>
user_buffer(const void *p)
{
	return user_ptr<void>(reinterpret_cast<uintptr_t>(p));
}

int
write_entry(const sysctl_table *table, const char *text)
{
	size_t len = strlen(text);
	s64 pos = 0;
	return table->handler(table, 1, user_buffer(text), &len, &pos);
}

const sysctl_table *
kernel_entry(const char *name)
{
	for (const sysctl_table *t = sysctl_base_table[0].child; t->procname; t++)
		if (!strcmp(t->procname, name))
			return t;
	return nullptr;
}

} // namespace

KTEST(kmod, a_module_request_runs_the_loader_and_returns_its_wait_status)
{
	helpers_on_stand_in stand_in;
	exit_code = 1;
	KTEST_EXPECT_EQ(__request_module(true, "net-pf-%d", 10), 256);
	KTEST_EXPECT_EQ(seen.calls, 1u);
	KTEST_EXPECT_STREQ(seen.path, "/sbin/modprobe");
	static const char *const argv[] = {"/sbin/modprobe", "-q", "--", "net-pf-10"};
	KTEST_EXPECT_EQ(seen.argc, 4u);
	for (unsigned i = 0; i < 4; i++)
		KTEST_EXPECT_STREQ(seen.argv[i], argv[i]);
	static const char *const envp[] = {"HOME=/", "TERM=vemlo",
					   "PATH=/sbin:/usr/sbin:/bin:/usr/bin"};
	KTEST_EXPECT_EQ(seen.envc, 3u);
	for (unsigned i = 0; i < 3; i++)
		KTEST_EXPECT_STREQ(seen.envp[i], envp[i]);

	// Without waiting for the exit the exec's own result comes back.
	exit_code = -1;
	exec_error = -ENOEXEC;
	KTEST_EXPECT_EQ(__request_module(false, "crypto-%s", "aes"), -ENOEXEC);
	KTEST_EXPECT_STREQ(seen.argv[3], "crypto-aes");
	// Waiting for the exit of a program that could not be executed gives the exec error.
	KTEST_EXPECT_EQ(__request_module(true, "fs-%s", "jffs2"), -ENOEXEC);
	KTEST_EXPECT_EQ(seen.calls, 3u);
}

KTEST(kmod, the_modprobe_path_and_the_name_and_runaway_limits_hold)
{
	helpers_on_stand_in stand_in;
	const sysctl_table *modprobe = kernel_entry("modprobe");
	KTEST_EXPECT_EQ(write_entry(modprobe, "/bin/loader\n"), 0);
	exit_code = 0;
	KTEST_EXPECT_EQ(__request_module(true, "ext%d", 4), 0);
	KTEST_EXPECT_STREQ(seen.path, "/bin/loader");
	KTEST_EXPECT_STREQ(seen.argv[0], "/bin/loader");
	// An empty path turns requests off: 0 at once, nothing started.
	KTEST_EXPECT_EQ(write_entry(modprobe, "\n"), 0);
	KTEST_EXPECT_EQ(__request_module(true, "ext%d", 4), 0);
	KTEST_EXPECT_EQ(seen.calls, 1u);
	KTEST_EXPECT_EQ(write_entry(modprobe, "/sbin/modprobe"), 0);

	char name[61];
	memset(name, 'm', 60);
	name[60] = '\0';
	KTEST_EXPECT_EQ(__request_module(true, "%s", name), -ENAMETOOLONG);
	name[59] = '\0';
	KTEST_EXPECT_EQ(__request_module(true, "%s", name), 0);
	KTEST_EXPECT_EQ(seen.calls, 2u);

	// With no thread to spare, every request is a runaway; five of them are reported.
	const u32 saved_limit = thread_limit;
	thread_limit = 1;
	bool reported[6];
	for (unsigned i = 0; i < 6; i++) {
		const u32 mark = ktest_log_mark();
		KTEST_EXPECT_EQ(__request_module(true, "loop%u", i), -ENOMEM);
		reported[i] = ktest_logged_since(mark, "request_module: runaway loop modprobe loop");
	}
	thread_limit = saved_limit;
	for (unsigned i = 0; i < 5; i++)
		KTEST_EXPECT(reported[i]);
	KTEST_EXPECT(!reported[5]);
	KTEST_EXPECT_EQ(seen.calls, 2u);
}

KTEST(kmod, helpers_consume_their_description_once_in_every_mode)
{
	helpers_on_stand_in stand_in;
	cleanups = 0;
	// An init callback's refusal is the result; the program is not started.
	usermodehelper_info *info = call_usermodehelper_setup(no_args[0], no_args, nullptr,
		GFP_KERNEL, refuse_init, count_cleanup, nullptr);
	KTEST_EXPECT_EQ(call_usermodehelper_exec(info, UMH_WAIT_EXEC), -EPERM);
	KTEST_EXPECT_EQ(seen.calls, 0u);
	KTEST_EXPECT_EQ(cleanups, 1u);

	// No wait: 0 even though the program does not exist; the helper side frees it.
	info = call_usermodehelper_setup(no_args[0], no_args, nullptr, GFP_KERNEL, nullptr,
					 count_cleanup, nullptr);
	KTEST_EXPECT_EQ(call_usermodehelper_exec(info, UMH_NO_WAIT), 0);
	wait_for_completion(&exec_done);
	KTEST_EXPECT_EQ(usermodehelper_block(UMH_DISABLED), 0);
	// Disabled: -EBUSY, and the description is still released.
	info = call_usermodehelper_setup(no_args[0], no_args, nullptr, GFP_KERNEL, nullptr,
					 count_cleanup, nullptr);
	KTEST_EXPECT_EQ(call_usermodehelper_exec(info, UMH_WAIT_PROC), -EBUSY);
	usermodehelper_set_depth(UMH_ENABLED);
	// No path: -EINVAL.
	info = call_usermodehelper_setup(nullptr, no_args, nullptr, GFP_KERNEL, nullptr,
					 count_cleanup, nullptr);
	KTEST_EXPECT_EQ(call_usermodehelper_exec(info, UMH_WAIT_EXEC), -EINVAL);
	KTEST_EXPECT_EQ(seen.calls, 1u);
	// The helper of the no-wait call may free its description only after handing back.
	for (unsigned spins = 0; cleanups < 4 && spins < 1000; spins++)
		schedule_timeout(1);
	KTEST_EXPECT_EQ(cleanups, 4u);
}

KTEST(kmod, the_disable_depth_gates_readers)
{
	usermodehelper_set_depth(UMH_DISABLED);
	KTEST_EXPECT_EQ(usermodehelper_read_trylock(), -EAGAIN);
	KTEST_EXPECT_EQ(usermodehelper_read_lock_wait(-1), -EINVAL);
	KTEST_EXPECT_EQ(usermodehelper_read_lock_wait(2), 0);
	KTEST_EXPECT_EQ(usermodehelper_block(UMH_ENABLED), -EINVAL);
	usermodehelper_set_depth(UMH_ENABLED);
	KTEST_EXPECT_EQ(usermodehelper_read_trylock(), 0);
	usermodehelper_read_unlock();
	KTEST_EXPECT_EQ(usermodehelper_read_lock_wait(10), 10);
	usermodehelper_read_unlock();
}

KTEST(kmod, helper_capability_limits_can_only_shrink)
{
	const sysctl_table *bset = nullptr;
	for (const sysctl_table *t = kernel_entry("usermodehelper")->child; t->procname; t++)
		if (!strcmp(t->procname, "bset"))
			bset = t;
	KTEST_ASSERT(bset != nullptr);
	const u32 saved[2] = {usermodehelper_bset[0], usermodehelper_bset[1]};
	KTEST_EXPECT_EQ(saved[0], 0xffffffffu);
	KTEST_EXPECT_EQ(saved[1], 0x3fu);
	usermodehelper_bset[0] = 0x0f;
	usermodehelper_bset[1] = 0;
	KTEST_EXPECT_EQ(write_entry(bset, "4294967295 63\n"), 0);
	KTEST_EXPECT_EQ(usermodehelper_bset[0], 0x0fu);
	KTEST_EXPECT_EQ(usermodehelper_bset[1], 0u);
	KTEST_EXPECT_EQ(write_entry(bset, "3 0"), 0);
	KTEST_EXPECT_EQ(usermodehelper_bset[0], 3u);
	char out[32];
	size_t len = sizeof(out) - 1;
	s64 pos = 0;
	KTEST_EXPECT_EQ(bset->handler(bset, 0, user_buffer(out), &len, &pos), 0);
	out[len] = '\0';
	KTEST_EXPECT_STREQ(out, "3\t0\n");
	usermodehelper_bset[0] = saved[0];
	usermodehelper_bset[1] = saved[1];
}

} // namespace kernel
