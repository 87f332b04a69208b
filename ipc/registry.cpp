// The registries of IPC objects: identifiers (sequence × 32768 + index), get-or-create by
// key, the permission test, counted allocation, and the owner records user space reads.
//
// Locks: the registry's rwsem (write) around creation, removal and changes; lookups of a
// single object take none (see ipc_internal.h).
#include <kernel/cred/capability.h>
#include <kernel/cred/cred.h>
#include <kernel/errno.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/mm/vmalloc.h>
#include <kernel/sched/pid.h>
#include <kernel/sched/task_state.h>
#include <kernel/time/timekeeping.h>
#include <lib/compiler.h>
#include <lib/err.h>
#include <uapi/capability.h>

#include "ipc_internal.h"

namespace kernel {

namespace {

// Every object is preceded by this: the grace-period record and the reference count.
struct alignas(8) sysv_ipc_hidden {
	// Must stay first: hidden_free passes this record's address on as the address of the whole
	// block.
	rcu_head rcu;
	// Starts at 1 for the registered object; a sleeper adds one for as long as it needs the
	// memory.
	atomic_t refcount;
};

// Valid only for objects from sysv_ipc_alloc, which places this record directly in front of them.
sysv_ipc_hidden *
hidden_of(sysv_ipc_object *obj)
{
	return reinterpret_cast<sysv_ipc_hidden *>(obj) - 1;
}

bool
is_vmalloc_block(const void *p)
{
	const uintptr_t at = reinterpret_cast<uintptr_t>(p);
	return at >= VMALLOC_START && at < VMALLOC_END;
}

void
hidden_free(rcu_head *head)
{
	sysv_ipc_buffer_free(head);
}

// 32768 objects at most, whatever the tunable says.
int
capped_limit(int limit)
{
	return limit > SYSV_IPC_ID_RANGE ? SYSV_IPC_ID_RANGE : limit;
}

u32
identity_for_user(u32 id)
{
	return id == u32(-1) ? OVERFLOW_UID : id;
}

// Scans the indexes in order and stops once in_use objects were seen, so gaps cost a lookup but
// the empty tail does not. The caller holds the rwsem, which keeps in_use and the table in step.
sysv_ipc_object *
find_by_key(sysv_ipc_registry *reg, int key)
{
	int seen = 0;
	for (int index = 0; index < SYSV_IPC_ID_RANGE && seen < reg->in_use; index++) {
		auto *obj = static_cast<sysv_ipc_object *>(idr_lookup(&reg->ids, index));
		if (!obj)
			continue;
		seen++;
		if (obj->key == key)
			return obj;
	}
	return nullptr;
}

// With IPC_CREAT and IPC_EXCL together an existing key is an error before permissions are looked
// at. The kind's own check also comes before the permission test, so its error wins.
int
associate_existing(sysv_ipc_namespace *ns, const sysv_ipc_kind_operations *ops,
		   sysv_ipc_object *obj, const sysv_ipc_get_params *params)
{
	if ((params->flag & IPC_CREAT) && (params->flag & IPC_EXCL))
		return -EEXIST;
	if (ops->check_existing)
		if (const int err = ops->check_existing(obj, params))
			return err;
	if (sysv_ipc_permitted(ns, obj, params->flag))
		return -EACCES;
	if (ops->associate)
		if (const int err = ops->associate(obj, params->flag))
			return err;
	return obj->id;
}

} // namespace

__init void
sysv_ipc_registry_init(sysv_ipc_registry *reg)
{
	reg->in_use = 0;
	reg->seq = 0;
	init_rwsem(&reg->rwsem);
	idr_init(&reg->ids);
	reg->next_id = -1;
}

// The caller holds the rwsem for writing and has finished its own part of the object, as idr_alloc
// makes it reachable. On failure the counters are unchanged and the object is still the caller's
// to free.
int
sysv_ipc_add(sysv_ipc_registry *reg, sysv_ipc_object *obj, int limit)
{
	if (reg->in_use >= capped_limit(limit))
		return -ENOSPC;
	const cred *c = current_cred();
	obj->deleted = false;
	// The creator's ids are recorded twice: IPC_SET may change uid and gid, while cuid and cgid
	// stay and keep the creator's rights.
	obj->uid = obj->cuid = c->euid;
	obj->gid = obj->cgid = c->egid;
	const int index = idr_alloc(&reg->ids, obj, 0, SYSV_IPC_ID_RANGE, GFP_KERNEL);
	if (index < 0)
		return index;
	reg->in_use++;
	obj->seq = reg->seq++;
	// Sequence 3 at index 5 gives 3 * 32768 + 5 = 98309. The sequence grows with each object, so
	// an index used again gets a different identifier.
	obj->id = int(obj->seq) * SYSV_IPC_ID_RANGE + index;
	return index;
}

// Does not drop the reference from creation; the caller does. Code that still holds the object
// learns of the removal from deleted.
void
sysv_ipc_remove(sysv_ipc_registry *reg, sysv_ipc_object *obj)
{
	idr_remove(&reg->ids, obj->id % SYSV_IPC_ID_RANGE);
	reg->in_use--;
	obj->deleted = true;
}

// Uses only the index part, so 98309 and 5 find the same object. Commands that walk the table by
// index rely on this.
sysv_ipc_object *
sysv_ipc_find_index(sysv_ipc_registry *reg, int id)
{
	if (id < 0)
		return ERR_PTR<sysv_ipc_object>(-EINVAL);
	auto *obj = static_cast<sysv_ipc_object *>(idr_lookup(&reg->ids, id % SYSV_IPC_ID_RANGE));
	return obj ? obj : ERR_PTR<sysv_ipc_object>(-EINVAL);
}

sysv_ipc_object *
sysv_ipc_find_checked(sysv_ipc_registry *reg, int id)
{
	sysv_ipc_object *obj = sysv_ipc_find_index(reg, id);
	// Catches an old identifier whose index has been used again: 98309 asks for sequence 3, and if
	// slot 5 now holds sequence 9 the answer is -EIDRM. An empty slot gives -EINVAL instead.
	if (!IS_ERR(obj) && obj->seq != u32(id / SYSV_IPC_ID_RANGE))
		return ERR_PTR<sysv_ipc_object>(-EIDRM);
	return obj;
}

sysv_ipc_object *
sysv_ipc_find_live(sysv_ipc_registry *reg, int id)
{
	sysv_ipc_object *obj = sysv_ipc_find_index(reg, id);
	if (!IS_ERR(obj) && obj->deleted)
		return ERR_PTR<sysv_ipc_object>(-EINVAL);
	return obj;
}

// Allows the owner, the creator or a holder of CAP_SYS_ADMIN; the mode bits play no part. The
// result stays valid as long as the caller holds the rwsem.
sysv_ipc_object *
sysv_ipc_find_for_change(sysv_ipc_namespace *ns, sysv_ipc_registry *reg, int id)
{
	sysv_ipc_object *obj = sysv_ipc_find_checked(reg, id);
	if (IS_ERR(obj))
		return obj;
	const u32 euid = current_cred()->euid;
	if (euid == obj->cuid || euid == obj->uid || ns_capable(ns->user_ns, CAP_SYS_ADMIN))
		return obj;
	return ERR_PTR<sysv_ipc_object>(-EPERM);
}

// Returns -1 for an empty registry. The scan goes upwards and ends at the last object counted in
// in_use, so the last hit is the highest.
int
sysv_ipc_highest_index(sysv_ipc_registry *reg)
{
	if (reg->in_use == 0)
		return -1;
	if (reg->in_use == SYSV_IPC_ID_RANGE)
		return SYSV_IPC_ID_RANGE - 1;
	int seen = 0, highest = -1;
	for (int index = 0; index < SYSV_IPC_ID_RANGE && seen < reg->in_use; index++)
		if (idr_lookup(&reg->ids, index)) {
			seen++;
			highest = index;
		}
	return highest;
}

int
sysv_ipc_get(sysv_ipc_namespace *ns, sysv_ipc_registry *reg,
	     const sysv_ipc_kind_operations *ops, const sysv_ipc_get_params *params)
{
	// Held over lookup and creation together, or two callers with the same key could both find
	// nothing and each create an object.
	rwsem_write_guard hold(&reg->rwsem);
	if (params->key == IPC_PRIVATE)
		return ops->create(ns, params);
	sysv_ipc_object *obj = find_by_key(reg, params->key);
	if (!obj)
		return (params->flag & IPC_CREAT) ? ops->create(ns, params) : -ENOENT;
	return associate_existing(ns, ops, obj, params);
}

int
sysv_ipc_permitted(sysv_ipc_namespace *ns, const sysv_ipc_object *obj, int flag)
{
	// Folds the three permission groups into one, so callers may pass 0222 or 0200 alike: both
	// give 2. Flags without mode bits ask for nothing and pass.
	const int requested = ((flag >> 6) | (flag >> 3) | flag) & 7;
	const u32 euid = current_cred()->euid;
	int granted = obj->mode;
	// Just one class counts. An owner whose own bits refuse access is not helped by the group's or
	// the others' bits. With mode 0640 a group member gets 4, so a request for 2 needs
	// CAP_IPC_OWNER.
	if (euid == obj->cuid || euid == obj->uid)
		granted >>= 6;
	else if (in_group_p(obj->cgid) || in_group_p(obj->gid))
		granted >>= 3;
	if ((requested & ~granted & 7) && !ns_capable(ns->user_ns, CAP_IPC_OWNER))
		return -1;
	return 0;
}

int
sysv_ipc_set_owner_mode(const ipc64_perm *in, sysv_ipc_object *obj)
{
	// Checked before the first assignment, so a refused record leaves the object as it was.
	if (in->uid == u32(-1) || in->gid == u32(-1))
		return -EINVAL;
	obj->uid = in->uid;
	obj->gid = in->gid;
	// Takes only the nine permission bits from the caller and keeps the object's higher mode bits.
	obj->mode = u16((obj->mode & ~0777u) | (in->mode & 0777u));
	return 0;
}

void
sysv_ipc_perm_to_user(const sysv_ipc_object *obj, ipc64_perm *out)
{
	*out = {};
	out->key = obj->key;
	out->uid = identity_for_user(obj->uid);
	out->gid = identity_for_user(obj->gid);
	out->cuid = identity_for_user(obj->cuid);
	out->cgid = identity_for_user(obj->cgid);
	out->mode = obj->mode;
	// Only the low 16 bits of the sequence are reported.
	out->seq = u16(obj->seq);
}

void
sysv_ipc_perm_to_old(const sysv_ipc_object *obj, ipc_perm_old *out)
{
	ipc64_perm wide;
	// Goes through the wide record so that both layouts replace an id of -1 in the same way.
	sysv_ipc_perm_to_user(obj, &wide);
	*out = {};
	out->key = wide.key;
	out->uid = wide.uid;
	out->gid = wide.gid;
	out->cuid = wide.cuid;
	out->cgid = wide.cgid;
	out->mode = wide.mode;
	out->seq = wide.seq;
}

void *
sysv_ipc_alloc(size_t size)
{
	if (size > SIZE_MAX - sizeof(sysv_ipc_hidden))
		return nullptr;
	auto *hidden = static_cast<sysv_ipc_hidden *>(
		sysv_ipc_buffer_alloc(sizeof(sysv_ipc_hidden) + size));
	if (!hidden)
		return nullptr;
	// Creators rely on this: sysv_msg_queue_create sets only the fields that do not start at zero.
	__builtin_memset(hidden, 0, sizeof(sysv_ipc_hidden) + size);
	atomic_set(&hidden->refcount, 1);
	return hidden + 1;
}

bool
sysv_ipc_get_ref(sysv_ipc_object *obj)
{
	atomic_t *count = &hidden_of(obj)->refcount;
	// Zero means the last reference is gone and the block is waiting to be freed, so it must not
	// be revived.
	if (atomic_read(count) == 0)
		return false;
	atomic_inc(count);
	return true;
}

// The last reference does not free at once: call_rcu waits for a grace period, so that a lookup
// without a lock does not lose the memory under it.
void
sysv_ipc_put_ref(sysv_ipc_object *obj)
{
	sysv_ipc_hidden *hidden = hidden_of(obj);
	if (atomic_read(&hidden->refcount) <= 0)
		panic("ipc: reference count underflow");
	if (atomic_sub_return(1, &hidden->refcount) == 0)
		call_rcu(&hidden->rcu, hidden_free);
}

void
sysv_ipc_free_unregistered(sysv_ipc_object *obj)
{
	sysv_ipc_buffer_free(hidden_of(obj));
}

u32
sysv_ipc_now()
{
	return u32(get_seconds());
}

int
sysv_ipc_current_pid()
{
	return task_tgid_vnr(get_current());
}

// Returns 0 when the product does not fit, so a caller must treat 0 as a failure if count and size
// are not zero.
size_t
sysv_ipc_array_size(unsigned long count, size_t size)
{
	size_t total;
	if (__builtin_mul_overflow(size_t(count), size, &total))
		return 0;
	return total;
}

void *
sysv_ipc_buffer_alloc(size_t size)
{
	// Larger blocks need not be contiguous in physical memory, so they come from vmalloc and do
	// not depend on finding a run of free pages.
	if (size <= 4096)
		return kmalloc(size, GFP_KERNEL);
	return vmalloc(size);
}

// The size is not passed in, so the address range decides which allocator gets the block back.
void
sysv_ipc_buffer_free(void *buffer)
{
	if (is_vmalloc_block(buffer))
		vfree(buffer);
	else
		kfree(buffer);
}

} // namespace kernel
