// Execution domains: the registered handler records for personalities, the personality
// system call and the default domain's handler for a foreign system-call gate. The list is
// headed by the most recently registered domain and ends at the default one; it changes only
// in process context on one processor, so it needs no lock of its own.
#include <kernel/errno.h>
#include <kernel/module/kmod.h>
#include <kernel/module/module_ref.h>
#include <kernel/sched/exit.h>
#include <kernel/sched/personality.h>
#include <kernel/sched/sched.h>
#include <kernel/sched/task_ident.h>
#include <kernel/signal/signal.h>
#include <kernel/signal/signal_pending.h>
#include <uapi/signal.h>
#include <asm/thread_info.h>

namespace kernel {

namespace {

// Finds the handler record that covers a task's personality and keeps it in the task's
// thread_info. A change runs from sys_personality through __set_personality to domain_for, which
// searches the list, requests a module on a miss and searches again. A successful search takes a
// reference on the owner module, which the task's next change of personality drops.
constexpr u32 identity_map[32] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10,
				  11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
				  22, 23, 24, 25, 26, 27, 28, 29, 30, 31};

void default_handler(int segment, exception_frame *frame);

exec_domain *domains = &default_exec_domain;

exec_domain *
domain_lookup(u32 personality)
{
	// Only the bits under PER_MASK choose the domain. A match whose module reference cannot be
	// taken is passed over, and the search goes on.
	const u32 low = personality & PER_MASK;
	for (exec_domain *d = domains; d; d = d->next)
		if (low >= d->pers_low && low <= d->pers_high && try_module_get(d->owner))
			return d;
	return nullptr;
}

exec_domain *
domain_for(u32 personality)
{
	exec_domain *d = domain_lookup(personality);
	if (!d) {
		(void)__request_module(true, "personality-%d", int(personality & PER_MASK));
		d = domain_lookup(personality);
	}
	return d ? d : &default_exec_domain;
}

thread_info *
current_info()
{
	task_struct *task = get_current();
	// The thread_info sits at the start of the kernel stack.
	return task ? static_cast<thread_info *>(task->kernel_stack) : nullptr;
}

void
default_handler(int segment, exception_frame *frame)
{
	task_struct *task = get_current();
	if (task->personality != PER_LINUX)
		(void)__set_personality(PER_LINUX);
	exec_domain *d = current_exec_domain();
	// Without this test the default domain's handler would call itself without end; SIGSEGV is
	// sent instead.
	if (d->handler != default_handler) {
		d->handler(segment, frame);
		return;
	}
	(void)send_sig(SIGSEGV, task, 1);
}

} // namespace

exec_domain default_exec_domain = {
	.name = "Vemlo",
	.handler = default_handler,
	.pers_low = 0,
	.pers_high = 0,
	.signal_map = identity_map,
	.signal_invmap = identity_map,
	.err_map = nullptr,
	.socktype_map = nullptr,
	.sockopt_map = nullptr,
	.af_map = nullptr,
	.owner = nullptr,
	.next = nullptr,
};

exec_domain *
current_exec_domain()
{
	thread_info *ti = current_info();
	if (!ti || !ti->exec_domain)
		return &default_exec_domain;
	return static_cast<exec_domain *>(ti->exec_domain);
}

int
register_exec_domain(exec_domain *domain)
{
	if (!domain)
		return -EINVAL;
	// The tail of the list also has a null next, so only the walk below detects that one.
	if (domain->next)
		return -EBUSY;
	for (exec_domain *d = domains; d; d = d->next)
		if (d == domain)
			return -EBUSY;
	domain->next = domains;
	domains = domain;
	return 0;
}

int
unregister_exec_domain(exec_domain *domain)
{
	for (exec_domain **link = &domains; *link; link = &(*link)->next) {
		if (*link == domain) {
			*link = domain->next;
			// A null next lets the domain be registered again.
			domain->next = nullptr;
			return 0;
		}
	}
	return -EINVAL;
}

int
__set_personality(u32 personality)
{
	exec_domain *domain = domain_for(personality);
	// Read before the new domain is stored, or module_put would drop the reference just taken.
	exec_domain *old = current_exec_domain();
	if (thread_info *ti = current_info())
		ti->exec_domain = domain;
	if (task_struct *task = get_current())
		task->personality = personality;
	module_put(old->owner);
	return 0;
}

long
sys_personality(u32 personality)
{
	task_struct *task = get_current();
	const u32 old = task ? task->personality : 0;
	// 0xffffffff only queries: nothing changes and the current value is returned.
	if (personality != 0xffffffff && personality != old)
		(void)__set_personality(personality);
	return long(old);
}

} // namespace kernel
