// Credentials: a task's identity as an immutable, reference-counted record. To change it a
// task prepares a private copy, edits it and commits it; readers use the record they find
// without locks, because a record is freed only after an RCU grace period. Each record
// references the account of its real user (uid_account) and a shared, sorted list of
// supplementary groups (group_list). Capability sets are interpreted by capability.h.
//
// This header is also compiled into host tests of the library: it must stay free of asm/.
#pragma once

#include <kernel/locking/rcu_head.h>
#include <kernel/types.h>
#include <lib/atomic.h>
#include <lib/list.h>

namespace kernel {

struct task_struct;
struct user_namespace;
struct inode;

// A capability set: 64 bits as two words, low word first.
struct kernel_cap_t {
	u32 cap[2];
};

// Per-user accounting, shared by every credential record of one real uid.
struct uid_account {
	atomic_t ref_count;
	atomic_t processes;
	atomic_t sigpending;		// queued signals of the user
	atomic_t inotify_watches;
	atomic_t inotify_devs;
	atomic_t epoll_watches;
	unsigned long mq_bytes;
	unsigned long locked_shm;
	hlist_node hash_link;
	u32 uid;
	atomic_t pipe_bufs;		// ring buffers of the pipes the user owns
	unsigned long unix_inflight;	// files the user opened that sit in UNIX messages
};

// Supplementary groups, sorted ascending once installed. Up to GROUPS_SMALL gids live in the
// embedded block; longer lists keep GROUPS_PER_BLOCK gids per page.
constexpr unsigned GROUPS_SMALL = 32;
constexpr unsigned GROUPS_PER_BLOCK = 4096 / sizeof(u32);
constexpr unsigned GROUPS_LIMIT = 65536;	// the most setgroups takes

struct group_list {
	atomic_t ref_count;
	int ngroups;
	int nblocks;
	u32 small_block[GROUPS_SMALL];
	u32 *blocks[1];			// nblocks entries (the header is allocated for them)
};

inline u32
group_at(const group_list *g, unsigned i)
{
	return g->blocks[i / GROUPS_PER_BLOCK][i % GROUPS_PER_BLOCK];
}

inline void
group_set(group_list *g, unsigned i, u32 gid)
{
	g->blocks[i / GROUPS_PER_BLOCK][i % GROUPS_PER_BLOCK] = gid;
}

// The identity record. The short names (uid, gid, euid, egid) are the ones the library
// compares; they alias the real and effective identities.
struct cred {
	atomic_t ref_count;
	union { u32 real_uid; u32 uid; };
	union { u32 real_gid; u32 gid; };
	u32 saved_uid;
	u32 saved_gid;
	union { u32 eff_uid; u32 euid; };
	union { u32 eff_gid; u32 egid; };
	u32 fs_uid;
	u32 fs_gid;
	u32 secure_bits;
	kernel_cap_t caps_inheritable;
	kernel_cap_t caps_permitted;
	kernel_cap_t caps_effective;
	kernel_cap_t caps_bounding;
	uid_account *account;
	struct user_namespace *user_namespace;
	group_list *groups;
	rcu_head rcu;
};

// The boot task's credentials, also the base of kernel credentials.
extern cred boot_cred;
extern group_list boot_groups;
extern uid_account root_account;
extern user_namespace init_user_ns;

// The subjective credentials of the running task (the boot credentials before tasks exist).
const cred *current_cred();

inline const cred *
get_cred(const cred *c)
{
	atomic_inc(&const_cast<cred *>(c)->ref_count);
	return c;
}

// Called when the count reaches 0: frees the record after a grace period.
void __put_cred(cred *c);

inline void
put_cred(const cred *c)
{
	if (c && atomic_dec_and_test(&const_cast<cred *>(c)->ref_count))
		__put_cred(const_cast<cred *>(c));
}

// Boot: creates the "cred_jar" cache.
void cred_cache_init();

// A private copy of the current subjective credentials (count 1), or null when memory is
// short. May sleep.
[[nodiscard]] cred *prepare_creds();
[[nodiscard]] cred *prepare_creds_for_exec();
// Installs new as the current task's objective and subjective credentials, consuming the
// caller's reference. Returns 0.
int commit_creds(cred *new_cred);
// Drops a prepared record that will not be committed.
void abort_creds(cred *new_cred);
// Acts as new until revert_creds(old); returns the previous subjective credentials.
const cred *override_creds(const cred *new_cred);
void revert_creds(const cred *old);
// The task's objective credentials with a reference taken.
[[nodiscard]] const cred *task_cred_get(task_struct *task);
// Credentials for kernel work: a copy of daemon's objective ones, or of the boot credentials.
[[nodiscard]] cred *prepare_kernel_cred(task_struct *daemon);
[[nodiscard]] int set_create_files_as(cred *new_cred, inode *node);
[[nodiscard]] int set_security_override(cred *new_cred, u32 id);
[[nodiscard]] int set_security_override_from_ctx(cred *new_cred, const char *context);

// Fork: gives the child its credentials (shared under CLONE_THREAD, else a copy) and counts
// it on its account. 0, -EINVAL for CLONE_NEWUSER, -ENOMEM. The task is not yet running.
[[nodiscard]] int creds_for_fork(task_struct *child, u32 clone_flags);
// Exit and release: clears and drops the task's objective, then its subjective credentials.
void creds_exit(task_struct *task);

// User accounts. find: a reference or null. alloc: existing or new, null when memory is
// short (may sleep). put: null is ignored.
[[nodiscard]] uid_account *find_uid_account(u32 uid);
[[nodiscard]] uid_account *alloc_uid_account(u32 uid);
void put_uid_account(uid_account *account);
inline uid_account *
get_uid_account(uid_account *account)
{
	atomic_inc(&account->ref_count);
	return account;
}
// The "subsys" init of the account hash (also safe to call early; runs once).
int uid_account_cache_init();

// Supplementary groups.
[[nodiscard]] group_list *groups_alloc(int count);
void groups_free(group_list *groups);
inline group_list *
get_group_list(group_list *g)
{
	atomic_inc(&g->ref_count);
	return g;
}
void put_group_list(group_list *g);
// Sorts the list ascending (unsigned).
void groups_sort(group_list *groups);
[[nodiscard]] bool groups_search(const group_list *groups, u32 gid);
void set_groups(cred *new_cred, group_list *groups);
[[nodiscard]] int set_current_groups(group_list *groups);
[[nodiscard]] bool in_group_p(u32 gid);
[[nodiscard]] bool in_egroup_p(u32 gid);

// An id without a mapping in the caller's view.
constexpr u32 OVERFLOW_UID = 65534;
constexpr u32 OVERFLOW_GID = 65534;

} // namespace kernel
