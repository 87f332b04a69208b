// The simple library's pieces for virtual files: copies between a position in a buffer
// and user memory, one-shot transaction files (write a request, read the answer), files
// that show and set one 64-bit value, file-handle decoding and the addressability check.
#include <kernel/errno.h>
#include <kernel/fs/dcache/dcache.h>
#include <kernel/fs/inode.h>
#include <kernel/fs/libfs.h>
#include <kernel/mm/gfp.h>
#include <kernel/mm/page_alloc.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/uaccess/uaccess.h>
#include <lib/err.h>
#include <lib/text/sscanf.h>
#include <lib/string.h>
#include <lib/text/vsprintf.h>

namespace kernel {

// ---- Buffers ----

ssize_t
simple_read_from_buffer(user_ptr<void> to, size_t count, s64 *ppos, const void *from,
			size_t available)
{
	s64 pos = *ppos;
	if (pos < 0)
		return -EINVAL;
	// Comparing before subtracting also keeps available - pos below from wrapping round.
	if (u64(pos) >= available || !count)
		return 0;
	// With 10 bytes available, position 8 and a count of 10, only 2 are copied and the position
	// ends at 10.
	if (count > available - size_t(pos))
		count = available - size_t(pos);
	size_t left = copy_to_user(to, static_cast<const char *>(from) + pos, count);
	// Only a copy that moved nothing is an error. A partial one returns the bytes that arrived and
	// advances the position by as many, so the caller can go on from there.
	if (left == count)
		return -EFAULT;
	count -= left;
	*ppos = pos + s64(count);
	return ssize_t(count);
}

ssize_t
simple_write_to_buffer(void *to, size_t available, s64 *ppos, user_ptr<const void> from,
		       size_t count)
{
	s64 pos = *ppos;
	if (pos < 0)
		return -EINVAL;
	if (u64(pos) >= available || !count)
		return 0;
	if (count > available - size_t(pos))
		count = available - size_t(pos);
	// A copy that faults zero-fills the rest, so what is counted as written is defined.
	size_t left = copy_from_user(static_cast<char *>(to) + pos, from, count);
	if (left)
		memset(static_cast<char *>(to) + pos + (count - left), 0, left);
	if (left == count)
		return -EFAULT;
	count -= left;
	*ppos = pos + s64(count);
	return ssize_t(count);
}

ssize_t
memory_read_from_buffer(void *to, size_t count, s64 *ppos, const void *from,
			size_t available)
{
	s64 pos = *ppos;
	if (pos < 0)
		return -EINVAL;
	if (u64(pos) >= available)
		return 0;
	if (count > available - size_t(pos))
		count = available - size_t(pos);
	memcpy(to, static_cast<const char *>(from) + pos, count);
	*ppos = pos + s64(count);
	return ssize_t(count);
}

// ---- Transactions ----

namespace {

// Laid over one zeroed page: request and answer share data, and size stays 0, so that reads return
// nothing, until simple_transaction_set gives the answer's length.
struct simple_transaction_argresp {
	u32 size;
	char data[];
};

} // namespace

char *
simple_transaction_get(file *f, user_ptr<const char> buf, size_t size)
{
	// The largest request stays one byte short of the limit, and the page starts zeroed, so the
	// request is followed by a zero byte.
	if (size > SIMPLE_TRANSACTION_LIMIT - 1)
		return ERR_PTR<char>(-EFBIG);
	auto *ar = reinterpret_cast<simple_transaction_argresp *>(get_zeroed_page(GFP_KERNEL));
	if (!ar)
		return ERR_PTR<char>(-ENOMEM);
	// One write per open: a second request would overwrite the answer to the first.
	if (f->private_data) {
		free_page(reinterpret_cast<unsigned long>(ar));
		return ERR_PTR<char>(-EBUSY);
	}
	// Stored before the copy, so after a fault the page still belongs to the open file and
	// simple_transaction_release frees it.
	f->private_data = ar;
	if (copy_from_user(ar->data, buf, size))
		return ERR_PTR<char>(-EFAULT);
	return ar->data;
}

void
simple_transaction_set(file *f, size_t n)
{
	if (n > SIMPLE_TRANSACTION_LIMIT)
		__builtin_trap();
	static_cast<simple_transaction_argresp *>(f->private_data)->size = u32(n);
}

ssize_t
simple_transaction_read(file *f, user_ptr<char> buf, size_t size, s64 *pos)
{
	auto *ar = static_cast<simple_transaction_argresp *>(f->private_data);
	if (!ar)
		return 0;
	return simple_read_from_buffer(buf, size, pos, ar->data, ar->size);
}

int
simple_transaction_release(inode *, file *f)
{
	free_page(reinterpret_cast<unsigned long>(f->private_data));
	return 0;
}

// ---- Attribute files ----

namespace {

struct simple_attr_state {
	simple_attr_get_fn get;
	simple_attr_set_fn set;
	// Large enough for any u64 in decimal: 20 digits, a newline and the terminator make 22 bytes.
	char get_buf[24];
	char set_buf[24];
	void *data;
	const char *fmt;
	mutex lock;
};

// Positioned reads and writes and seeking make no sense on a one-value file.
constexpr u32 MODE_SEEK_AND_POSITIONED = 0x4 | 0x8 | 0x10;

} // namespace

// Either function may be null, which makes that direction fail with -EACCES. The format is kept as
// a pointer, so it must outlive the open file.
int
simple_attr_open(inode *node, file *f, simple_attr_get_fn get, simple_attr_set_fn set,
		 const char *fmt)
{
	auto *attr = static_cast<simple_attr_state *>(kmalloc(sizeof(simple_attr_state), GFP_KERNEL));
	if (!attr)
		return -ENOMEM;
	attr->get = get;
	attr->set = set;
	// A read that starts at a nonzero position before anything was formatted then finds an empty
	// string, not uninitialized memory.
	attr->get_buf[0] = 0;
	attr->data = node->private_data;
	attr->fmt = fmt;
	__mutex_init(&attr->lock, "&attr->mutex", nullptr);
	f->private_data = attr;
	f->mode &= ~MODE_SEEK_AND_POSITIONED;
	return 0;
}

int
simple_attr_release(inode *, file *f)
{
	kfree(f->private_data);
	return 0;
}

ssize_t
simple_attr_read(file *f, user_ptr<char> buf, size_t len, s64 *ppos)
{
	auto *attr = static_cast<simple_attr_state *>(f->private_data);
	if (!attr->get)
		return -EACCES;
	int err = mutex_lock_interruptible(&attr->lock);
	if (err)
		return err;
	size_t size;
	// Only a read at position 0 fetches the value. Later ones go on through the text already
	// formatted, so a value read in small pieces does not change halfway.
	if (*ppos) {
		size = strlen(attr->get_buf);
	} else {
		u64 value;
		err = attr->get(attr->data, &value);
		if (err) {
			mutex_unlock(&attr->lock);
			return err;
		}
		// scnprintf returns the characters really stored, so size stays inside get_buf even when
		// the format yields more.
		size = size_t(scnprintf(attr->get_buf, sizeof(attr->get_buf), attr->fmt,
					static_cast<unsigned long long>(value)));
	}
	ssize_t ret = simple_read_from_buffer(buf, len, ppos, attr->get_buf, size);
	mutex_unlock(&attr->lock);
	return ret;
}

ssize_t
simple_attr_write(file *f, user_ptr<const char> buf, size_t len, s64 *)
{
	auto *attr = static_cast<simple_attr_state *>(f->private_data);
	if (!attr->set)
		return -EACCES;
	int err = mutex_lock_interruptible(&attr->lock);
	if (err)
		return err;
	// At most 23 bytes are parsed, which leaves room for the terminator.
	size_t size = len < sizeof(attr->set_buf) - 1 ? len : sizeof(attr->set_buf) - 1;
	ssize_t ret;
	if (copy_from_user(attr->set_buf, buf, size)) {
		ret = -EFAULT;
	} else {
		attr->set_buf[size] = 0;
		// Base 0 takes the base from the prefix, so "0x10" gives 16, and parsing stops at the
		// first character that does not fit. The signed parse lets "-1" through as the u64 with
		// all bits set.
		u64 value = u64(simple_strtoll(attr->set_buf, nullptr, 0));
		err = attr->set(attr->data, value);
		// Success reports the full length, including bytes that were not parsed, so the writer
		// does not send the tail again as a second value.
		ret = err ? err : ssize_t(len);
	}
	mutex_unlock(&attr->lock);
	return ret;
}

// ---- File handles ----

dentry *
generic_fh_to_dentry(superblock *sb, const u32 *handle, int words, int type,
		     fh_inode_getter get)
{
	if (words < 2)
		return nullptr;
	inode *node = nullptr;
	// Both types begin with the object's own number and generation. Another type leaves node null,
	// which d_obtain_alias turns into -ESTALE.
	if (type == 1 || type == 2)
		node = get(sb, handle[0], handle[1]);
	return d_obtain_alias(node);
}

dentry *
generic_fh_to_parent(superblock *sb, const u32 *handle, int words, int type,
		     fh_inode_getter get)
{
	if (words < 3)
		return nullptr;
	inode *node = nullptr;
	if (type == 2)
		node = get(sb, handle[2], words > 3 ? handle[3] : 0);
	return d_obtain_alias(node);
}

int
generic_check_addressable(unsigned blocksize_bits, u64 num_blocks)
{
	if (!num_blocks)
		return 0;
	// The bounds also keep both shift counts below from going negative.
	if (blocksize_bits < 9 || blocksize_bits > 12)
		return -EINVAL;
	u64 last_fs_block = num_blocks - 1;
	// Blocks are converted to 4096-byte pages, whose index must fit 32 bits. With 512-byte blocks
	// the shift is 3: 2^35 blocks end on page 2^32 - 1 and pass, one more block reaches page 2^32
	// and gives -EFBIG.
	u64 last_fs_page = last_fs_block >> (12 - blocksize_bits);
	if ((last_fs_block > (~0ull >> (blocksize_bits - 9))) || last_fs_page > 0xffffffffull)
		return -EFBIG;
	return 0;
}

} // namespace kernel
