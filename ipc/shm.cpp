// Shared-memory segments: shmget, shmat, shmdt and shmctl. Each segment is an unlinked
// tmpfs file named "SYSV" and the key in hex, whose inode number is the segment's id; each
// attach opens a file of its own on the same name, and the areas mapping it count the
// attachments through their open and close. A segment removed while attached lives on,
// private and marked, until its last detach.
//
// Locks: the address space's mmap_sem before the registry's rwsem (an area's close runs
// under mmap_sem and takes the rwsem for writing). The rwsem (write) serialises creation,
// removal, changes, area close and the end of an attach.
#include <kernel/cred/capability.h>
#include <kernel/cred/cred.h>
#include <kernel/errno.h>
#include <kernel/file/file.h>
#include <kernel/file/read_write.h>
#include <kernel/fs/dcache/d_path.h>
#include <kernel/fs/dcache/dcache.h>
#include <kernel/fs/dcache/dentry.h>
#include <kernel/fs/namei.h>
#include <kernel/ipc/ipc.h>
#include <kernel/mm/mm.h>
#include <kernel/mm/shmem_fs.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/pagecache/address_space.h>
#include <kernel/sched/sched.h>
#include <kernel/sched/task_state.h>
#include <kernel/uaccess/uaccess.h>
#include <lib/compiler.h>
#include <lib/err.h>
#include <lib/text/vsprintf.h>
#include <uapi/capability.h>
#include <uapi/mman.h>
#include <uapi/resource.h>

#include "ipc_internal.h"

namespace kernel {

namespace {

constexpr u32 SHM_PAGE = 4096;

struct sysv_shm_segment {
	sysv_ipc_object header;
	file *shm_file;			// the backing file; null once destroyed
	u32 shm_nattch;
	unsigned long shm_segsz;
	u32 shm_atim, shm_dtim, shm_ctim;
	int shm_cprid, shm_lprid;
	uid_account *mlock_user;	// charged for SHM_LOCK, or null
	task_struct *shm_creator;	// while the creator lives
	list_link shm_clist;		// in the creator's list of segments
};

// The private data of an attach file.
struct sysv_shm_attachment {
	int id;
	sysv_ipc_namespace *ns;
	file *backing;			// holds a reference
	const vma_operations *backing_ops;
};

sysv_ipc_registry *
shm_ids(sysv_ipc_namespace *ns)
{
	return &ns->ids[SYSV_IPC_SHM];
}

sysv_shm_segment *
segment_of(sysv_ipc_object *obj)
{
	return reinterpret_cast<sysv_shm_segment *>(obj);
}

u32
segment_pages(unsigned long size)
{
	return u32((u64(size) + SHM_PAGE - 1) / SHM_PAGE);
}

sysv_shm_attachment *
attachment_of(vm_area_struct *area)
{
	return static_cast<sysv_shm_attachment *>(area->vm_file->private_data);
}

void
sysv_shm_destroy(sysv_ipc_namespace *ns, sysv_shm_segment *seg)
{
	file *f = seg->shm_file;
	seg->shm_file = nullptr;
	ns->shm_tot -= segment_pages(seg->shm_segsz);
	list_del_init(&seg->shm_clist);
	sysv_ipc_remove(shm_ids(ns), &seg->header);
	(void)shmem_set_memory_lock(f, false, seg->mlock_user);
	seg->mlock_user = nullptr;
	fput(f);
	sysv_ipc_put_ref(&seg->header);
}

bool
may_destroy(const sysv_ipc_namespace *ns, const sysv_shm_segment *seg)
{
	return seg->shm_nattch == 0 && (ns->shm_rmid_forced || (seg->header.mode & SHM_DEST));
}

// One attachment less (an area closed, or the end of an attach): the last of a marked
// segment destroys it. Registry held for writing.
void
detach_one(sysv_ipc_namespace *ns, int id)
{
	sysv_ipc_object *obj = sysv_ipc_find_live(shm_ids(ns), id);
	if (IS_ERR(obj))
		panic("ipc: attached segment %d not found", id);
	sysv_shm_segment *seg = segment_of(obj);
	seg->shm_lprid = sysv_ipc_current_pid();
	seg->shm_dtim = sysv_ipc_now();
	seg->shm_nattch--;
	if (may_destroy(ns, seg))
		sysv_shm_destroy(ns, seg);
}

void
sysv_shm_vma_open(vm_area_struct *area)
{
	sysv_shm_attachment *sfd = attachment_of(area);
	sysv_ipc_object *obj = sysv_ipc_find_live(shm_ids(sfd->ns), sfd->id);
	if (IS_ERR(obj))
		panic("ipc: mapped segment %d not found", sfd->id);
	sysv_shm_segment *seg = segment_of(obj);
	seg->shm_atim = sysv_ipc_now();
	seg->shm_lprid = sysv_ipc_current_pid();
	seg->shm_nattch++;
}

void
sysv_shm_vma_close(vm_area_struct *area)
{
	sysv_shm_attachment *sfd = attachment_of(area);
	rwsem_write_guard hold(&shm_ids(sfd->ns)->rwsem);
	detach_one(sfd->ns, sfd->id);
}

int
sysv_shm_fault(vm_area_struct *area, vma_fault_request *request)
{
	return attachment_of(area)->backing_ops->fault(area, request);
}

constexpr vma_operations sysv_shm_area_operations = {
	.open = sysv_shm_vma_open,
	.close = sysv_shm_vma_close,
	.fault = sysv_shm_fault,
	.map_pages = nullptr,
	.page_mkwrite = nullptr,
	.access = nullptr,
	.name = nullptr,
	.remap_pages = nullptr,
};

int
sysv_shm_file_mmap(file *f, vm_area_struct *area)
{
	auto *sfd = static_cast<sysv_shm_attachment *>(f->private_data);
	const int err = sfd->backing->ops->mmap(sfd->backing, area);
	if (err)
		return err;
	sfd->backing_ops = area->vm_ops;
	if (!sfd->backing_ops || !sfd->backing_ops->fault)
		panic("ipc: a segment's backing mapping has no fault operation");
	area->vm_ops = &sysv_shm_area_operations;
	sysv_shm_vma_open(area);
	return 0;
}

int
sysv_shm_file_release(inode *, file *f)
{
	auto *sfd = static_cast<sysv_shm_attachment *>(f->private_data);
	fput(sfd->backing);
	kfree(sfd);
	return 0;
}

int
sysv_shm_fsync(file *f, s64 start, s64 end, int datasync)
{
	auto *sfd = static_cast<sysv_shm_attachment *>(f->private_data);
	if (!sfd->backing->ops->fsync)
		return -EINVAL;
	return sfd->backing->ops->fsync(sfd->backing, start, end, datasync);
}

long
sysv_shm_fallocate(file *f, int mode, s64 offset, s64 len)
{
	auto *sfd = static_cast<sysv_shm_attachment *>(f->private_data);
	if (!sfd->backing->ops->fallocate)
		return -EOPNOTSUPP;
	return sfd->backing->ops->fallocate(sfd->backing, mode, offset, len);
}

const file_operations sysv_shm_file_operations = [] {
	file_operations ops = {};
	ops.llseek = noop_llseek;
	ops.mmap = sysv_shm_file_mmap;
	ops.release = sysv_shm_file_release;
	ops.fsync = sysv_shm_fsync;
	ops.fallocate = sysv_shm_fallocate;
	return ops;
}();

// The backing file has no parent to name it by: it shows as "/SYSV<key> (deleted)".
const dentry_operations sysv_shm_dentry_operations = [] {
	dentry_operations ops = {};
	ops.dname = simple_dname;
	return ops;
}();

bool
is_attachment_area(const vm_area_struct *area)
{
	return area->vm_ops == &sysv_shm_area_operations;
}

int
sysv_shm_segment_create(sysv_ipc_namespace *ns, const sysv_ipc_get_params *params)
{
	const unsigned long size = params->size;
	if (size == 0 || size > ns->shm_ctlmax)
		return -EINVAL;
	if (size > 0xffffffffu - (SHM_PAGE - 1))
		return -ENOSPC;
	const u32 pages = segment_pages(size);
	if (ns->shm_tot + pages < ns->shm_tot || ns->shm_tot + pages > ns->shm_ctlall)
		return -ENOSPC;
	if (params->flag & SHM_HUGETLB)
		return -EINVAL;
	auto *seg = static_cast<sysv_shm_segment *>(sysv_ipc_alloc(sizeof(sysv_shm_segment)));
	if (!seg)
		return -ENOMEM;
	seg->header.key = params->key;
	seg->header.mode = u16(params->flag & 0777);
	list_init(&seg->shm_clist);
	char name[16];
	(void)snprintf(name, sizeof name, "SYSV%08x", u32(params->key));
	const u32 flags = ((params->flag & SHM_NORESERVE) &&
			   sysctl_overcommit_memory != OVERCOMMIT_NEVER) ? SHMEM_NORESERVE : 0;
	file *f = shmem_file_setup(name, s64(size), flags);
	if (IS_ERR(f)) {
		sysv_ipc_free_unregistered(&seg->header);
		return int(PTR_ERR(f));
	}
	if (!f->f_path.dentry->ops)
		d_set_d_op(f->f_path.dentry, &sysv_shm_dentry_operations);
	task_struct *creator = get_current();
	seg->shm_cprid = sysv_ipc_current_pid();
	seg->shm_ctim = sysv_ipc_now();
	seg->shm_segsz = size;
	seg->shm_file = f;
	seg->shm_creator = creator;
	const int index = sysv_ipc_add(shm_ids(ns), &seg->header, ns->shm_ctlmni);
	if (index < 0) {
		fput(f);
		sysv_ipc_free_unregistered(&seg->header);
		return index;
	}
	list_add(&seg->shm_clist, &creator->sysv_shm_list);
	// The segment keeps its registry id; the backing inode takes it as its number, which
	// is what the process's map listing shows.
	f->inode->ino = u32(seg->header.id);
	ns->shm_tot += pages;
	return seg->header.id;
}

int
segment_check_existing(sysv_ipc_object *obj, const sysv_ipc_get_params *params)
{
	return params->size > segment_of(obj)->shm_segsz ? -EINVAL : 0;
}

constexpr sysv_ipc_kind_operations sysv_shm_segment_ops = {
	.create = sysv_shm_segment_create,
	.associate = nullptr,
	.check_existing = segment_check_existing,
};

struct attach_request {
	u32 address;
	u32 prot;
	u32 map_flags;
	int acc_mode;
	u32 file_mode;
};

int
attach_request_parse(u32 address, int flag, attach_request *req)
{
	req->map_flags = MAP_SHARED;
	if (address == 0) {
		if (flag & SHM_REMAP)
			return -EINVAL;
	} else {
		if (address & (SHMLBA - 1)) {
			if (!(flag & SHM_RND))
				return -EINVAL;
			address &= ~(SHMLBA - 1);
		}
		req->map_flags |= MAP_FIXED;
	}
	req->address = address;
	if (flag & SHM_RDONLY) {
		req->prot = PROT_READ;
		req->acc_mode = 0444;
		req->file_mode = mode_read;
	} else {
		req->prot = PROT_READ | PROT_WRITE;
		req->acc_mode = 0666;
		req->file_mode = mode_read | mode_write;
	}
	if (flag & SHM_EXEC) {
		req->prot |= PROT_EXEC;
		req->acc_mode |= 0111;
	}
	return 0;
}

// Maps f for the request under the address space's lock: the address or an error.
long
attach_map(file *f, const attach_request *req, u32 size, int flag)
{
	mm_struct *mm = get_current()->mm;
	rwsem_write_guard hold(&mm->mmap_sem);
	if (req->address && !(flag & SHM_REMAP)) {
		if (req->address + size < req->address ||
		    find_vma_intersection(mm, req->address, req->address + size))
			return -EINVAL;
	}
	u32 populate = 0;
	return mm_map_range(f, req->address, size, req->prot, req->map_flags, 0, &populate);
}

// The attach file for seg: a new file on the backing file's name, or an error pointer.
file *
attach_file_open(sysv_ipc_namespace *ns, sysv_shm_segment *seg, int id, u32 file_mode)
{
	auto *sfd = static_cast<sysv_shm_attachment *>(kzalloc(sizeof(sysv_shm_attachment),
							      GFP_KERNEL));
	if (!sfd)
		return ERR_PTR<file>(-ENOMEM);
	file *backing = seg->shm_file;
	path_get(&backing->f_path);
	file *f = alloc_file(&backing->f_path, file_mode, &sysv_shm_file_operations);
	if (IS_ERR(f)) {
		path_put(&backing->f_path);
		kfree(sfd);
		return f;
	}
	sfd->id = id;
	sfd->ns = ns;
	sfd->backing = get_file(backing);
	f->private_data = sfd;
	f->mapping = backing->mapping;
	return f;
}

long
attach_segment(sysv_ipc_namespace *ns, int shmid, const attach_request *req, int flag)
{
	sysv_ipc_object *obj = sysv_ipc_find_checked(shm_ids(ns), shmid);
	if (IS_ERR(obj))
		return PTR_ERR(obj);
	if (sysv_ipc_permitted(ns, obj, req->acc_mode))
		return -EACCES;
	if (obj->deleted)
		return -EIDRM;
	sysv_shm_segment *seg = segment_of(obj);
	// The count keeps the segment while the mapping sleeps; the end undoes it.
	seg->shm_nattch++;
	const u32 size = u32(seg->shm_file->inode->size);
	long result;
	file *f = attach_file_open(ns, seg, obj->id, req->file_mode);
	if (IS_ERR(f)) {
		result = PTR_ERR(f);
	} else {
		result = attach_map(f, req, size, flag);
		fput(f);
	}
	rwsem_write_guard hold(&shm_ids(ns)->rwsem);
	detach_one(ns, obj->id);
	return result;
}

// The areas shmdt removes: the attachment starting at address, then the areas of the
// same attachment behind it.
long
detach_areas(mm_struct *mm, u32 address)
{
	vm_area_struct *area = find_vma(mm, address);
	u32 size = 0;
	long result = -EINVAL;
	for (; area; area = area->next) {
		if (is_attachment_area(area) && (area->start - address) / SHM_PAGE == area->page_offset) {
			size = u32(attachment_of(area)->backing->inode->size);
			vm_area_struct *next = area->next;
			(void)mm_unmap_range(mm, area->start, area->end - area->start);
			area = next;
			result = 0;
			break;
		}
	}
	size = page_align_up(size);
	while (area && area->end - address <= size) {
		vm_area_struct *next = area->next;
		if (is_attachment_area(area) && (area->start - address) / SHM_PAGE == area->page_offset)
			(void)mm_unmap_range(mm, area->start, area->end - area->start);
		area = next;
	}
	return result;
}

void
status_record(sysv_shm_segment *seg, bool wide, shmid64_ds *wide_out, shmid_ds_old *old_out)
{
	if (wide) {
		*wide_out = {};
		sysv_ipc_perm_to_user(&seg->header, &wide_out->shm_perm);
		wide_out->shm_segsz = u32(seg->shm_segsz);
		wide_out->shm_atime = seg->shm_atim;
		wide_out->shm_dtime = seg->shm_dtim;
		wide_out->shm_ctime = seg->shm_ctim;
		wide_out->shm_cpid = seg->shm_cprid;
		wide_out->shm_lpid = seg->shm_lprid;
		wide_out->shm_nattch = seg->shm_nattch;
		return;
	}
	*old_out = {};
	sysv_ipc_perm_to_old(&seg->header, &old_out->shm_perm);
	old_out->shm_segsz = s32(seg->shm_segsz);
	old_out->shm_atime = seg->shm_atim;
	old_out->shm_dtime = seg->shm_dtim;
	old_out->shm_ctime = seg->shm_ctim;
	old_out->shm_cpid = seg->shm_cprid;
	old_out->shm_lpid = seg->shm_lprid;
	old_out->shm_nattch = u16(seg->shm_nattch);
}

long
shm_status(sysv_ipc_namespace *ns, int shmid, int cmd, user_ptr<void> buf, bool wide)
{
	sysv_ipc_registry *reg = shm_ids(ns);
	rwsem_read_guard hold(&reg->rwsem);
	sysv_ipc_object *obj = cmd == SHM_STAT ? sysv_ipc_find_index(reg, shmid)
					       : sysv_ipc_find_checked(reg, shmid);
	if (IS_ERR(obj))
		return PTR_ERR(obj);
	if (sysv_ipc_permitted(ns, obj, 0444))
		return -EACCES;
	shmid64_ds wide_out;
	shmid_ds_old old_out;
	status_record(segment_of(obj), wide, &wide_out, &old_out);
	if (wide ? copy_to_user(buf, &wide_out, sizeof wide_out)
		 : copy_to_user(buf, &old_out, sizeof old_out))
		return -EFAULT;
	return cmd == SHM_STAT ? obj->id : 0;
}

long
highest_or_zero(sysv_ipc_registry *reg)
{
	const int highest = sysv_ipc_highest_index(reg);
	return highest < 0 ? 0 : highest;
}

long
shm_limits(sysv_ipc_namespace *ns, user_ptr<void> buf, bool wide)
{
	sysv_ipc_registry *reg = shm_ids(ns);
	rwsem_read_guard hold(&reg->rwsem);
	if (wide) {
		shminfo64 out = {};
		out.shmmax = u32(ns->shm_ctlmax);
		out.shmmin = 1;
		out.shmmni = out.shmseg = u32(ns->shm_ctlmni);
		out.shmall = u32(ns->shm_ctlall);
		if (copy_to_user(buf, &out, sizeof out))
			return -EFAULT;
	} else {
		shminfo_old out = {};
		out.shmmax = ns->shm_ctlmax > 0x7fffffff ? 0x7fffffff : s32(ns->shm_ctlmax);
		out.shmmin = 1;
		out.shmmni = out.shmseg = ns->shm_ctlmni;
		out.shmall = s32(ns->shm_ctlall);
		if (copy_to_user(buf, &out, sizeof out))
			return -EFAULT;
	}
	return highest_or_zero(reg);
}

long
shm_usage(sysv_ipc_namespace *ns, user_ptr<void> buf)
{
	sysv_ipc_registry *reg = shm_ids(ns);
	rwsem_read_guard hold(&reg->rwsem);
	shm_info out = {};
	out.used_ids = reg->in_use;
	out.shm_tot = ns->shm_tot;
	int seen = 0;
	for (int index = 0; index < SYSV_IPC_ID_RANGE && seen < reg->in_use; index++) {
		auto *obj = static_cast<sysv_ipc_object *>(idr_lookup(&reg->ids, index));
		if (!obj)
			continue;
		seen++;
		inode *node = segment_of(obj)->shm_file->inode;
		out.shm_rss += u32(node->mapping->nrpages);
		out.shm_swp += u32(SHMEM_I(node)->swapped_pages);
	}
	if (copy_to_user(buf, &out, sizeof out))
		return -EFAULT;
	return highest_or_zero(reg);
}

long
shm_lock(sysv_ipc_namespace *ns, int shmid, bool lock)
{
	sysv_ipc_object *obj = sysv_ipc_find_checked(shm_ids(ns), shmid);
	if (IS_ERR(obj))
		return PTR_ERR(obj);
	if (obj->deleted)
		return -EIDRM;
	if (!ns_capable(ns->user_ns, CAP_IPC_LOCK)) {
		const u32 euid = current_cred()->euid;
		if (euid != obj->uid && euid != obj->cuid)
			return -EPERM;
		if (lock && current_rlimit(RLIMIT_MEMLOCK) == 0)
			return -EPERM;
	}
	sysv_shm_segment *seg = segment_of(obj);
	if (lock) {
		uid_account *user = current_cred()->account;
		if (int err = shmem_set_memory_lock(seg->shm_file, true, user))
			return err;
		if (!(obj->mode & SHM_LOCKED)) {
			obj->mode |= SHM_LOCKED;
			seg->mlock_user = user;
		}
		return 0;
	}
	if (obj->mode & SHM_LOCKED) {
		file *backing = get_file(seg->shm_file);
		(void)shmem_set_memory_lock(backing, false, seg->mlock_user);
		obj->mode &= u16(~SHM_LOCKED);
		seg->mlock_user = nullptr;
		shmem_mapping_rescan_evictable(backing->mapping);
		fput(backing);
	}
	return 0;
}

long
shm_set(sysv_ipc_namespace *ns, int shmid, user_ptr<void> buf, bool wide)
{
	ipc64_perm perm = {};
	if (wide) {
		shmid64_ds in;
		if (copy_from_user(&in, buf, sizeof in))
			return -EFAULT;
		perm = in.shm_perm;
	} else {
		shmid_ds_old in;
		if (copy_from_user(&in, buf, sizeof in))
			return -EFAULT;
		perm.uid = in.shm_perm.uid;
		perm.gid = in.shm_perm.gid;
		perm.mode = in.shm_perm.mode;
	}
	sysv_ipc_registry *reg = shm_ids(ns);
	rwsem_write_guard hold(&reg->rwsem);
	sysv_ipc_object *obj = sysv_ipc_find_for_change(ns, reg, shmid);
	if (IS_ERR(obj))
		return PTR_ERR(obj);
	if (const int err = sysv_ipc_set_owner_mode(&perm, obj))
		return err;
	segment_of(obj)->shm_ctim = sysv_ipc_now();
	return 0;
}

long
shm_remove(sysv_ipc_namespace *ns, int shmid)
{
	sysv_ipc_registry *reg = shm_ids(ns);
	rwsem_write_guard hold(&reg->rwsem);
	sysv_ipc_object *obj = sysv_ipc_find_for_change(ns, reg, shmid);
	if (IS_ERR(obj))
		return PTR_ERR(obj);
	sysv_shm_segment *seg = segment_of(obj);
	if (seg->shm_nattch == 0) {
		sysv_shm_destroy(ns, seg);
		return 0;
	}
	obj->key = IPC_PRIVATE;
	obj->mode |= SHM_DEST;
	return 0;
}

// Every segment whose creator is gone and that has no attachment goes, when forced
// removal is on or it is marked. Registry held for writing.
void
destroy_orphans_locked(sysv_ipc_namespace *ns)
{
	sysv_ipc_registry *reg = shm_ids(ns);
	for (int index = 0; index < SYSV_IPC_ID_RANGE && reg->in_use; index++) {
		auto *obj = static_cast<sysv_ipc_object *>(idr_lookup(&reg->ids, index));
		if (!obj)
			continue;
		sysv_shm_segment *seg = segment_of(obj);
		if (!seg->shm_creator && may_destroy(ns, seg))
			sysv_shm_destroy(ns, seg);
	}
}

} // namespace

__init void
sysv_shm_init_ns(sysv_ipc_namespace *ns)
{
	ns->shm_ctlmax = 0xfeffffff;
	ns->shm_ctlall = 0xfeffffff;
	ns->shm_ctlmni = 4096;
	ns->shm_rmid_forced = 0;
	ns->shm_tot = 0;
	sysv_ipc_registry_init(shm_ids(ns));
}

void
sysv_shm_destroy_orphans(sysv_ipc_namespace *ns)
{
	rwsem_write_guard hold(&shm_ids(ns)->rwsem);
	destroy_orphans_locked(ns);
}

void
shm_exit_task(task_struct *task)
{
	if (list_empty(&task->sysv_shm_list))
		return;
	sysv_ipc_namespace *ns = current_ipc_ns();
	sysv_ipc_registry *reg = shm_ids(ns);
	rwsem_write_guard hold(&reg->rwsem);
	while (!list_empty(&task->sysv_shm_list)) {
		auto *seg = list_entry(task->sysv_shm_list.next, sysv_shm_segment, shm_clist);
		seg->shm_creator = nullptr;
		list_del_init(&seg->shm_clist);
		if (ns->shm_rmid_forced && seg->shm_nattch == 0)
			sysv_shm_destroy(ns, seg);
	}
}

long
sysv_shmget(int key, unsigned long size, int flag)
{
	sysv_ipc_namespace *ns = current_ipc_ns();
	const sysv_ipc_get_params params = {key, flag, size};
	return sysv_ipc_get(ns, shm_ids(ns), &sysv_shm_segment_ops, &params);
}

long
sysv_shmat(int shmid, u32 address, int flag, u32 *attached)
{
	if (shmid < 0)
		return -EINVAL;
	attach_request req;
	if (const int err = attach_request_parse(address, flag, &req))
		return err;
	const long result = attach_segment(current_ipc_ns(), shmid, &req, flag);
	if (result < 0)
		return result;
	*attached = u32(result);
	return 0;
}

long
sysv_shmdt(u32 address)
{
	if (address & (SHM_PAGE - 1))
		return -EINVAL;
	mm_struct *mm = get_current()->mm;
	rwsem_write_guard hold(&mm->mmap_sem);
	return detach_areas(mm, address);
}

long
sysv_shmctl(int shmid, int cmd, user_ptr<void> buf)
{
	sysv_ipc_namespace *ns = current_ipc_ns();
	if (shmid < 0 || cmd < 0)
		return -EINVAL;
	const bool wide = sysv_ipc_command_version(&cmd);
	switch (cmd) {
	case IPC_RMID:
		return shm_remove(ns, shmid);
	case IPC_SET:
		return shm_set(ns, shmid, buf, wide);
	case IPC_STAT:
	case SHM_STAT:
		return shm_status(ns, shmid, cmd, buf, wide);
	case IPC_INFO:
		return shm_limits(ns, buf, wide);
	case SHM_INFO:
		return shm_usage(ns, buf);
	case SHM_LOCK:
	case SHM_UNLOCK:
		return shm_lock(ns, shmid, cmd == SHM_LOCK);
	}
	return -EINVAL;
}

} // namespace kernel
