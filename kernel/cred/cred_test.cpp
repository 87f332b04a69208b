// Credentials from the outside: the identity system calls, the group calls and the user
// accounts, run on the test task, whose credentials each case puts back when it ends.
#include <kernel/cred/capability.h>
#include <kernel/cred/cred.h>
#include <kernel/cred/cred_syscalls.h>
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/sched/sched.h>
#include <ktest/cred_scope_test.h>
#include <uapi/capability.h>

namespace kernel {

namespace {

// Drives the credential code through its system calls and, for reference counts and block layout,
// through the internal helpers. Most cases open a cred_scope and then change the ids of the
// running task, so within a case each call starts from the state the previous one left and the
// order of the lines matters. The cases on bare group lists and accounts install nothing on the
// task and must balance their references by hand. This address stands for user memory that faults.
const user_ptr<u32> unmapped(0x7fff0000);

bool
effective_has(int cap)
{
	// Capability 33, for example, is bit 1 of word 1. The shift binds tighter than the mask, so
	// the result is a single bit.
	return current_cred()->caps_effective.cap[cap / 32] >> (cap % 32) & 1;
}

bool
caps_empty(const kernel_cap_t &set)
{
	return !set.cap[0] && !set.cap[1];
}

} // namespace

KTEST(cred, groups_are_sorted_limited_and_checked)
{
	cred_scope scope;
	u32 gids[] = {30, 10, 0xfffffffe, 20, 5};
	KTEST_EXPECT_EQ(sys_setgroups(5, uptr<const u32>(gids)), 0l);
	// Size 0 only asks for the count, so the null list is not written to.
	KTEST_EXPECT_EQ(sys_getgroups(0, user_ptr<u32>()), 5l);
	u32 out[5] = {};
	// Four slots for five gids is an error and not a truncated copy.
	KTEST_EXPECT_EQ(sys_getgroups(4, uptr(out)), long(-EINVAL));
	KTEST_EXPECT_EQ(sys_getgroups(-1, uptr(out)), long(-EINVAL));
	KTEST_EXPECT_EQ(sys_getgroups(5, uptr(out)), 5l);
	const u32 sorted[] = {5, 10, 20, 30, 0xfffffffe};
	for (int i = 0; i < 5; i++)
		KTEST_EXPECT_EQ(out[i], sorted[i]);
	KTEST_EXPECT(in_group_p(20));
	KTEST_EXPECT(!in_group_p(21));
	KTEST_EXPECT(in_egroup_p(0xfffffffe));

	// Refused lists leave the installed one alone.
	u32 bad[] = {1, 0xffffffff};
	KTEST_EXPECT_EQ(sys_setgroups(2, uptr<const u32>(bad)), long(-EINVAL));
	KTEST_EXPECT_EQ(sys_setgroups(65537, uptr<const u32>(bad)), long(-EINVAL));
	// As an unsigned number -1 is far above the limit, so one comparison refuses both kinds of bad
	// size.
	KTEST_EXPECT_EQ(sys_setgroups(-1, uptr<const u32>(bad)), long(-EINVAL));
	KTEST_EXPECT_EQ(sys_setgroups(3, unmapped), long(-EFAULT));
	KTEST_EXPECT_EQ(sys_getgroups(5, unmapped), long(-EFAULT));
	KTEST_EXPECT_EQ(sys_getgroups(0, user_ptr<u32>()), 5l);

	// A list longer than a page block, given in descending order, comes back ascending.
	constexpr int many = 1500;
	auto *big = static_cast<u32 *>(kmalloc(many * 4, GFP_KERNEL));
	// Fills the list with 4500, 4497 and so on down to 3, the exact reverse of the sorted order.
	for (int i = 0; i < many; i++)
		big[i] = u32(3 * (many - i));
	KTEST_EXPECT_EQ(sys_setgroups(many, uptr<const u32>(big)), 0l);
	// 1500 gids round up to two blocks: 1024 in the first and 476 in the second.
	KTEST_EXPECT_EQ(current_cred()->groups->nblocks, 2);
	KTEST_EXPECT_EQ(sys_getgroups(many, uptr(big)), long(many));
	bool ascending = true;
	for (int i = 0; i < many; i++)
		ascending &= big[i] == u32(3 * (i + 1));
	KTEST_EXPECT(ascending);
	// 3072 sorts to index 1023, the last slot of the first block. 3073 would lie between it and
	// 3075, the first gid of the second block, so both lookups work across the block boundary.
	KTEST_EXPECT(in_group_p(3 * 1024));
	KTEST_EXPECT(!in_group_p(3 * 1024 + 1));
	kfree(big);
	KTEST_EXPECT_EQ(sys_setgroups(0, user_ptr<const u32>()), 0l);
	KTEST_EXPECT_EQ(sys_getgroups(0, user_ptr<u32>()), 0l);
}

// The counts sit on either side of the two limits. 32 still fits the embedded block and 33 needs a
// page; 1024 fills one page and 1025 needs a second. A count of 0 still gets one block.
KTEST(cred, group_lists_use_the_embedded_block_up_to_32)
{
	const struct {
		int count;
		int nblocks;
		bool embedded;
	} cases[] = {{0, 1, true}, {32, 1, true}, {33, 1, false}, {1024, 1, false}, {1025, 2, false}};
	for (const auto &c : cases) {
		group_list *g = groups_alloc(c.count);
		KTEST_EXPECT(g);
		if (!g)
			continue;
		KTEST_EXPECT_EQ(g->nblocks, c.nblocks);
		KTEST_EXPECT_EQ(g->blocks[0] == g->small_block, c.embedded);
		put_group_list(g);
	}
}

KTEST(cred, installing_the_list_a_record_holds_keeps_it)
{
	// A null daemon gives a copy of the boot credentials that no task uses, so its list can be
	// replaced freely.
	cred *c = prepare_kernel_cred(nullptr);
	group_list *g = groups_alloc(2);
	group_set(g, 0, 9);
	group_set(g, 1, 3);
	// The record takes its own reference, raising the count from 1 to 2, and sorts 9, 3 into 3, 9.
	set_groups(c, g);
	put_group_list(g);	// the record now holds the only reference
	// The count goes to 2 and back to 1. Dropping first would reach zero and free the list.
	set_groups(c, c->groups);
	// A freed list would be handed out again here and overwritten.
	group_list *other = groups_alloc(2);
	group_set(other, 0, 77);
	group_set(other, 1, 78);
	KTEST_EXPECT(other != c->groups);
	put_group_list(other);
	KTEST_EXPECT_EQ(atomic_read(&c->groups->ref_count), 1);
	KTEST_EXPECT_EQ(group_at(c->groups, 0), 3u);
	KTEST_EXPECT(groups_search(c->groups, 9));
	abort_creds(c);
}

KTEST(cred, setuid_family_follows_the_id_rules)
{
	cred_scope scope;
	task_struct *task = get_current();
	KTEST_EXPECT_EQ(current_cred()->eff_uid, 0u);

	// Three times -1 leaves every id alone and still succeeds.
	KTEST_EXPECT_EQ(sys_setresuid(~0u, ~0u, ~0u), 0l);
	KTEST_EXPECT_EQ(sys_setuid(~0u), long(-EINVAL));
	KTEST_EXPECT_EQ(sys_setgid(~0u), long(-EINVAL));

	// Leaving effective root keeps the permitted set while a saved root remains.
	task->parent_death_signal = 10;
	KTEST_EXPECT_EQ(sys_setresuid(1000, 1000, 0), 0l);
	// The effective uid changed from 0 to 1000, which makes commit_creds() clear the signal set
	// above.
	KTEST_EXPECT_EQ(task->parent_death_signal, 0u);
	KTEST_EXPECT(caps_empty(current_cred()->caps_effective));
	KTEST_EXPECT(!caps_empty(current_cred()->caps_permitted));
	// The account follows the real uid, not the saved one, which is still 0.
	KTEST_EXPECT_EQ(current_cred()->account->uid, 1000u);

	// Unprivileged now: only the real and saved ids are reachable.
	KTEST_EXPECT_EQ(sys_setuid(2000), long(-EPERM));
	KTEST_EXPECT_EQ(sys_setreuid(~0u, 2000), long(-EPERM));
	KTEST_EXPECT_EQ(sys_setresuid(2000, ~0u, ~0u), long(-EPERM));
	KTEST_EXPECT_EQ(sys_setgid(5), long(-EPERM));
	u32 gid = 7;
	KTEST_EXPECT_EQ(sys_setgroups(1, uptr<const u32>(&gid)), long(-EPERM));
	KTEST_EXPECT_EQ(sys_setuid(0), 0l);	// the saved uid
	// setuid(0) without the capability moved only the effective and file system uids, so the real
	// one stays 1000.
	KTEST_EXPECT_EQ(sys_getuid(), 1000l);
	KTEST_EXPECT_EQ(sys_geteuid(), 0l);
	KTEST_EXPECT(effective_has(CAP_SETUID));	// effective root again: effective = permitted

	// With CAP_SETUID every id moves, and the last root id takes the capabilities along.
	KTEST_EXPECT_EQ(sys_setuid(1000), 0l);
	u32 r = 1, e = 1, s = 1;
	KTEST_EXPECT_EQ(sys_getresuid(uptr(&r), uptr(&e), uptr(&s)), 0l);
	// Real, effective and saved are each 1000, as a privileged setuid() sets the saved uid too.
	KTEST_EXPECT_EQ(r + e + s, 3000u);
	// The second pointer faults after the first id has been written; the call as a whole still
	// fails.
	KTEST_EXPECT_EQ(sys_getresuid(uptr(&r), unmapped, uptr(&s)), long(-EFAULT));
	KTEST_EXPECT(caps_empty(current_cred()->caps_permitted));
	KTEST_EXPECT_EQ(sys_setuid(0), long(-EPERM));
	KTEST_EXPECT_EQ(sys_setreuid(1000, 1000), 0l);
	KTEST_EXPECT_EQ(sys_setfsuid(0), 1000l);	// refused: only the old value comes back
	// sys_setfsuid() returns the old value on success as well, so only the record itself shows
	// that the change was refused.
	KTEST_EXPECT_EQ(current_cred()->fs_uid, 1000u);
}

KTEST(cred, keep_capabilities_survive_a_uid_change)
{
	cred_scope scope;
	KTEST_EXPECT_EQ(cap_task_prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0), 0l);
	KTEST_EXPECT_EQ(cap_task_prctl(PR_GET_KEEPCAPS, 0, 0, 0, 0), 1l);
	// No id remains 0, which would normally empty the permitted set too; the keep flag saves it,
	// but the effective set is still cleared.
	KTEST_EXPECT_EQ(sys_setresuid(1000, 1000, 1000), 0l);
	KTEST_EXPECT(caps_empty(current_cred()->caps_effective));
	KTEST_EXPECT(!caps_empty(current_cred()->caps_permitted));
}

KTEST(cred, fs_uid_moves_the_file_system_capabilities)
{
	cred_scope scope;
	// An invalid id works as a query here: it returns the current fs uid, 0, and changes nothing.
	KTEST_EXPECT_EQ(sys_setfsuid(~0u), 0l);
	KTEST_EXPECT_EQ(sys_setfsuid(1000), 0l);
	KTEST_EXPECT(!effective_has(CAP_CHOWN));
	KTEST_EXPECT(!effective_has(CAP_MAC_OVERRIDE));
	// Only the file system capabilities leave with fs uid 0; the effective uid is still 0, so
	// CAP_SETUID stays.
	KTEST_EXPECT(effective_has(CAP_SETUID));
	KTEST_EXPECT_EQ(sys_setfsuid(~0u), 1000l);
	// 0 is still the real uid, so the way back is allowed, and the return value is the id being
	// left.
	KTEST_EXPECT_EQ(sys_setfsuid(0), 1000l);
	KTEST_EXPECT(effective_has(CAP_CHOWN));
	KTEST_EXPECT_EQ(sys_setfsgid(44), 0l);
	// in_group_p() compares with the fs gid, so 44 matches without being in the supplementary
	// list.
	KTEST_EXPECT(in_group_p(44));
}

KTEST(cred, user_accounts_are_shared_per_uid)
{
	uid_account *a = alloc_uid_account(4242);
	uid_account *b = alloc_uid_account(4242);
	KTEST_ASSERT(a);
	KTEST_EXPECT(a == b);
	// Both calls returned one record, each with its own reference. The find below takes another,
	// and only the last put removes the record from the hash, after which the uid is no longer
	// found.
	KTEST_EXPECT_EQ(atomic_read(&a->ref_count), 2);
	KTEST_EXPECT_EQ(a->uid, 4242u);
	put_uid_account(b);
	uid_account *c = find_uid_account(4242);
	KTEST_EXPECT(c == a);
	put_uid_account(c);
	put_uid_account(a);
	KTEST_EXPECT(!find_uid_account(4242));
	uid_account *root = find_uid_account(0);
	KTEST_EXPECT(root == &root_account);
	put_uid_account(root);
	put_uid_account(nullptr);
}

} // namespace kernel
