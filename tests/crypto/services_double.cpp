// Test doubles for the kernel services the crypto code calls: allocation, the log and
// warnings, a semaphore that reports misuse instead of sleeping, completions that cannot
// sleep (a wait on one that is not done fails the test), a notifier chain, module requests
// and references.
#include "services_double.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

#include <kernel/completion.h>
#include "crypto_errno.h"
#include <kernel/kmod.h>
#include <kernel/module_ref.h>
#include <kernel/notifier.h>
#include <kernel/panic.h>
#include <kernel/printk.h>
#include <kernel/rwsem.h>
#include <kernel/bug.h>
#include <kernel/capability.h>
#include <kernel/cred.h>
#include <kernel/preempt.h>
#include <kernel/rcupdate.h>
#include <kernel/task_state.h>
#include <kernel/slab.h>
#include <lib/vsprintf.h>

namespace crypto_double {

// Replaces kernel services with ordinary process memory and global records that tests read
// afterwards. Allocations, locks and module references move counters, so a leak or an unbalanced
// call shows up as a wrong number. The doubles assume a single thread: locks never block, waits
// return at once and notifiers run inside the caller. reset clears the logs, the fault count and
// the failure switch, while the counts of live objects and held locks carry on across it.
std::vector<std::string> log;
std::vector<std::string> warnings;
// Negative means no failure. A value n lets n allocations succeed and fails the next: 2 goes to 1,
// then 0, and the third call returns null and leaves -1, so later ones succeed again.
int fail_alloc_after = -1;
int live_allocations;
std::vector<std::string> module_requests;
int module_refs;
int lock_faults;
// Shared with writer by all semaphores, so reading under one while another is held for writing
// also counts as a fault.
int readers;
bool writer;

void
reset()
{
	log.clear();
	warnings.clear();
	fail_alloc_after = -1;
	module_requests.clear();
	lock_faults = 0;
}

static std::string
format(const char *fmt, va_list args)
{
	// Output beyond 511 characters is cut off.
	char buf[512];
	kernel::vsnprintf(buf, sizeof(buf), fmt, args);
	return buf;
}

} // namespace crypto_double

namespace kernel {

int kptr_restrict;
volatile unsigned long jiffies;

// What the formatter asks of tasks and modules: no task runs, no module is loaded.
task_struct *get_current() { return nullptr; }
const cred *current_cred() { static cred none; return &none; }
bool task_has_capability_noaudit(task_struct *, int) { return false; }
u32 preempt_count() { return 0; }
void rcu_read_lock() {}
void rcu_read_unlock() {}
module *__module_address(unsigned long) { return nullptr; }

int
printk(const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	crypto_double::log.push_back(crypto_double::format(fmt, args));
	va_end(args);
	return 0;
}

void
warn_slowpath_null(const char *file, int line)
{
	crypto_double::warnings.push_back(std::string(file) + ":" + std::to_string(line));
}

void
warn_slowpath_fmt(const char *file, int line, const char *, ...)
{
	// The message is dropped, so both kinds of warning are recorded as file and line only.
	warn_slowpath_null(file, line);
}

[[noreturn]] void
panic(const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	std::string text = crypto_double::format(fmt, args);
	va_end(args);
	std::fprintf(stderr, "Kernel panic - not syncing: %s", text.c_str());
	std::abort();
}

void *
__kmalloc(size_t size, gfp_t)
{
	if (crypto_double::fail_alloc_after >= 0 && crypto_double::fail_alloc_after-- == 0)
		return nullptr;
	crypto_double::live_allocations++;
	// Garbage, so that nobody relies on memory the allocator never promised to clear.
	void *p = std::malloc(size);
	std::memset(p, 0xa5, size);
	return p;
}

void *
__kmalloc_track_caller(size_t size, gfp_t flags, unsigned long)
{
	return __kmalloc(size, flags);
}

void
kfree(const void *p)
{
	// Null is not counted, because a failed allocation never raised the count.
	if (p)
		crypto_double::live_allocations--;
	std::free(const_cast<void *>(p));
}

char *
kstrndup(const char *s, size_t max, gfp_t flags)
{
	// Reads at most max bytes, so s need not be terminated: "abcdef" with max 3 allocates 4 bytes
	// and holds "abc".
	size_t len = strnlen(s, max);
	auto *p = static_cast<char *>(__kmalloc(len + 1, flags));
	if (p) {
		std::memcpy(p, s, len);
		p[len] = '\0';
	}
	return p;
}

void
down_read(rw_semaphore *sem)
{
	if (crypto_double::writer)
		crypto_double::lock_faults++;
	crypto_double::readers++;
	sem->count++;
}

void
up_read(rw_semaphore *sem)
{
	crypto_double::readers--;
	sem->count--;
}

void
down_write(rw_semaphore *sem)
{
	// A misuse is counted and the lock taken anyway, so the test runs on and reports it at the
	// end.
	if (crypto_double::writer || crypto_double::readers)
		crypto_double::lock_faults++;
	crypto_double::writer = true;
	// -1 stands for a writer, a positive count for that many readers and 0 for a free lock.
	sem->count = -1;
}

void
up_write(rw_semaphore *sem)
{
	crypto_double::writer = false;
	sem->count = 0;
}

void
complete_all(completion *x)
{
	// A large count rather than 1, as it releases all waiters; the waits below do not use it up.
	x->done = ~0u / 2;
}

// No other task exists to complete it: a wait on a completion that is not done would
// sleep for ever.
long
wait_for_completion_killable_timeout(completion *x, unsigned long timeout)
{
	// ADD_FAILURE does not stop the test, so the function still returns 0, as after a timeout.
	if (!x->done)
		ADD_FAILURE() << "wait on a completion nobody can complete";
	return x->done ? static_cast<long>(timeout) : 0;
}

int
wait_for_completion_killable(completion *x)
{
	if (!x->done)
		ADD_FAILURE() << "wait on a completion nobody can complete";
	return x->done ? 0 : -kEINTR;
}

int
blocking_notifier_chain_register(blocking_notifier_head *head, notifier_block *nb)
{
	// p points at the link rather than the node, so inserting at the head needs no special case.
	// The order is by falling priority, and >= puts a new block behind existing ones of equal
	// priority.
	notifier_block **p = &head->head;
	while (*p && (*p)->priority >= nb->priority)
		p = &(*p)->next;
	nb->next = *p;
	*p = nb;
	return 0;
}

int
blocking_notifier_chain_unregister(blocking_notifier_head *head, notifier_block *nb)
{
	for (notifier_block **p = &head->head; *p; p = &(*p)->next)
		if (*p == nb) {
			*p = nb->next;
			return 0;
		}
	return -kENOENT;
}

int
blocking_notifier_call_chain(blocking_notifier_head *head, unsigned long action, void *data)
{
	int result = NOTIFY_DONE;
	for (notifier_block *nb = head->head; nb; nb = nb->next) {
		result = nb->notifier_call(nb, action, data);
		// A callback with the stop bit in its answer keeps later ones from running. The caller
		// gets the last answer given, or NOTIFY_DONE for an empty chain.
		if (result & NOTIFY_STOP_MASK)
			break;
	}
	return result;
}

int
__request_module(bool, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	crypto_double::module_requests.push_back(crypto_double::format(fmt, args));
	va_end(args);
	// Reports success although nothing was loaded; the request is only recorded.
	return 0;
}

bool
try_module_get(module *mod)
{
	// Null stands for built-in code: it succeeds and is not counted. Only the name "going" makes a
	// module refuse.
	if (mod && std::strcmp(mod->name, "going") == 0)
		return false;
	if (mod)
		crypto_double::module_refs++;
	return true;
}

void
module_put(module *mod)
{
	if (mod)
		crypto_double::module_refs--;
}

} // namespace kernel
