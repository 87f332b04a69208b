// User-mode helpers: programs the kernel starts on its own behalf (the module loader, the
// device-event agent, the power-off command). The caller describes the program and submits
// it to the ordered "khelper" queue, whose worker forks a child with kernel credentials (cut
// down to the helper capability limits) and default signal handlers that executes it. The
// caller returns at once, after the exec, or after the program has exited.
#pragma once

#include <kernel/mm/gfp.h>
#include <kernel/sysctl/sysctl.h>
#include <kernel/types.h>
#include <kernel/workqueue/work_queue.h>

namespace kernel {

struct completion;
struct cred;

// Wait modes of call_usermodehelper_exec.
constexpr int UMH_NO_WAIT = 0;		// return at once; the result is 0
constexpr int UMH_WAIT_EXEC = 1;	// until the program is executed: the exec's result
constexpr int UMH_WAIT_PROC = 2;	// until it exits: its wait status
constexpr int UMH_KILLABLE = 4;		// a fatal signal ends the wait (-ERESTARTSYS)

// The disable depth: enabled, freezing, disabled.
constexpr int UMH_ENABLED = 0;
constexpr int UMH_FREEZING = 1;
constexpr int UMH_DISABLED = 2;

struct usermodehelper_info {
	work_struct work;
	completion *complete;		// the waiter's, or null when nobody waits
	const char *path;
	char **argv;
	char **envp;
	int wait;
	int retval;
	// Run in the child before the exec with the credentials it will get; 0 or an error.
	int (*init)(usermodehelper_info *info, cred *new_cred);
	// Run when the description is freed (may free path, argv, envp).
	void (*cleanup)(usermodehelper_info *info);
	void *data;
};

// A description, or null when it cannot be allocated with gfp.
[[nodiscard]] usermodehelper_info *call_usermodehelper_setup(const char *path, char **argv,
	char **envp, gfp_t gfp, int (*init)(usermodehelper_info *info, cred *new_cred),
	void (*cleanup)(usermodehelper_info *info), void *data);
// Runs the described program: 0, the program's result (see the wait modes) or a negative
// error. Always consumes info. Sleeps unless wait is UMH_NO_WAIT.
[[nodiscard]] int call_usermodehelper_exec(usermodehelper_info *info, int wait);
// setup and exec in one; -ENOMEM when the description cannot be had.
[[nodiscard]] int call_usermodehelper(const char *path, char **argv, char **envp, int wait);

// Holding off helpers: 0 with the read side of the depth semaphore held, or -EAGAIN when
// helpers are disabled. Sleeps while they are freezing.
[[nodiscard]] int usermodehelper_read_trylock();
// The same waiting up to timeout jiffies: the time left with the semaphore held, 0 when the
// time ran out (not held), -EINVAL for a negative timeout.
[[nodiscard]] long usermodehelper_read_lock_wait(long timeout);
void usermodehelper_read_unlock();
// Sets the disable depth (0 enables helpers) and wakes tasks waiting for helpers.
void usermodehelper_set_depth(int depth);
// Sets depth and waits up to 5 s for running helpers to finish: 0, -EINVAL for depth 0, or
// -EAGAIN (helpers enabled again) when they did not.
[[nodiscard]] int usermodehelper_block(int depth);

// Creates the "khelper" queue at start-up (once; later calls do nothing); stops the system
// when it cannot. 0.
int khelper_workqueue_init();

// The capability limits every helper's credentials are cut down to (64-bit sets, low word
// first), and their handler for "kernel/usermodehelper/{bset,inheritable}".
extern u32 usermodehelper_bset[2];
extern u32 usermodehelper_inheritable[2];
[[nodiscard]] int usermodehelper_caps_sysctl_handler(const sysctl_table *table, int write,
	user_ptr<void> buffer, size_t *lenp, s64 *ppos);

// When set, helper children run this in place of executing the program: 0 for a program
// that was executed, or a negative error. Tests stand in for programs with it.
extern int (*umh_exec_hook)(const char *path, const char *const *argv, const char *const *envp);

} // namespace kernel
