// The credential life cycle: prepare a private copy, change it, commit it (or abort it).
// Committed records are immutable and shared; readers take no lock, so the last reference
// frees a record only after an RCU grace period. A task holds two references when its
// objective and subjective credentials are one record.
#include <kernel/cred/capability.h>
#include <kernel/cred/cred.h>
#include <kernel/errno.h>
#include <kernel/fs/binfmts.h>
#include <kernel/fs/inode.h>
#include <kernel/irq/irqflags.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/mm/slab/kmem_cache.h>
#include <kernel/mm/mm.h>
#include <kernel/printk/panic.h>
#include <kernel/printk/printk.h>
#include <kernel/sched/sched.h>
#include <lib/string.h>
#include <uapi/sched.h>

namespace kernel {

namespace {

// Hands out credential records from a slab cache and moves references to them between tasks. The
// prepare functions end in cred_copy(), which gives the caller one reference, and commit_creds()
// or abort_creds() consumes it. override_creds() swaps only the subjective pointer, and
// revert_creds() must undo that before the next commit. When the last reference goes, __put_cred()
// queues put_cred_rcu(), which releases the group list, the account and the memory.
kmem_cache *cred_jar;

constexpr cred
boot_cred_value()
{
	cred c{};
	c.ref_count.counter = 4;
	c.real_uid = 0;
	c.real_gid = 0;
	c.eff_uid = 0;
	c.eff_gid = 0;
	c.caps_permitted = {{0xffffffff, CAP_HIGH_WORD_MASK}};
	c.caps_effective = {{0xffffffff, CAP_HIGH_WORD_MASK}};
	c.caps_bounding = {{0xffffffff, CAP_HIGH_WORD_MASK}};
	c.account = &root_account;
	c.user_namespace = &init_user_ns;
	c.groups = &boot_groups;
	return c;
}

bool
cap_subset(const kernel_cap_t &a, const kernel_cap_t &b)
{
	// A bit set in a but clear in b survives the mask: a = 3 and b = 1 leave 2, so a is not a
	// subset.
	return !(a.cap[0] & ~b.cap[0]) && !(a.cap[1] & ~b.cap[1]);
}

cred *
cred_alloc()
{
	// Creating the cache on first use lets a record be copied before anyone has called
	// cred_cache_init(), which does nothing the second time.
	if (!cred_jar)
		cred_cache_init();
	return static_cast<cred *>(kmem_cache_alloc(cred_jar, GFP_KERNEL));
}

// A copy of base with count 1 and its own references on the account and group list.
cred *
cred_copy(const cred *base)
{
	cred *c = cred_alloc();
	if (!c)
		return nullptr;
	// The byte copy also brings over base's count and RCU head, so both are reset below. The group
	// list and account pointers are now shared, and without extra references freeing one record
	// would pull them from under the other.
	memcpy(c, base, sizeof(*c));
	atomic_set(&c->ref_count, 1);
	get_group_list(c->groups);
	get_uid_account(c->account);
	c->rcu = {};
	return c;
}

void
put_cred_rcu(rcu_head *head)
{
	cred *c = container_of(head, cred, rcu);
	if (atomic_read(&c->ref_count) != 0)
		panic("CRED: put_cred_rcu() sees %p with usage %d\n", static_cast<void *>(c),
		      atomic_read(&c->ref_count));
	put_group_list(c->groups);
	put_uid_account(c->account);
	kmem_cache_free(cred_jar, c);
}

void
dumpable_for_setid(mm_struct *mm)
{
	mm_dumpable_set(mm, suid_dumpable);
}

} // namespace

cred boot_cred = boot_cred_value();

const cred *
current_cred()
{
	task_struct *task = get_current();
	// Falls back to the boot record when there is no task yet or it has no credentials, so callers
	// never get null.
	return task && task->subjective_cred ? task->subjective_cred : &boot_cred;
}

void
cred_cache_init()
{
	if (cred_jar)
		return;
	cred_jar = kmem_cache_create("cred_jar", sizeof(cred), 0,
				     CACHE_FLAG_LINE_ALIGN | CACHE_FLAG_PANIC, nullptr);
}

void
__put_cred(cred *c)
{
	// The caller has already dropped the count to zero; any other value means the references are
	// out of balance.
	if (atomic_read(&c->ref_count) != 0)
		panic("CRED: __put_cred() of %p with usage %d", static_cast<void *>(c),
		      atomic_read(&c->ref_count));
	task_struct *task = get_current();
	// A task must clear or replace its pointers before the last put, as creds_exit() and
	// commit_creds() do.
	if (task && (task->objective_cred == c || task->subjective_cred == c))
		panic("CRED: __put_cred() of %p still in use by the current task",
		      static_cast<void *>(c));
	if (c == &boot_cred)
		panic("CRED: the boot credentials lost their last reference");
	call_rcu(&c->rcu, put_cred_rcu);
}

cred *
prepare_creds()
{
	return cred_copy(current_cred());
}

cred *
prepare_creds_for_exec()
{
	return prepare_creds();
}

cred *
prepare_kernel_cred(task_struct *daemon)
{
	if (!daemon)
		return cred_copy(&boot_cred);
	// The reference keeps the daemon's record alive while it is copied, even if the daemon commits
	// a new one meanwhile.
	const cred *base = task_cred_get(daemon);
	cred *c = cred_copy(base);
	put_cred(base);
	return c;
}

// Consumes the caller's reference and returns 0; misuse panics instead of returning an error.
// new_cred must not be changed afterwards, since other readers can then see it.
int
commit_creds(cred *new_cred)
{
	task_struct *task = get_current();
	if (!task)
		panic("CRED: commit_creds() without a task");
	const cred *old = task->objective_cred;
	if (task->subjective_cred != old)
		panic("CRED: commit_creds() while an override is active");
	if (atomic_read(&new_cred->ref_count) < 1)
		panic("CRED: commit_creds() of %p with usage %d", static_cast<void *>(new_cred),
		      atomic_read(&new_cred->ref_count));

	// The task needs one reference for each of its two pointers: a freshly prepared record goes
	// from 1 to 2 here.
	get_cred(new_cred);
	// A changed effective or file system id, or a permitted capability the old record lacked,
	// resets the dumpable setting and the parent death signal. Merely dropping capabilities does
	// not.
	if (old->eff_uid != new_cred->eff_uid || old->eff_gid != new_cred->eff_gid ||
	    old->fs_uid != new_cred->fs_uid || old->fs_gid != new_cred->fs_gid ||
	    !cap_subset(new_cred->caps_permitted, old->caps_permitted)) {
		if (task->mm)
			dumpable_for_setid(task->mm);
		task->parent_death_signal = 0;
	}
	const bool account_changes = new_cred->account != old->account;
	if (account_changes)
		atomic_inc(&new_cred->account->processes);
	{
		// Both pointers change with interrupts off, so an interrupt on this CPU cannot find them
		// pointing at different records.
		irq_guard guard;
		task->objective_cred = new_cred;
		task->subjective_cred = new_cred;
	}
	// This must come before the puts, because the old account is reached through the old record.
	if (account_changes)
		atomic_sub_return(1, &old->account->processes);
	put_cred(old);
	put_cred(old);
	return 0;
}

void
abort_creds(cred *new_cred)
{
	if (atomic_read(&new_cred->ref_count) < 1)
		panic("CRED: abort_creds() of %p with usage %d", static_cast<void *>(new_cred),
		      atomic_read(&new_cred->ref_count));
	put_cred(new_cred);
}

// Takes its own reference on new_cred. The task's reference on the old record passes to the return
// value, which the caller must hand to revert_creds().
const cred *
override_creds(const cred *new_cred)
{
	task_struct *task = get_current();
	const cred *old = task->subjective_cred;
	task->subjective_cred = get_cred(new_cred);
	return old;
}

void
revert_creds(const cred *old)
{
	task_struct *task = get_current();
	const cred *override = task->subjective_cred;
	task->subjective_cred = old;
	put_cred(override);
}

const cred *
task_cred_get(task_struct *task)
{
	// Inside the read section a record whose count has reached zero is not freed yet, so its count
	// can still be examined. Zero is refused rather than raised, because that record is already
	// queued for freeing; the loop then reads the pointer again to find its replacement.
	rcu_read_lock();
	const cred *c;
	for (;;) {
		c = task->objective_cred;
		if (!c)
			panic("CRED: task_cred_get() of a task without credentials");
		if (atomic_add_unless(&const_cast<cred *>(c)->ref_count, 1, 0))
			break;
	}
	rcu_read_unlock();
	return c;
}

int
set_create_files_as(cred *new_cred, inode *node)
{
	inode_owner_get(node, &new_cred->fs_uid, &new_cred->fs_gid);
	return 0;
}

int
set_security_override(cred *, u32)
{
	return 0;
}

int
set_security_override_from_ctx(cred *, const char *)
{
	return -EOPNOTSUPP;
}

int
creds_for_fork(task_struct *child, u32 clone_flags)
{
	task_struct *parent = get_current();
	const cred *base = parent && parent->subjective_cred ? parent->subjective_cred : &boot_cred;
	if (clone_flags & CLONE_THREAD) {
		// A thread shares its parent's record, so two references are taken, one for each pointer
		// of the child. Otherwise the child gets a private copy, whose initial reference and one
		// more serve the same purpose.
		get_cred(base);
		child->objective_cred = get_cred(base);
		child->subjective_cred = base;
		atomic_inc(&base->account->processes);
		return 0;
	}
	if (clone_flags & CLONE_NEWUSER)
		return -EINVAL;
	cred *c = cred_copy(base);
	if (!c)
		return -ENOMEM;
	atomic_inc(&c->account->processes);
	child->objective_cred = get_cred(c);
	child->subjective_cred = c;
	return 0;
}

void
creds_exit(task_struct *task)
{
	const cred *objective = task->objective_cred;
	// Each pointer is cleared before its reference is dropped, since __put_cred() panics if the
	// current task still points at the record.
	task->objective_cred = nullptr;
	put_cred(objective);
	const cred *subjective = task->subjective_cred;
	task->subjective_cred = nullptr;
	put_cred(subjective);
}

} // namespace kernel
