// tmpfs regular files: reading (holes read as zeros without allocating), buffered writes
// through write_begin/write_end with the write and grow seals, seeking to data and holes,
// preallocation and hole punching, and the mapping-area operations with their faults.
//
// A hole punch publishes a progress record on the inode (its private pointer) while it
// runs: faults do not take the inode mutex, so a fault inside the punched range waits on
// the record's queue instead of filling the range again behind the punch.
#include <asm/mm/cacheflush.h>
#include <kernel/fs/attr.h>
#include <kernel/sched/cond_resched.h>
#include <kernel/errno.h>
#include <kernel/file/file.h>
#include <kernel/uaccess/iov_iter.h>
#include <kernel/fs/libfs.h>
#include <lib/err.h>
#include <kernel/mm/mm.h>
#include <kernel/mm/mm_fault.h>
#include <kernel/mm/mm_protect.h>
#include <kernel/pagecache/pagemap.h>
#include <kernel/file/read_write.h>
#include <kernel/sched/sched.h>
#include <kernel/sched/sched_sleep.h>
#include <kernel/signal/signal_pending.h>
#include <kernel/mm/reclaim/swap.h>
#include <kernel/sched/task_state.h>
#include <kernel/sched/wait.h>
#include <kernel/pagecache/writeback.h>
#include <lib/string.h>
#include <uapi/fs/fcntl.h>

#include "shmem_internal.h"

namespace kernel {

namespace {

constexpr int FALLOCATE_KEEP_SIZE = 0x1;
constexpr int FALLOCATE_PUNCH_HOLE = 0x2;
constexpr s64 SHMEM_MAX_BYTES = 0x7ffffffffffll;
constexpr unsigned SEEK_SCAN_BATCH = 14;

// The progress of a running preallocation or hole punch.
struct shmem_falloc_record {
	wait_queue_head *waitq;		// hole punch only: faults in the range wait here
	unsigned long start;		// first page of the range
	unsigned long next;		// the next page to be done (the end for a punch)
	unsigned long nr_falloced;	// pages newly allocated, not yet up to date
	unsigned long nr_unswapped;	// pages reclaim refused to swap out
};

shmem_falloc_record *
falloc_record(inode *node)
{
	return static_cast<shmem_falloc_record *>(node->private_data);
}

void
file_accessed(file *f)
{
	if (!(f->flags & O_NOATIME))
		touch_atime(&f->f_path);
}

// ---- Reading ----

ssize_t
shmem_read_iter(kiocb *iocb, iov_iter *to)
{
	file *f = iocb->filp;
	inode *node = f->inode;
	address_space *mapping = node->mapping;
	// Kernel readers (the loop device's way of reading) get holes filled so that they
	// see real pages; user readers never allocate.
	const shmem_get_mode mode = (to->type & ITER_KERNEL) ? SHMEM_GET_DIRTY : SHMEM_GET_READ;
	// Nothing lies at or past the end, where a position's page index may not even fit.
	if (iocb->pos >= node->size)
		return 0;
	unsigned long index = (unsigned long)(u64(iocb->pos) >> SHMEM_PAGE_SHIFT);
	size_t offset = size_t(iocb->pos & (SHMEM_PAGE_SIZE - 1));
	ssize_t copied = 0;
	int err = 0;

	for (;;) {
		page *pg = nullptr;
		err = shmem_page_get(node, index, &pg, mode, mapping_gfp_mask(mapping), nullptr);
		if (err) {
			if (err == -EINVAL)	// past the end of file
				err = 0;
			break;
		}
		if (pg)
			unlock_page(pg);

		// The size may have changed while the page was looked up.
		const s64 size = node->size;
		const unsigned long end_index = (unsigned long)(u64(size) >> SHMEM_PAGE_SHIFT);
		size_t nr = SHMEM_PAGE_SIZE;
		if (index >= end_index) {
			nr = index > end_index ? 0 : size_t(size & (SHMEM_PAGE_SIZE - 1));
			if (nr <= offset) {
				if (pg)
					put_page(pg);
				break;
			}
		}
		nr -= offset;

		size_t ret;
		if (pg) {
			// A user may have written the page through a mapping with another colour.
			if (mapping_writably_mapped(mapping))
				flush_dcache_page(pg);
			if (!offset)
				mark_page_accessed(pg);
			ret = copy_page_to_iter(pg, offset, nr, to);
			put_page(pg);
		} else {
			ret = iov_iter_zero(nr, to);
		}
		copied += ssize_t(ret);
		offset += ret;
		index += offset >> SHMEM_PAGE_SHIFT;
		offset &= SHMEM_PAGE_SIZE - 1;
		if (!iov_iter_count(to))
			break;
		if (ret < nr) {
			err = -EFAULT;
			break;
		}
		(void)_cond_resched();
	}
	iocb->pos = (s64(index) << SHMEM_PAGE_SHIFT) + s64(offset);
	file_accessed(f);
	return copied ? copied : err;
}

// ---- Writing ----

int
shmem_buffered_write_begin(file *, address_space *mapping, s64 pos, unsigned len, unsigned,
			   page **pagep, void **)
{
	inode *node = mapping->host;
	const u32 seals = SHMEM_I(node)->seals;
	if (seals & F_SEAL_WRITE)
		return -EPERM;
	if ((seals & F_SEAL_GROW) && pos + s64(len) > node->size)
		return -EPERM;
	return shmem_page_get(node, (unsigned long)(u64(pos) >> SHMEM_PAGE_SHIFT), pagep,
			      SHMEM_GET_WRITE, mapping_gfp_mask(mapping), nullptr);
}

int
shmem_buffered_write_end(file *, address_space *mapping, s64 pos, unsigned, unsigned copied,
			 page *pg, void *)
{
	inode *node = mapping->host;
	if (!page_flag_test(pg, PG_uptodate)) {
		if (copied < SHMEM_PAGE_SIZE) {
			// A new page: what the copy did not fill must not show old memory.
			const size_t from = size_t(pos & (SHMEM_PAGE_SIZE - 1));
			char *base = static_cast<char *>(page_address(pg));
			memset(base, 0, from);
			memset(base + from + copied, 0, SHMEM_PAGE_SIZE - from - copied);
			flush_dcache_page(pg);
		}
		page_flag_set(pg, PG_uptodate);
	}
	if (pos + s64(copied) > node->size)
		node->size = pos + s64(copied);
	(void)set_page_dirty(pg);
	unlock_page(pg);
	put_page(pg);
	return int(copied);
}

// ---- Seeking ----

bool
entry_is_data(void *entry)
{
	if (radix_tree_exceptional_entry(entry))
		return true;	// swapped out: data
	return page_flag_test(static_cast<page *>(entry), PG_uptodate);
}

// The first index in [index, end) holding data (whence SEEK_DATA) or a hole (SEEK_HOLE);
// end when there is none.
unsigned long
shmem_seek_scan(address_space *mapping, unsigned long index, unsigned long end, int whence)
{
	void *entries[SEEK_SCAN_BATCH];
	unsigned long indices[SEEK_SCAN_BATCH];
	unsigned batch = 1;
	while (index < end) {
		unsigned n = page_cache_gather_entries(mapping, index, batch, entries, indices);
		batch = SEEK_SCAN_BATCH;
		if (!n)
			return whence == SEEK_DATA ? end : index;
		unsigned i = 0;
		bool found = false;
		for (; i < n && !found; i++) {
			if (indices[i] > index && whence == SEEK_HOLE) {
				found = true;	// a missing index is a hole
				break;
			}
			if (indices[i] >= end)
				break;
			index = indices[i];
			found = entry_is_data(entries[i]) == (whence == SEEK_DATA);
			if (!found)
				index++;
		}
		for (unsigned j = 0; j < n; j++)
			if (!radix_tree_exceptional_entry(entries[j]))
				put_page(static_cast<page *>(entries[j]));
		if (found)
			return index;
		if (i < n)	// an entry at or past end
			return whence == SEEK_DATA ? end : index;
	}
	return end;
}

s64
shmem_seek(file *f, s64 offset, int whence)
{
	inode *node = f->inode;
	if (whence != SEEK_DATA && whence != SEEK_HOLE)
		return generic_file_llseek_size(f, offset, whence, SHMEM_MAX_BYTES, node->size);
	mutex_lock(&node->i_mutex);
	const s64 size = node->size;
	if (offset < 0) {
		offset = -EINVAL;
	} else if (offset >= size) {
		offset = -ENXIO;
	} else {
		const unsigned long start = (unsigned long)(u64(offset) >> SHMEM_PAGE_SHIFT);
		const unsigned long end = (unsigned long)((u64(size) + SHMEM_PAGE_SIZE - 1) >>
							  SHMEM_PAGE_SHIFT);
		const s64 found = s64(shmem_seek_scan(node->mapping, start, end, whence))
				  << SHMEM_PAGE_SHIFT;
		if (found > offset) {
			if (found < size)
				offset = found;
			else if (whence == SEEK_DATA)
				offset = -ENXIO;
			else
				offset = size;
		}
	}
	if (offset >= 0)
		offset = vfs_setpos(f, offset, SHMEM_MAX_BYTES);
	mutex_unlock(&node->i_mutex);
	return offset;
}

// ---- Preallocation and hole punching ----

long
shmem_punch_hole(inode *node, s64 offset, s64 len)
{
	if (SHMEM_I(node)->seals & F_SEAL_WRITE)
		return -EPERM;
	wait_queue_head waitq;
	init_waitqueue_head(&waitq);
	shmem_falloc_record rec = {};
	rec.waitq = &waitq;
	rec.start = (unsigned long)(u64(offset + SHMEM_PAGE_SIZE - 1) >> SHMEM_PAGE_SHIFT);
	rec.next = (unsigned long)(u64(offset + len) >> SHMEM_PAGE_SHIFT);
	node->private_data = &rec;

	// Whole pages leave every shared mapping; private copies stay.
	const s64 unmap_start = s64(rec.start) << SHMEM_PAGE_SHIFT;
	const s64 unmap_end = (s64(rec.next) << SHMEM_PAGE_SHIFT) - 1;
	if (unmap_start < unmap_end)
		unmap_mapping_range(node->mapping, unmap_start, unmap_end + 1 - unmap_start, 0);
	shmem_truncate_range(node, offset, offset + len - 1);

	node->private_data = nullptr;
	wake_up_all(&waitq);
	return 0;
}

long
shmem_allocate_range(inode *node, int mode, s64 offset, s64 len)
{
	int err = inode_newsize_ok(node, offset + len);
	if (err)
		return err;
	if ((SHMEM_I(node)->seals & F_SEAL_GROW) && offset + len > node->size)
		return -EPERM;
	const unsigned long start = (unsigned long)(u64(offset) >> SHMEM_PAGE_SHIFT);
	const unsigned long end = (unsigned long)((u64(offset + len) + SHMEM_PAGE_SIZE - 1) >>
						  SHMEM_PAGE_SHIFT);
	const shmem_mount_record *mrec = shmem_sb(node->sb);
	// Refused before anything is allocated, rather than after filling the mount.
	if (mrec->block_limit && end - start > mrec->block_limit)
		return -ENOSPC;

	shmem_falloc_record rec = {};
	rec.start = rec.next = start;
	node->private_data = &rec;
	for (unsigned long index = start; index < end; index++) {
		page *pg = nullptr;
		if (signal_pending(get_current()))
			err = -EINTR;
		else if (rec.nr_unswapped > rec.nr_falloced)
			err = -ENOMEM;
		else
			err = shmem_page_get(node, index, &pg, SHMEM_GET_FALLOC,
					     mapping_gfp_mask(node->mapping), nullptr);
		if (err) {
			// Leave nothing behind that this call allocated and nobody wrote.
			if (index > start)
				shmem_range_remove(node, s64(start) << SHMEM_PAGE_SHIFT,
						   (s64(index) << SHMEM_PAGE_SHIFT) - 1, true);
			node->private_data = nullptr;
			return err;
		}
		rec.next++;
		if (!page_flag_test(pg, PG_uptodate))
			rec.nr_falloced++;
		(void)set_page_dirty(pg);
		unlock_page(pg);
		put_page(pg);
		(void)_cond_resched();
	}
	if (!(mode & FALLOCATE_KEEP_SIZE) && offset + len > node->size)
		node->size = offset + len;
	node->ctime = current_fs_time(node->sb);
	node->private_data = nullptr;
	return 0;
}

long
shmem_preallocate(file *f, int mode, s64 offset, s64 len)
{
	if (mode & ~(FALLOCATE_KEEP_SIZE | FALLOCATE_PUNCH_HOLE))
		return -EOPNOTSUPP;
	inode *node = f->inode;
	mutex_lock(&node->i_mutex);
	long err = (mode & FALLOCATE_PUNCH_HOLE) ? shmem_punch_hole(node, offset, len)
						 : shmem_allocate_range(node, mode, offset, len);
	mutex_unlock(&node->i_mutex);
	return err;
}

// ---- Mappings ----

// Whether the fault must not fill its page because a hole punch is clearing it; then the
// result to return (having waited once for the punch when the fault may be retried).
// Unchecked: mmap_sem is released on the waiting path only, as a retry result says.
bool
fault_meets_punch(vm_area_struct *area, inode *node, vma_fault_request *vmf, int *result)
	NO_THREAD_SAFETY_ANALYSIS
{
	shmem_falloc_record *rec = falloc_record(node);
	if (!rec || !rec->waitq || vmf->page_offset < rec->start || vmf->page_offset >= rec->next)
		return false;
	*result = int(FAULT_RES_NOPAGE);
	if ((vmf->flags & FAULT_REQ_ALLOW_RETRY) && !(vmf->flags & FAULT_REQ_RETRY_NOWAIT)) {
		wait_queue_entry wait = {};
		wait_queue_head *waitq = rec->waitq;
		// Queued before the semaphore goes, so the punch's wake-up cannot be missed; the
		// entry is removed by the wake-up itself, so the punch's queue may go away then.
		prepare_to_wait(waitq, &wait, TASK_UNINTERRUPTIBLE);
		up_read(&area->mm->mmap_sem);
		schedule();
		finish_wait(waitq, &wait);
		*result = int(FAULT_RES_RETRY);
	}
	return true;
}

int
shmem_page_fault(vm_area_struct *area, vma_fault_request *vmf)
{
	inode *node = area->vm_file->inode;
	int result = 0;
	if (fault_meets_punch(area, node, vmf, &result))
		return result;
	u32 fault_result = 0;
	int err = shmem_page_get(node, vmf->page_offset, &vmf->page, SHMEM_GET_CACHE,
				 mapping_gfp_mask(node->mapping), &fault_result);
	if (err)
		return int(err == -ENOMEM ? FAULT_RES_OOM : FAULT_RES_SIGBUS);
	return int(fault_result | FAULT_RES_LOCKED);
}

const vma_operations shmem_vm_operations = {
	.fault = shmem_page_fault,
	.map_pages = filemap_map_pages,
	.remap_pages = generic_file_remap_pages,
};

// Shared areas count on the mapping as possible writers once linked; the write seal holds
// that count at -1 to keep new ones out.
int
shmem_map_file(file *f, vm_area_struct *area)
{
	// A write seal's refusal of shared mappings is the mapping's writable count's
	// (mapping_map_writable, taken before this is called).
	file_accessed(f);
	area->vm_ops = &shmem_vm_operations;
	return 0;
}

} // namespace

bool
shmem_falloc_refuses_swap(inode *node, unsigned long index)
{
	shmem_falloc_record *rec = falloc_record(node);
	if (!rec || rec->waitq || index < rec->start || index >= rec->next)
		return false;
	rec->nr_unswapped++;
	return true;
}

const mapping_operations shmem_mapping_operations = {
	.writepage = shmem_page_to_swap,
	.set_page_dirty = set_page_dirty_flag_only,
	.write_begin = shmem_buffered_write_begin,
	.write_end = shmem_buffered_write_end,
	.error_remove_page = generic_error_remove_page,
};

const file_operations shmem_file_operations = {
	.llseek = shmem_seek,
	.read_iter = shmem_read_iter,
	.write_iter = generic_file_write_iter,
	.mmap = shmem_map_file,
	.fsync = noop_fsync,
	.fallocate = shmem_preallocate,
};

int
shmem_back_shared_anon(vm_area_struct *area)
{
	file *f = shmem_file_setup("dev/zero", s64(area->end - area->start), area->vm_flags);
	if (IS_ERR(f))
		return int(PTR_ERR(f));
	if (area->vm_file)
		fput(area->vm_file);
	area->vm_file = f;
	area->vm_ops = &shmem_vm_operations;
	return 0;
}

} // namespace kernel
