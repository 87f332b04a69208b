// memfd_create(2) and file seals. A memfd is an unlinked tmpfs file with a descriptor; its
// seals forbid further seals, shrinking, growing or writing, and are checked by the tmpfs
// write, size-change and hole-punch paths. Sealing against writes needs the file to have
// no shared writable mapping and no page pinned by someone writing into it behind the
// page cache's back (direct I/O in flight).
#include <kernel/errno.h>
#include <kernel/file/fdtable.h>
#include <kernel/file/file.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/mm/reclaim/swap.h>
#include <kernel/pagecache/pagemap.h>
#include <kernel/sched/sched.h>
#include <kernel/signal/signal_pending.h>
#include <kernel/time/timer.h>
#include <kernel/uaccess/uaccess.h>
#include <lib/err.h>
#include <lib/string.h>
#include <uapi/fs/fcntl.h>

#include "shmem_internal.h"

namespace kernel {

namespace {

constexpr char MFD_NAME_PREFIX[] = "memfd:";
constexpr long MFD_NAME_PREFIX_LEN = sizeof(MFD_NAME_PREFIX) - 1;
// The longest user part, so that prefix and name fit a 255-byte name.
constexpr long MFD_NAME_MAX_LEN = 255 - MFD_NAME_PREFIX_LEN;
constexpr u32 F_ALL_SEALS = F_SEAL_SEAL | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE;
constexpr int PIN_SCANS = 5;

bool
is_shmem_file(const file *f)
{
	return f->ops == &shmem_file_operations;
}

// "memfd:" and the user's name, or an error pointer.
char *
memfd_name_from_user(user_ptr<const char> uname)
{
	const long len = strnlen_user(uname, MFD_NAME_MAX_LEN + 1);
	if (len <= 0)
		return ERR_PTR<char>(-EFAULT);
	if (len > MFD_NAME_MAX_LEN + 1)
		return ERR_PTR<char>(-EINVAL);
	auto *name = static_cast<char *>(kmalloc(size_t(MFD_NAME_PREFIX_LEN + len), GFP_KERNEL));
	if (!name)
		return ERR_PTR<char>(-ENOMEM);
	memcpy(name, MFD_NAME_PREFIX, size_t(MFD_NAME_PREFIX_LEN));
	// The name may change between the two reads: the terminator must still be where the
	// length said it was.
	const long copied = strncpy_from_user(name + MFD_NAME_PREFIX_LEN, uname, len);
	if (copied < 0 || name[MFD_NAME_PREFIX_LEN + len - 1] != '\0') {
		kfree(name);
		return ERR_PTR<char>(-EFAULT);
	}
	return name;
}

// Whether someone besides the page cache, our lookup and the page tables holds the page:
// then data may still be written into it after the seal.
bool
page_is_pinned(const page *pg)
{
	const int mapped = pg->mapcount + 1;
	return page_count_raw(pg) - mapped > 2;
}

unsigned
pinned_pages_count(address_space *mapping)
{
	page *pages[PAGEVEC_SIZE];
	unsigned pinned = 0;
	unsigned long index = 0;
	for (;;) {
		unsigned n = page_cache_gather_pages(mapping, index, PAGEVEC_SIZE, pages);
		if (!n)
			return pinned;
		for (unsigned i = 0; i < n; i++) {
			if (page_is_pinned(pages[i]))
				pinned++;
			index = pages[i]->index + 1;
			put_page(pages[i]);
		}
		if (!index)
			return pinned;
	}
}

// Waits (a few times, with growing sleeps) for pinned pages to be released: 0, or -EBUSY
// when some stay pinned.
int
wait_for_pins(address_space *mapping)
{
	for (int scan = 0; scan < PIN_SCANS; scan++) {
		if (scan == 0)
			lru_pending_flush_everywhere();	// pending LRU vectors hold references
		else if (schedule_timeout_killable((100l << scan) / 200) &&
			 fatal_signal_pending(get_current()))
			scan = PIN_SCANS - 1;
		if (!pinned_pages_count(mapping))
			return 0;
	}
	return -EBUSY;
}

// Keeps new shared writable mappings out: 0, or -EBUSY when some exist.
int
mapping_deny_writable(address_space *mapping)
{
	int expected = 0;
	if (__atomic_compare_exchange_n(&mapping->i_mmap_writable, &expected, -1, false,
					__ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST))
		return 0;
	return expected > 0 ? -EBUSY : 0;
}

void
mapping_allow_writable(address_space *mapping)
{
	__atomic_store_n(&mapping->i_mmap_writable, 0, __ATOMIC_SEQ_CST);
}

long
add_seals_locked(file *f, inode *node, u32 seals)
{
	lock_assert_held(&node->i_mutex);
	shmem_inode_record *rec = SHMEM_I(node);
	if (rec->seals & F_SEAL_SEAL)
		return -EPERM;
	if ((seals & F_SEAL_WRITE) && !(rec->seals & F_SEAL_WRITE)) {
		int err = mapping_deny_writable(f->mapping);
		if (err)
			return err;
		err = wait_for_pins(f->mapping);
		if (err) {
			mapping_allow_writable(f->mapping);
			return err;
		}
	}
	rec->seals |= seals;
	return 0;
}

} // namespace

long
shmem_get_seals(file *f)
{
	if (!is_shmem_file(f))
		return -EINVAL;
	return long(SHMEM_I(f->inode)->seals);
}

long
shmem_add_seals(file *f, u32 seals)
{
	if (!is_shmem_file(f))
		return -EINVAL;
	if (!(f->mode & mode_write))
		return -EPERM;
	if (seals & ~F_ALL_SEALS)
		return -EINVAL;
	inode *node = f->inode;
	mutex_lock(&node->i_mutex);
	long err = add_seals_locked(f, node, seals);
	mutex_unlock(&node->i_mutex);
	return err;
}

long
shmem_seal_command(file *f, unsigned cmd, unsigned long arg)
{
	switch (cmd) {
	case F_ADD_SEALS:
		return shmem_add_seals(f, u32(arg));
	case F_GET_SEALS:
		return shmem_get_seals(f);
	default:
		return -EINVAL;
	}
}

long
sys_memfd_create(user_ptr<const char> uname, u32 flags)
{
	if (flags & ~(MFD_CLOEXEC | MFD_ALLOW_SEALING))
		return -EINVAL;
	char *name = memfd_name_from_user(uname);
	if (IS_ERR(name))
		return PTR_ERR(name);
	int fd = get_unused_fd_flags((flags & MFD_CLOEXEC) ? O_CLOEXEC : 0);
	if (fd < 0) {
		kfree(name);
		return fd;
	}
	file *f = shmem_file_setup(name, 0, SHMEM_NORESERVE);
	kfree(name);
	if (IS_ERR(f)) {
		put_unused_fd(unsigned(fd));
		return PTR_ERR(f);
	}
	f->mode |= mode_seek | mode_pread | mode_pwrite;
	f->flags |= O_RDWR | O_LARGEFILE;
	if (flags & MFD_ALLOW_SEALING)
		SHMEM_I(f->inode)->seals &= ~F_SEAL_SEAL;
	fd_install(unsigned(fd), f);
	return fd;
}

} // namespace kernel
