// kernfs file nodes as open files: open with the hierarchy's permission check, reads
// through the sequential-file layer (seq_show) or directly (read), writes of at most one
// page (or the atomic length) handed to the owner NUL-terminated, poll on the node's
// notification count, and mmap with the owner's mapping operations wrapped so that every
// call runs inside an active reference.
//
// Every call into the owner holds the open file's mutex, then an active reference on the
// node; the mutex is taken first and released last. A node being removed refuses with
// -ENODEV and its callbacks are never called again.
//
// Locks: kernfs_open_file_mutex and the open-state lock (interrupts disabled) over a
// node's open-state pointer and its list of handles.
#include <lib/err.h>
#include <kernel/errno.h>
#include <kernel/file/file.h>
#include <kernel/fs/inode.h>
#include <kernel/irq/irqflags.h>
#include <kernel/fstypes/kernfs.h>
#include <kernel/mm/mm.h>
#include <kernel/mm/page.h>
#include <kernel/pagecache/pagemap.h>
#include <kernel/file/poll.h>
#include <kernel/file/read_write.h>
#include <kernel/fs/seq_file.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/uaccess/uaccess.h>
#include <kernel/fs/attr.h>

#include "kernfs_internal.h"

namespace kernel {

namespace {

// Each open file carries a handle, reached through the seq_file that kernfs_fop_open installs, and
// the handles of one node hang off a shared open state that carries its event count and poll
// queue. Reads, writes and mmap find the handle, lock it, take an active reference and call the
// owner's callback table. Faults, which run later, go through wrapper operations that take the
// reference again. Removal calls kernfs_unmap_bin_file, which walks the handles of the open state
// to tear down mappings. An open must therefore attach its handle last, and a release must detach
// it first.
constexpr size_t KERNFS_IO_MAX = 4096;
// Readable, writable, error and priority: the answer for a changed or removed file.
constexpr unsigned KERNFS_POLL_CHANGED = DEFAULT_POLLMASK | POLLERR | POLLPRI;

// List and pointer changes take this mutex and the interrupt guard together, so holding either one
// is enough to read them. kernfs_unmap_bin_file relies on that: it pins the state under the guard
// alone and walks the list under the mutex alone.
mutex kernfs_open_file_mutex = MUTEX_INITIALIZER(kernfs_open_file_mutex);

// The file's private data is the seq_file, and the handle hangs one level below it. This holds for
// files without seq_show too, because the open calls seq_open for them as well.
kernfs_open_handle *
kernfs_of(file *f)
{
	return static_cast<kernfs_open_handle *>(static_cast<seq_file *>(f->private_data)->private_data);
}

// Call this with an active reference held on kn. Code that must know about a callback without one
// tests the has_seq_show and has_mmap flags instead.
const kernfs_file_callbacks *
kernfs_ops(const kernfs_node *kn)
{
	return kn->file.ops;
}

// ---- The sequential read ----

void
kernfs_seq_stop_active(seq_file *sf, void *v)
{
	auto *of = static_cast<kernfs_open_handle *>(sf->private_data);
	const kernfs_file_callbacks *ops = kernfs_ops(of->kn);
	if (ops->seq_stop)
		ops->seq_stop(sf, v);
	kernfs_active_put(of->kn);
}

// Start and stop are called in turn: the lock is held from one to the other.
void *
kernfs_seq_start(seq_file *sf, s64 *pos) NO_THREAD_SAFETY_ANALYSIS
{
	// The sequential layer calls stop even when start returns an error, so the mutex stays locked
	// on the failure paths and kernfs_seq_stop unlocks it.
	auto *of = static_cast<kernfs_open_handle *>(sf->private_data);
	mutex_lock(&of->lock);
	if (!kernfs_active_get(of->kn))
		return ERR_PTR(-ENODEV);
	const kernfs_file_callbacks *ops = kernfs_ops(of->kn);
	if (ops->seq_start) {
		void *next = ops->seq_start(sf, pos);
		// -ENODEV from the owner looks the same to stop as a failed kernfs_active_get. Dropping
		// the reference here gives that value one meaning in stop: no active reference is held.
		// Without this the reference would leak and a removal would wait forever.
		if (next == ERR_PTR(-ENODEV))
			kernfs_seq_stop_active(sf, next);
		return next;
	}
	// Without an iterator the file is one record.
	return *pos ? nullptr : SEQ_START_TOKEN;
}

void *
kernfs_seq_next(seq_file *sf, void *v, s64 *pos)
{
	auto *of = static_cast<kernfs_open_handle *>(sf->private_data);
	const kernfs_file_callbacks *ops = kernfs_ops(of->kn);
	if (ops->seq_next) {
		void *next = ops->seq_next(sf, v, pos);
		if (next == ERR_PTR(-ENODEV))
			kernfs_seq_stop_active(sf, next);
		return next;
	}
	// Moving the position ends the file after one record: the first read starts at 0 and gets the
	// token, this makes it 1, and a start at 1 returns null.
	++*pos;
	return nullptr;
}

void
kernfs_seq_stop(seq_file *sf, void *v) NO_THREAD_SAFETY_ANALYSIS
{
	auto *of = static_cast<kernfs_open_handle *>(sf->private_data);
	if (v != ERR_PTR(-ENODEV))
		kernfs_seq_stop_active(sf, v);
	mutex_unlock(&of->lock);
}

int
kernfs_seq_show(seq_file *sf, void *v)
{
	auto *of = static_cast<kernfs_open_handle *>(sf->private_data);
	// The count is recorded before the owner produces its text. A notification arriving during
	// seq_show then leaves the two counts different, and the next poll reports the change.
	of->event = atomic_read(&of->kn->file.open->event);
	return kernfs_ops(of->kn)->seq_show(sf, v);
}

const seq_operations kernfs_seq_ops = {
	.start = kernfs_seq_start,
	.stop = kernfs_seq_stop,
	.next = kernfs_seq_next,
	.show = kernfs_seq_show,
};

// ---- Open state ----

int
kernfs_get_open_state(kernfs_node *kn, kernfs_open_handle *of)
{
	kernfs_node_open_state *fresh = nullptr;
	// The first opener takes two passes: the first finds no state and allocates one with the locks
	// released, as GFP_KERNEL may sleep, and the second publishes it and raises refcnt from 0 to
	// 1. If another opener published its own in between, that one is used and the spare is freed.
	for (;;) {
		kernfs_node_open_state *on;
		mutex_lock(&kernfs_open_file_mutex);
		{
			irq_guard open_state_lock;
			if (!kn->file.open && fresh) {
				kn->file.open = fresh;
				fresh = nullptr;
			}
			on = kn->file.open;
			if (on) {
				atomic_inc(&on->refcnt);
				list_add_tail(&of->list, &on->files);
			}
		}
		mutex_unlock(&kernfs_open_file_mutex);
		if (on) {
			kfree(fresh);
			return 0;
		}
		fresh = static_cast<kernfs_node_open_state *>(
			kmalloc(sizeof(kernfs_node_open_state), GFP_KERNEL));
		if (!fresh)
			return -ENOMEM;
		atomic_set(&fresh->refcnt, 0);
		// A new handle is zeroed, so its event 0 differs from 1 and a poll before the first
		// seq_show reports a change.
		atomic_set(&fresh->event, 1);
		__init_waitqueue_head(&fresh->poll, "&new_on->poll", nullptr);
		list_init(&fresh->files);
	}
}

// Detaches of (or, for null, only the pin kernfs_unmap_bin_file took); the last user frees
// the state.
void
kernfs_put_open_state(kernfs_node *kn, kernfs_open_handle *of)
{
	kernfs_node_open_state *on;
	mutex_lock(&kernfs_open_file_mutex);
	{
		irq_guard open_state_lock;
		on = kn->file.open;
		if (of)
			list_del(&of->list);
		// The pointer is cleared under the same guard as the final decrement, so
		// kernfs_unmap_bin_file cannot pin a state about to be freed. Unless this was the last
		// user, on becomes null and the kfree below does nothing.
		if (atomic_dec_and_test(&on->refcnt))
			kn->file.open = nullptr;
		else
			on = nullptr;
	}
	mutex_unlock(&kernfs_open_file_mutex);
	kfree(on);
}

// ---- File operations ----

int
kernfs_fop_open(inode *node, file *f)
{
	kernfs_node *kn = kernfs_dentry_node(f->f_path.dentry);
	if (!kernfs_active_get(kn))
		return -ENODEV;
	const kernfs_file_callbacks *ops = kernfs_ops(kn);
	// An mmap callback counts as both reading and writing, so a file that offers only mmap can be
	// opened either way.
	const bool can_read = ops->seq_show || ops->read || ops->mmap;
	const bool can_write = ops->write || ops->mmap;
	int err = -EACCES;
	kernfs_open_handle *of = nullptr;

	// With this flag the open needs a mode bit and a matching callback. A node of mode 0444
	// refuses a write open with -EACCES even for a caller whose privileges override the mode bits.
	if (kernfs_root_of(kn)->flags & KERNFS_ROOT_EXTRA_OPEN_PERM_CHECK) {
		if ((f->mode & mode_write) && (!(node->i_mode & 0222) || !can_write))
			goto out;
		if ((f->mode & mode_read) && (!(node->i_mode & 0444) || !can_read))
			goto out;
	}
	err = -ENOMEM;
	of = static_cast<kernfs_open_handle *>(kzalloc(sizeof(kernfs_open_handle), GFP_KERNEL));
	if (!of)
		goto out;
	mutex_init(&of->lock);
	of->kn = kn;
	of->f = f;
	of->atomic_write_len = ops->atomic_write_len;
	list_init(&of->list);

	err = seq_open(f, ops->seq_show ? &kernfs_seq_ops : nullptr);
	if (err)
		goto free_handle;
	static_cast<seq_file *>(f->private_data)->private_data = of;
	// The sequential-file open refuses positioned writes; owners may want them.
	if (f->mode & mode_write)
		f->mode |= mode_pwrite;

	// Attaching comes last because kernfs_unmap_bin_file can use the handle's file as soon as it
	// is on the list. On failure nothing was attached, so the unwinding has no list entry to
	// remove.
	err = kernfs_get_open_state(kn, of);
	if (err)
		goto release_seq;
	kernfs_active_put(kn);
	return 0;

release_seq:
	seq_release(node, f);
free_handle:
	kfree(of);
out:
	kernfs_active_put(kn);
	return err;
}

int
kernfs_fop_release(inode *node, file *f)
{
	kernfs_open_handle *of = kernfs_of(f);
	kernfs_put_open_state(of->kn, of);
	seq_release(node, f);
	kfree(of);
	return 0;
}

ssize_t
kernfs_file_direct_read(kernfs_open_handle *of, user_ptr<char> ubuf, size_t count, s64 *pos)
{
	// A count of 10000 is served as at most 4096 bytes, and the caller reads again for the rest. A
	// count of 0 still allocates one byte, so the owner gets a real buffer.
	const size_t len = count < KERNFS_IO_MAX ? count : KERNFS_IO_MAX;
	auto *buf = static_cast<char *>(kmalloc(len ? len : 1, GFP_KERNEL));
	if (!buf)
		return -ENOMEM;
	ssize_t result;
	mutex_lock(&of->lock);
	if (!kernfs_active_get(of->kn)) {
		result = -ENODEV;
	} else {
		const kernfs_file_callbacks *ops = kernfs_ops(of->kn);
		result = ops->read ? ops->read(of, buf, len, *pos) : -EINVAL;
		kernfs_active_put(of->kn);
	}
	mutex_unlock(&of->lock);
	// The copy may fault and sleep, so it runs after the mutex and the active reference are
	// released and a removal need not wait for it. The position moves only once the whole copy
	// succeeded.
	if (result > 0) {
		if (copy_to_user(ubuf, buf, size_t(result)))
			result = -EFAULT;
		else
			*pos += result;
	}
	kfree(buf);
	return result;
}

ssize_t
kernfs_fop_read(file *f, user_ptr<char> buf, size_t count, s64 *pos)
{
	kernfs_open_handle *of = kernfs_of(f);
	// The flag is tested instead of the callback table because no active reference is held yet.
	if (of->kn->flags & kernfs_flag::has_seq_show)
		return seq_read(f, buf, count, pos);
	return kernfs_file_direct_read(of, buf, count, pos);
}

ssize_t
kernfs_fop_write(file *f, user_ptr<const char> ubuf, size_t count, s64 *pos)
{
	kernfs_open_handle *of = kernfs_of(f);
	size_t len;
	// With an atomic length of 8192, a write of 9000 bytes fails with -E2BIG and is never split.
	// Without one, the same write is cut to 4096 bytes.
	if (of->atomic_write_len) {
		if (count > of->atomic_write_len)
			return -E2BIG;
		len = count;
	} else {
		len = count < KERNFS_IO_MAX ? count : KERNFS_IO_MAX;
	}
	// The extra byte holds the terminator and is not counted in the length the owner receives.
	auto *buf = static_cast<char *>(kmalloc(len + 1, GFP_KERNEL));
	if (!buf)
		return -ENOMEM;
	ssize_t result;
	if (copy_from_user(buf, ubuf, len)) {
		result = -EFAULT;
		goto out;
	}
	buf[len] = '\0';
	mutex_lock(&of->lock);
	if (!kernfs_active_get(of->kn)) {
		result = -ENODEV;
	} else {
		const kernfs_file_callbacks *ops = kernfs_ops(of->kn);
		result = ops->write ? ops->write(of, buf, len, *pos) : -EINVAL;
		kernfs_active_put(of->kn);
	}
	mutex_unlock(&of->lock);
	if (result > 0)
		*pos += result;
out:
	kfree(buf);
	return result;
}

unsigned
kernfs_fop_poll(file *f, poll_registration *reg)
{
	kernfs_open_handle *of = kernfs_of(f);
	kernfs_node *kn = of->kn;
	// Reading the pointer without a lock works because this open handle holds a count on the state
	// until its release.
	kernfs_node_open_state *on = kn->file.open;
	if (!kernfs_active_get(kn))
		return KERNFS_POLL_CHANGED;
	// Registering before comparing the counts matters: a notification that falls between the two
	// is then seen by the comparison or wakes the waiter, and is not lost.
	poll_register_wait(f, &on->poll, reg);
	kernfs_active_put(kn);
	if (of->event != atomic_read(&on->event))
		return KERNFS_POLL_CHANGED;
	return DEFAULT_POLLMASK;
}

// ---- Mappings ----

kernfs_open_handle *
vma_handle(vm_area_struct *vma)
{
	return kernfs_of(vma->vm_file);
}

void
kernfs_vma_open(vm_area_struct *vma)
{
	kernfs_open_handle *of = vma_handle(vma);
	if (!of->vm_ops || !kernfs_active_get(of->kn))
		return;
	if (of->vm_ops->open)
		of->vm_ops->open(vma);
	kernfs_active_put(of->kn);
}

int
kernfs_vma_fault(vm_area_struct *vma, vma_fault_request *request)
{
	kernfs_open_handle *of = vma_handle(vma);
	// This check keeps a removed node unmapped: after the drain has torn down the mappings, a new
	// access faults here, gets no active reference and ends in SIGBUS.
	if (!of->vm_ops || !kernfs_active_get(of->kn))
		return int(FAULT_RES_SIGBUS);
	int result = int(FAULT_RES_SIGBUS);
	if (of->vm_ops->fault)
		result = of->vm_ops->fault(vma, request);
	kernfs_active_put(of->kn);
	return result;
}

int
kernfs_vma_page_mkwrite(vm_area_struct *vma, vma_fault_request *request)
{
	kernfs_open_handle *of = vma_handle(vma);
	if (!of->vm_ops || !kernfs_active_get(of->kn))
		return int(FAULT_RES_SIGBUS);
	// Zero lets the write go ahead when the owner has no handler; the file times are then updated
	// here.
	int result = 0;
	if (of->vm_ops->page_mkwrite)
		result = of->vm_ops->page_mkwrite(vma, request);
	else
		(void)file_update_time(vma->vm_file);
	kernfs_active_put(of->kn);
	return result;
}

int
kernfs_vma_access(vm_area_struct *vma, u32 address, void *buf, int len, int write)
{
	kernfs_open_handle *of = vma_handle(vma);
	if (!of->vm_ops || !kernfs_active_get(of->kn))
		return -EINVAL;
	int result = -EINVAL;
	if (of->vm_ops->access)
		result = of->vm_ops->access(vma, address, buf, len, write);
	kernfs_active_put(of->kn);
	return result;
}

const vma_operations kernfs_vm_ops = {
	.open = kernfs_vma_open,
	.fault = kernfs_vma_fault,
	.page_mkwrite = kernfs_vma_page_mkwrite,
	.access = kernfs_vma_access,
};

int
kernfs_fop_mmap(file *f, vm_area_struct *vma)
{
	kernfs_open_handle *of = kernfs_of(f);
	if (!(of->kn->flags & kernfs_flag::has_mmap))
		return -ENODEV;
	int err = -ENODEV;
	mutex_lock(&of->lock);
	if (!kernfs_active_get(of->kn))
		goto out_unlock;
	err = kernfs_ops(of->kn)->mmap(of, vma);
	if (err)
		goto out_put;
	// The owner may have put another file behind the mapping: nothing of ours to wrap.
	if (vma->vm_file != f)
		goto out_put;
	err = -EINVAL;
	// The handle has room for one set of owner operations, and the wrappers find them through the
	// handle. A second mapping with different ones would redirect the faults of the first, so it
	// is refused.
	if (of->mmapped && of->vm_ops != vma->vm_ops)
		goto out_put;
	// A close could not be wrapped safely: the node may be gone when it runs.
	if (vma->vm_ops && vma->vm_ops->close)
		goto out_put;
	err = 0;
	of->mmapped = true;
	// This may store null when the owner set no operations; the wrappers test for that before each
	// call.
	of->vm_ops = vma->vm_ops;
	vma->vm_ops = &kernfs_vm_ops;
out_put:
	kernfs_active_put(of->kn);
out_unlock:
	mutex_unlock(&of->lock);
	return err;
}

} // namespace

void
kernfs_unmap_bin_file(kernfs_node *kn)
{
	if (!(kn->flags & kernfs_flag::has_mmap))
		return;
	kernfs_node_open_state *on;
	{
		// The count taken here keeps the state alive until the mutex is held, even if the last
		// handle is released meanwhile.
		irq_guard open_state_lock;
		on = kn->file.open;
		if (on)
			atomic_inc(&on->refcnt);
	}
	// A mapping keeps its file open and an open file keeps the state, so without a state there is
	// nothing to unmap.
	if (!on)
		return;
	mutex_lock(&kernfs_open_file_mutex);
	for (list_link *l = on->files.next; l != &on->files; l = l->next) {
		auto *of = list_entry(l, kernfs_open_handle, list);
		// Start 0 with length 0 covers the whole file, and the last argument includes private
		// copied pages.
		unmap_mapping_range(of->f->inode->mapping, 0, 0, 1);
	}
	mutex_unlock(&kernfs_open_file_mutex);
	kernfs_put_open_state(kn, nullptr);
}

const file_operations kernfs_file_fops = {
	.llseek = generic_file_llseek,
	.read = kernfs_fop_read,
	.write = kernfs_fop_write,
	.poll = kernfs_fop_poll,
	.mmap = kernfs_fop_mmap,
	.open = kernfs_fop_open,
	.release = kernfs_fop_release,
};

kernfs_node *
kernfs_file_create(kernfs_node *parent, const char *name, u16 mode, s64 size,
		   const kernfs_file_callbacks *ops, void *priv, const void *ns, bool static_name)
{
	u16 flags = kernfs_flag::file;
	if (static_name)
		flags |= kernfs_flag::static_name;
	// Only permission and special bits are taken from the caller: 0644 becomes 0100644, whatever
	// type bits were passed.
	kernfs_node *kn = kernfs_node_create(parent, name, u16((mode & 07777) | S_IFREG), flags);
	if (!kn)
		return ERR_PTR<kernfs_node>(-ENOMEM);
	kn->file.ops = ops;
	kn->file.size = size;
	kn->ns = ns;
	kn->priv = priv;
	// These flags and the fields above are set before linking, since the node can be looked up and
	// opened from then on.
	if (ops->seq_show)
		kn->flags |= kernfs_flag::has_seq_show;
	if (ops->mmap)
		kn->flags |= kernfs_flag::has_mmap;
	const int err = kernfs_node_link_in(kn);
	if (!err)
		return kn;
	kernfs_put(kn);
	return ERR_PTR<kernfs_node>(err);
}

} // namespace kernel
