// What the three kinds of System V IPC object share: the namespace record with every
// limit, the per-kind registry that turns identifiers into objects, the common object
// header, get-or-create by key, the permission test, counted allocation freed after a grace
// period, and the conversions of the header to the user records.
//
// Locks: each registry's rwsem is held for writing by creation, removal and attribute
// changes and for reading by the information commands. Single lookups need no lock on
// this one processor without kernel preemption: an object's state changes only while its
// owner runs, and the memory outlives every reference and a grace period.
#pragma once

#include <kernel/locking/rcu_head.h>
#include <kernel/locking/rwsem.h>
#include <kernel/notifier.h>
#include <kernel/types.h>
#include <kernel/uaccess/user_ptr.h>
#include <lib/atomic.h>
#include <lib/tree/idr.h>
#include <lib/list.h>
#include <uapi/ipc.h>

namespace kernel {

struct user_namespace;
struct task_struct;

// Both the multiplier of an id's sequence part and the most objects of one kind.
constexpr int SYSV_IPC_ID_RANGE = 32768;

// The header at the start of every IPC object.
struct sysv_ipc_object {
	bool deleted;
	int id;
	int key;
	u32 uid, gid;		// owner
	u32 cuid, cgid;		// creator
	u16 mode;		// 0777 plus the kind's flags above them
	u32 seq;		// the creation count the id was built from
};

struct sysv_ipc_registry {
	int in_use;
	u16 seq;
	rw_semaphore rwsem;
	idr ids;
	int next_id;		// always -1: ids are never chosen by the caller here
};

enum sysv_ipc_kind { SYSV_IPC_SEM = 0, SYSV_IPC_MSG = 1, SYSV_IPC_SHM = 2 };

struct sysv_ipc_namespace {
	atomic_t count;
	sysv_ipc_registry ids[3];
	int sem_ctls[4];	// semmsl, semmns, semopm, semmni
	int used_sems;
	u32 msg_ctlmax;
	u32 msg_ctlmnb;
	u32 msg_ctlmni;
	atomic_t msg_bytes;
	atomic_t msg_hdrs;
	int auto_msgmni;
	unsigned long shm_ctlmax;
	unsigned long shm_ctlall;
	u32 shm_tot;
	int shm_ctlmni;
	int shm_rmid_forced;
	notifier_block memory_entry;
	user_namespace *user_ns;
};

// The only namespace: every task's IPC namespace.
extern sysv_ipc_namespace init_ipc_ns;

inline sysv_ipc_namespace *
current_ipc_ns()
{
	return &init_ipc_ns;
}

inline int sem_semmsl(const sysv_ipc_namespace *ns) { return ns->sem_ctls[0]; }
inline int sem_semmns(const sysv_ipc_namespace *ns) { return ns->sem_ctls[1]; }
inline int sem_semopm(const sysv_ipc_namespace *ns) { return ns->sem_ctls[2]; }
inline int sem_semmni(const sysv_ipc_namespace *ns) { return ns->sem_ctls[3]; }

// The parameters of a get call.
struct sysv_ipc_get_params {
	int key;
	int flag;
	unsigned long size;	// a semaphore count or a segment size
};

// One table per kind. associate and check_existing may be null (nothing to check).
struct sysv_ipc_kind_operations {
	int (*create)(sysv_ipc_namespace *ns, const sysv_ipc_get_params *params);
	int (*associate)(sysv_ipc_object *obj, int flag);
	int (*check_existing)(sysv_ipc_object *obj, const sysv_ipc_get_params *params);
};

// Registries -----------------------------------------------------------------------------

void sysv_ipc_registry_init(sysv_ipc_registry *reg);
// Registers obj with the caller as owner and creator: its index, or -ENOSPC at the limit
// (capped at 32768), -ENOMEM. Registry held for writing.
[[nodiscard]] int sysv_ipc_add(sysv_ipc_registry *reg, sysv_ipc_object *obj, int limit);
// Frees the index and marks the object deleted. Registry held for writing.
void sysv_ipc_remove(sysv_ipc_registry *reg, sysv_ipc_object *obj);
// By index only: the object or ERR_PTR(-EINVAL).
[[nodiscard]] sysv_ipc_object *sysv_ipc_find_index(sysv_ipc_registry *reg, int id);
// By index and sequence: also ERR_PTR(-EIDRM) when a newer object holds the index.
[[nodiscard]] sysv_ipc_object *sysv_ipc_find_checked(sysv_ipc_registry *reg, int id);
// By index, and -EINVAL when the object is marked deleted.
[[nodiscard]] sysv_ipc_object *sysv_ipc_find_live(sysv_ipc_registry *reg, int id);
// A checked lookup whose caller must own or have created the object, or hold the
// administration capability (-EPERM otherwise). Registry held for writing.
[[nodiscard]] sysv_ipc_object *sysv_ipc_find_for_change(sysv_ipc_namespace *ns,
							sysv_ipc_registry *reg, int id);
// The highest index in use; -1 when empty.
[[nodiscard]] int sysv_ipc_highest_index(sysv_ipc_registry *reg);
// Get-or-create by key: the id or a negative error. Takes the registry's write lock.
[[nodiscard]] int sysv_ipc_get(sysv_ipc_namespace *ns, sysv_ipc_registry *reg,
			       const sysv_ipc_kind_operations *ops,
			       const sysv_ipc_get_params *params);

// Permissions and owners -----------------------------------------------------------------

// 0 when the caller may use obj with the access bits of flag, -1 when it may not.
[[nodiscard]] int sysv_ipc_permitted(sysv_ipc_namespace *ns, const sysv_ipc_object *obj,
				     int flag);
// Owner and mode from a user record: 0, or -EINVAL for an unmapped owner.
[[nodiscard]] int sysv_ipc_set_owner_mode(const ipc64_perm *in, sysv_ipc_object *obj);
void sysv_ipc_perm_to_user(const sysv_ipc_object *obj, ipc64_perm *out);
void sysv_ipc_perm_to_old(const sysv_ipc_object *obj, ipc_perm_old *out);
// IPC_64 in a command: clears it from *cmd and tells which layout the caller uses.
[[nodiscard]] inline bool
sysv_ipc_command_version(int *cmd)
{
	const bool wide = (*cmd & IPC_64) != 0;
	*cmd &= ~IPC_64;
	return wide;
}

// Counted allocation ---------------------------------------------------------------------

// A zeroed object of size bytes with one reference, or null.
[[nodiscard]] void *sysv_ipc_alloc(size_t size);
// True when the count was not 0 and has been raised.
[[nodiscard]] bool sysv_ipc_get_ref(sysv_ipc_object *obj);
// Drops a reference; the last one frees the object after a grace period.
void sysv_ipc_put_ref(sysv_ipc_object *obj);
// Frees an object that was never registered (its only reference, at once).
void sysv_ipc_free_unregistered(sysv_ipc_object *obj);

// Shared helpers -------------------------------------------------------------------------

[[nodiscard]] u32 sysv_ipc_now();
[[nodiscard]] int sysv_ipc_current_pid();
// The kernel size of count records of size bytes each, or 0 when it would not fit a word.
[[nodiscard]] size_t sysv_ipc_array_size(unsigned long count, size_t size);
// A buffer of size bytes from the size classes or, when larger, vmalloc; freed by
// sysv_ipc_buffer_free.
[[nodiscard]] void *sysv_ipc_buffer_alloc(size_t size);
void sysv_ipc_buffer_free(void *buffer);

// The kinds' start-up and the calls the multiplexer reaches ---------------------------------

void sysv_msg_init_ns(sysv_ipc_namespace *ns);
void sysv_sem_init_ns(sysv_ipc_namespace *ns);
void sysv_shm_init_ns(sysv_ipc_namespace *ns);
void sysv_msg_recompute_limit(sysv_ipc_namespace *ns);
void sysv_shm_destroy_orphans(sysv_ipc_namespace *ns);

[[nodiscard]] long sysv_semget(int key, int nsems, int flag);
[[nodiscard]] long sysv_semtimedop(int semid, user_ptr<sembuf> sops, unsigned nsops,
				   user_ptr<const void> timeout);
[[nodiscard]] long sysv_semctl(int semid, int semnum, int cmd, unsigned long arg);
[[nodiscard]] long sysv_msgget(int key, int flag);
[[nodiscard]] long sysv_msgsnd(int msqid, user_ptr<const void> msgp, long size, int flag);
[[nodiscard]] long sysv_msgrcv(int msqid, user_ptr<void> msgp, long size, long type, int flag);
[[nodiscard]] long sysv_msgctl(int msqid, int cmd, user_ptr<void> buf);
[[nodiscard]] long sysv_shmget(int key, unsigned long size, int flag);
[[nodiscard]] long sysv_shmat(int shmid, u32 address, int flag, u32 *attached);
[[nodiscard]] long sysv_shmdt(u32 address);
[[nodiscard]] long sysv_shmctl(int shmid, int cmd, user_ptr<void> buf);

} // namespace kernel
