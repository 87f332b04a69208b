// The mmap family: choosing a free range, validating a request, creating its area (merged
// into a neighbour where possible) and the system-call bodies. Every step that can fail
// before the area is linked leaves nothing behind.
#include <kernel/errno.h>
#include <kernel/file/fdtable.h>
#include <kernel/file/file.h>
#include <kernel/fs/fs.h>
#include <kernel/fs/inode.h>
#include <kernel/fs/locks.h>
#include <kernel/locking/rwsem.h>
#include <kernel/mm/mlock.h>
#include <kernel/mm/mm.h>
#include <kernel/mm/shmem_fs.h>
#include <kernel/sched/sched.h>

#include "mmap_internal.h"

namespace kernel {

namespace {

mm_struct *
current_mm()
{
	task_struct *task = get_current();
	return task ? task->mm : nullptr;
}

bool
is_private_writable(u32 vm_flags)
{
	return (vm_flags & (VMA_SHARED | VMA_WRITE)) == VMA_WRITE;
}

bool
memlock_allows(mm_struct *mm, u32 pages)
{
	const u32 limit = current_rlimit(RLIMIT_MEMLOCK);
	if (limit == RLIM_INFINITY || current_has_capability(CAP_IPC_LOCK))
		return true;
	return u64(mm->locked_pages) + pages <= limit >> 12;
}

} // namespace

long
get_unmapped_area(file *file, u32 address, u32 length, u32 page_offset, u32 flags)
{
	if (length > TASK_SIZE)
		return -ENOMEM;
	mm_struct *mm = current_mm();
	if (!mm || !mm->unmapped_area_fn)
		return -ENOMEM;
	// A file that places its own mappings (a /proc file passing the call on to its
	// driver) decides; every other search is the layout's.
	long result;
	if (file && file->ops && file->ops->get_unmapped_area)
		result = long(file->ops->get_unmapped_area(file, address, length, page_offset, flags));
	else
		result = mm->unmapped_area_fn(file, address, length, page_offset, flags);
	if (result < 0)
		return result;
	const u32 found = u32(result);
	if (found > TASK_SIZE - length)
		return -ENOMEM;
	if (found & 0xfff)
		return -EINVAL;
	if (int err = mmap_low_address_check(found))
		return err;
	return result;
}

namespace {

// The mapping type and access of a file mapping against the file's open mode: 0 or an
// error; vm_flags gains the shared bits and loses what the file cannot give.
long
file_map_flags_check(file *f, u32 type, u32 prot, u32 *vm_flags)
{
	if (!f->ops || !f->ops->mmap)
		return -ENODEV;
	if (type == MAP_SHARED) {
		if ((prot & PROT_WRITE) && !(f->mode & mode_write))
			return -EACCES;
		// A store through the mapping would bypass both the append rule and the locks.
		inode *node = f->inode;
		if (node && (f->mode & mode_write) && (node->flags & inode_flag::append))
			return -EACCES;
		if (node && mandatory_lock(node) && locks_mandatory_conflict(f))
			return -EAGAIN;
		*vm_flags |= VMA_SHARED | VMA_MAYSHARE;
		if (!(f->mode & mode_write))
			*vm_flags &= ~(VMA_MAYWRITE | VMA_SHARED);
	} else if (type != MAP_PRIVATE) {
		return -EINVAL;
	}
	if (!(f->mode & mode_read))
		return -EACCES;
	return 0;
}

// Gives a new area its file: a reference, the deny-write check, then the file's own mmap
// operation, which installs the area's operations. 0 or an error (nothing held then).
int
file_area_attach(vm_area_struct *area, file *f)
{
	inode *node = f->inode;
	if ((area->vm_flags & VMA_DENYWRITE) && node && atomic_read(&node->write_count) > 0)
		return -ETXTBSY;
	// Held until the area is linked (mm_map_region lets it go then).
	if ((area->vm_flags & VMA_SHARED) && f->mapping) {
		if (const int err = mapping_map_writable(f->mapping))
			return err;
	}
	area->vm_file = f;
	get_file(f);
	const int err = f->ops->mmap(f, area);
	if (err) {
		if ((area->vm_flags & VMA_SHARED) && f->mapping)
			mapping_unmap_writable(f->mapping);
		if (area->vm_file)
			fput(area->vm_file);
		area->vm_file = nullptr;
	}
	return err;
}

} // namespace

long
mm_map_range(file *file, u32 address, u32 length, u32 prot, u32 flags, u32 page_offset,
	     u32 *populate)
{
	mm_struct *mm = current_mm();
	*populate = 0;
	if (!mm)
		return -ENOMEM;
	task_struct *task = get_current();
	if ((prot & PROT_READ) && (task->personality & READ_IMPLIES_EXEC))
		prot |= PROT_EXEC;
	if (!length)
		return -EINVAL;
	if (!(flags & MAP_FIXED) && address && address < mmap_min_addr)
		address = page_align_up(mmap_min_addr);
	length = page_align_up(length);
	if (!length)
		return -ENOMEM;
	const u32 pages = length >> 12;
	if (page_offset + pages < page_offset)
		return -EOVERFLOW;
	if (u32(mm->area_count) > sysctl_max_map_count)
		return -ENOMEM;

	const long found = get_unmapped_area(file, address, length, page_offset, flags);
	if (found < 0)
		return found;
	address = u32(found);

	u32 vm_flags = (prot & (PROT_READ | PROT_WRITE | PROT_EXEC)) | mm->default_area_flags |
		       VMA_MAYREAD | VMA_MAYWRITE | VMA_MAYEXEC;
	if (flags & MAP_GROWSDOWN)
		vm_flags |= VMA_GROWSDOWN;
	if (flags & MAP_DENYWRITE)
		vm_flags |= VMA_DENYWRITE;
	if (flags & MAP_LOCKED) {
		if (!can_do_mlock())
			return -EPERM;
		vm_flags |= VMA_LOCKED;
	}
	if ((vm_flags & VMA_LOCKED) && !memlock_allows(mm, pages))
		return -EAGAIN;

	const u32 type = flags & MAP_TYPE;
	if (file) {
		const long err = file_map_flags_check(file, type, prot, &vm_flags);
		if (err)
			return err;
	} else if (type == MAP_SHARED) {
		if (vm_flags & VMA_GROWSDOWN)
			return -EINVAL;
		page_offset = 0;
		vm_flags |= VMA_SHARED | VMA_MAYSHARE;
	} else if (type == MAP_PRIVATE) {
		page_offset = address >> 12;
	} else {
		return -EINVAL;
	}
	if ((flags & MAP_NORESERVE) && sysctl_overcommit_memory != OVERCOMMIT_NEVER)
		vm_flags |= VMA_NORESERVE;

	const long result = mm_map_region(file, address, length, vm_flags, page_offset);
	if (result >= 0 && ((vm_flags & VMA_LOCKED) ||
			    (flags & (MAP_POPULATE | MAP_NONBLOCK)) == MAP_POPULATE))
		*populate = length;
	return result;
}

long
mm_map_region(file *file, u32 address, u32 length, u32 vm_flags, u32 page_offset)
{
	mm_struct *mm = current_mm();
	const u32 end = address + length, pages = length >> 12;

	// Areas inside the range are about to be replaced: only the net growth counts.
	if (!mm_may_expand(mm, pages) &&
	    !mm_may_expand(mm, pages - vma_pages_in_range(mm, address, end)))
		return -ENOMEM;

	vm_area_struct *prev;
	rbtree_node **link, *parent;
	while (vma_find_links(mm, address, end, &prev, &link, &parent)) {
		if (mm_unmap_range(mm, address, length))
			return -ENOMEM;
	}

	if (is_private_writable(vm_flags) && !(vm_flags & VMA_NORESERVE)) {
		if (vm_commit_charge_current(mm, pages))
			return -ENOMEM;
		vm_flags |= VMA_ACCOUNT;
	}

	vm_area_struct *area = vma_try_merge(mm, prev, address, end, vm_flags, nullptr, file,
					     page_offset);
	if (!area) {
		area = vma_alloc_zeroed();
		if (!area) {
			if (vm_flags & VMA_ACCOUNT)
				vm_commit_uncharge(pages);
			return -ENOMEM;
		}
		area->mm = mm;
		area->start = address;
		area->end = end;
		area->vm_flags = vm_flags;
		area->page_prot = vm_get_page_prot(vm_flags);
		area->page_offset = page_offset;
		bool writable_held = false;
		if (file) {
			const int err = file_area_attach(area, file);
			if (err) {
				vma_free(area);
				if (vm_flags & VMA_ACCOUNT)
					vm_commit_uncharge(pages);
				return err;
			}
			writable_held = (vm_flags & VMA_SHARED) && file->mapping;
			vm_flags = area->vm_flags;
		} else if (vm_flags & VMA_SHARED) {
			// Shared anonymous memory lives in an unlinked tmpfs file, so that every
			// process the area is inherited by sees the same pages.
			const int err = shmem_back_shared_anon(area);
			if (err) {
				vma_free(area);
				return err;
			}
		}
		mm_link_vma(mm, area, prev, link, parent);
		if (writable_held)
			mapping_unmap_writable(file->mapping);
	}

	vm_usage_account(mm, vm_flags, file, long(pages));
	if (vm_flags & VMA_LOCKED) {
		if (vm_flags & VMA_SPECIAL)
			area->vm_flags &= ~VMA_LOCKED;
		else
			mm->locked_pages += pages;
	}
	vma_refresh_page_prot(area);
	return long(address);
}

long
vm_map_locked_populate(file *file, u32 address, u32 length, u32 prot, u32 flags, u32 page_offset)
{
	mm_struct *mm = current_mm();
	if (!mm)
		return -ENOMEM;
	u32 populate;
	down_write(&mm->mmap_sem);
	const long result = mm_map_range(file, address, length, prot, flags, page_offset, &populate);
	up_write(&mm->mmap_sem);
	if (result >= 0 && populate)
		(void)mm_fault_in_range(u32(result), populate, true);
	return result;
}

long
vm_mmap(file *file, u32 address, u32 length, u32 prot, u32 flags, u32 offset)
{
	if (u64(offset) + page_align_up(length) > 0xffffffffu || (offset & 0xfff))
		return -EINVAL;
	return vm_map_locked_populate(file, address, length, prot, flags, offset >> 12);
}

long
mmap_by_page_offset(u32 address, u32 length, u32 prot, u32 flags, int fd, u32 page_offset)
{
	file *file = nullptr;
	if (!(flags & MAP_ANONYMOUS)) {
		file = fget(fd);
		if (!file)
			return -EBADF;
	}
	long result = -EINVAL;
	if (!(flags & MAP_HUGETLB)) {
		flags &= ~(MAP_EXECUTABLE | MAP_DENYWRITE);
		result = vm_map_locked_populate(file, address, length, prot, flags, page_offset);
	}
	if (file)
		fput(file);
	return result;
}

} // namespace kernel
