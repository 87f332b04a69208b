// The IPC namespace (only the initial one exists), its start-up, the automatic sizing of
// the message-queue limit, and the /proc/sys/kernel tunables over its limits.
#include <kernel/cred/cred.h>
#include <kernel/errno.h>
#include <kernel/init/initcall.h>
#include <kernel/mm/mm_init.h>
#include <kernel/notifier.h>
#include <kernel/sysctl/sysctl.h>
#include <kernel/sysctl/sysctl_registry.h>
#include <lib/compiler.h>

#include "ipc_internal.h"

namespace kernel {

// Holds the limits and counters that the IPC calls work with, fills them at boot and lets user
// space tune them through sysctl handlers. The table entries point into this object, and each
// handler shifts its entry to the caller's namespace before the generic proc function reads or
// writes it. The queue limit has two sources: sysv_msg_recompute_limit derives it from memory, and
// a value written by hand replaces it and switches the automatic sizing off. At boot the limits
// are set before the notifier and the tables are registered, so a handler does not meet the zeros
// given here.
sysv_ipc_namespace init_ipc_ns = {
	.count = {1},
	.ids = {},
	.sem_ctls = {},
	.used_sems = 0,
	.msg_ctlmax = 0,
	.msg_ctlmnb = 0,
	.msg_ctlmni = 0,
	.msg_bytes = {0},
	.msg_hdrs = {0},
	.auto_msgmni = 0,
	.shm_ctlmax = 0,
	.shm_ctlall = 0,
	.shm_tot = 0,
	.shm_ctlmni = 0,
	.shm_rmid_forced = 0,
	.memory_entry = {},
	.user_ns = &init_user_ns,
};

namespace {

constexpr int MEMORY_CHANGED = 1;
constexpr int NAMESPACE_CREATED = 2;
constexpr int NAMESPACE_REMOVED = 3;
// Divisor for the memory share and the identifier range in sysv_msg_recompute_limit.
constexpr int IPC_NAMESPACES = 1;

// Memory events that may change the message-queue limit; nothing sends any yet.
blocking_notifier_head sysv_ipc_memory_chain = BLOCKING_NOTIFIER_INIT(sysv_ipc_memory_chain);
// Tells whether memory_entry is on the chain. It is one flag for the whole kernel, and it keeps
// the entry from being added or removed twice.
bool memory_entry_registered;

int
memory_event(notifier_block *nb, unsigned long action, void *)
{
	if (action != MEMORY_CHANGED && action != NAMESPACE_CREATED && action != NAMESPACE_REMOVED)
		return NOTIFY_DONE;
	// The notifier block is embedded in the namespace, so container_of leads from the block back
	// to the namespace to resize.
	sysv_msg_recompute_limit(container_of(nb, sysv_ipc_namespace, memory_entry));
	return NOTIFY_OK;
}

// Does not compute the limit itself; callers do that beforehand. A second call changes nothing.
void
auto_msgmni_on(sysv_ipc_namespace *ns)
{
	if (memory_entry_registered)
		return;
	ns->memory_entry.notifier_call = memory_event;
	ns->memory_entry.priority = 0;
	if (blocking_notifier_chain_register(&sysv_ipc_memory_chain, &ns->memory_entry) == 0) {
		memory_entry_registered = true;
		ns->auto_msgmni = 1;
	}
}

// May be called when sizing is already off, as happens when msgmni is written twice: the chain is
// then left alone.
void
auto_msgmni_off(sysv_ipc_namespace *ns)
{
	if (memory_entry_registered)
		(void)blocking_notifier_chain_unregister(&sysv_ipc_memory_chain, &ns->memory_entry);
	memory_entry_registered = false;
	ns->auto_msgmni = 0;
}

// Handlers: each works on its entry's field of the caller's namespace.
sysctl_table
entry_for_caller(const sysctl_table *table)
{
	sysctl_table copy = *table;
	// Keeps the field's offset and swaps the base: an entry aimed at init_ipc_ns.msg_ctlmax comes
	// back aimed at the caller's msg_ctlmax. Each table entry that uses these handlers must
	// therefore point inside init_ipc_ns. The work is done on a copy because the table is constant
	// and shared.
	const uintptr_t offset = uintptr_t(table->data) - uintptr_t(&init_ipc_ns);
	copy.data = reinterpret_cast<char *>(current_ipc_ns()) + offset;
	return copy;
}

int
ipc_ulong_handler(const sysctl_table *table, int write, user_ptr<void> buffer, size_t *lenp,
		  s64 *ppos)
{
	const sysctl_table copy = entry_for_caller(table);
	return proc_doulongvec_minmax(&copy, write, buffer, lenp, ppos);
}

int
ipc_int_handler(const sysctl_table *table, int write, user_ptr<void> buffer, size_t *lenp,
		s64 *ppos)
{
	const sysctl_table copy = entry_for_caller(table);
	return proc_dointvec(&copy, write, buffer, lenp, ppos);
}

int
ipc_int_minmax_handler(const sysctl_table *table, int write, user_ptr<void> buffer,
		       size_t *lenp, s64 *ppos)
{
	const sysctl_table copy = entry_for_caller(table);
	return proc_dointvec_minmax(&copy, write, buffer, lenp, ppos);
}

int
rmid_forced_handler(const sysctl_table *table, int write, user_ptr<void> buffer,
		    size_t *lenp, s64 *ppos)
{
	const sysctl_table copy = entry_for_caller(table);
	const int err = proc_dointvec_minmax(&copy, write, buffer, lenp, ppos);
	sysv_ipc_namespace *ns = current_ipc_ns();
	// Runs after the new value is stored, and on each successful write that leaves the option on,
	// even if it was on before.
	if (!err && write && ns->shm_rmid_forced)
		sysv_shm_destroy_orphans(ns);
	return err;
}

int
msgmni_handler(const sysctl_table *table, int write, user_ptr<void> buffer, size_t *lenp,
	       s64 *ppos)
{
	// Saved first because the proc function receives lenp and may change it. Only a write consumed
	// in full counts as a value set by hand.
	const size_t given = *lenp;
	const sysctl_table copy = entry_for_caller(table);
	const int err = proc_dointvec_minmax(&copy, write, buffer, lenp, ppos);
	// A value written by hand is kept: memory events no longer change it.
	if (!err && write && *lenp == given)
		auto_msgmni_off(current_ipc_ns());
	return err;
}

int
auto_msgmni_handler(const sysctl_table *table, int write, user_ptr<void> buffer,
		    size_t *lenp, s64 *ppos)
{
	sysv_ipc_namespace *ns = current_ipc_ns();
	// The proc function stores straight into this field, so the old value must be read first to
	// tell a change from a rewrite of the same setting.
	const int before = ns->auto_msgmni;
	const sysctl_table copy = entry_for_caller(table);
	const int err = proc_dointvec_minmax(&copy, write, buffer, lenp, ppos);
	if (err || !write || ns->auto_msgmni == before)
		return err;
	if (ns->auto_msgmni) {
		// Brings the limit up to date at once, replacing a value written by hand, without waiting
		// for a memory event.
		sysv_msg_recompute_limit(ns);
		auto_msgmni_on(ns);
	} else {
		auto_msgmni_off(ns);
	}
	return 0;
}

// The table takes its bounds by address, so these need static storage.
const int zero = 0;
const int one = 1;
const int int_max = 0x7fffffff;

constexpr sysctl_table
ipc_leaf(const char *name, void *data, int maxlen, proc_handler handler,
	 const int *low = nullptr, const int *high = nullptr)
{
	return {name, data, maxlen, 0644, nullptr, handler, nullptr, low, high};
}

// Each maxlen must match the field's type, since the proc function works out from it how many
// values to handle; sem covers four ints at once. The empty entry marks the end.
constinit const sysctl_table ipc_kern_table[] = {
	ipc_leaf("shmmax", &init_ipc_ns.shm_ctlmax, sizeof(unsigned long), ipc_ulong_handler),
	ipc_leaf("shmall", &init_ipc_ns.shm_ctlall, sizeof(unsigned long), ipc_ulong_handler),
	ipc_leaf("shmmni", &init_ipc_ns.shm_ctlmni, sizeof(int), ipc_int_handler),
	ipc_leaf("shm_rmid_forced", &init_ipc_ns.shm_rmid_forced, sizeof(int), rmid_forced_handler,
		 &zero, &one),
	ipc_leaf("msgmax", &init_ipc_ns.msg_ctlmax, sizeof(int), ipc_int_minmax_handler, &zero,
		 &int_max),
	ipc_leaf("msgmni", &init_ipc_ns.msg_ctlmni, sizeof(int), msgmni_handler, &zero, &int_max),
	ipc_leaf("msgmnb", &init_ipc_ns.msg_ctlmnb, sizeof(int), ipc_int_minmax_handler, &zero,
		 &int_max),
	ipc_leaf("sem", &init_ipc_ns.sem_ctls, 4 * sizeof(int), ipc_int_handler),
	ipc_leaf("auto_msgmni", &init_ipc_ns.auto_msgmni, sizeof(int), auto_msgmni_handler, &zero,
		 &one),
	{},
};

constinit const sysctl_table ipc_root_table[] = {
	{"kernel", nullptr, 0, 0555, ipc_kern_table, nullptr, nullptr, nullptr, nullptr},
	{},
};

// Segments can be made before the device level.
__init int
sysv_ipc_early_setup()
{
	sysv_shm_init_ns(&init_ipc_ns);
	return 0;
}
pure_initcall(sysv_ipc_early_setup);

// The message limit must be computed before it is printed. A failure to register the tables is
// ignored: IPC then works with the computed limits but without these tunables.
__init int
sysv_ipc_boot_setup()
{
	sysv_ipc_namespace *ns = &init_ipc_ns;
	sysv_sem_init_ns(ns);
	sysv_msg_init_ns(ns);
	printk(KERN_INFO "msgmni has been set to %d\n", int(ns->msg_ctlmni));
	auto_msgmni_on(ns);
	(void)register_sysctl_table(ipc_root_table);
	return 0;
}
device_initcall(sysv_ipc_boot_setup);

} // namespace

void
sysv_msg_recompute_limit(sysv_ipc_namespace *ns)
{
	sysinfo_record info;
	si_meminfo(&info);
	// One queue for each 16384 bytes in a thirty-second of low memory; high memory is left out
	// because kmalloc cannot use it. With 262144 low pages of 4096 bytes: 262144 / 32 = 8192
	// pages, or 33554432 bytes, which gives 2048 queues. The widening to u64 comes before the
	// multiplication, so the byte count cannot overflow a 32-bit long.
	const u64 allowed = u64((info.totalram - info.totalhigh) / 32) * info.mem_unit / 16384 /
			    IPC_NAMESPACES;
	// The result is kept from 16 up to the number of indexes a registry has, as more queues could
	// not get an identifier.
	if (allowed < 16)
		ns->msg_ctlmni = 16;
	else if (allowed > u64(SYSV_IPC_ID_RANGE / IPC_NAMESPACES))
		ns->msg_ctlmni = SYSV_IPC_ID_RANGE / IPC_NAMESPACES;
	else
		ns->msg_ctlmni = u32(allowed);
}

} // namespace kernel
