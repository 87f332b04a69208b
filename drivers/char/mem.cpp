// The memory devices of character major 1: physical memory, the bit bucket, the port window,
// the zero and full sources, the random devices and the kernel log. One open routine picks a
// node's file operations from the table indexed by its minor; start-up reserves the major
// and makes the class "mem" with a device for every named minor.
//
// Lock: the devices keep no state of their own; /dev/mem seeks run under the inode's mutex
// because the position is a plain 64-bit word shared by every descriptor of the file.
#include <asm/mm/io.h>
#include <asm/mm/page.h>
#include <asm/mm/pgtable.h>
#include <asm/setup.h>
#include <kernel/cred/capability.h>
#include <kernel/device/cdev.h>
#include <kernel/device/device.h>
#include <kernel/device/device_class.h>
#include <kernel/errno.h>
#include <kernel/file/file.h>
#include <kernel/file/read_write.h>
#include <kernel/fs/fs.h>
#include <kernel/fs/inode.h>
#include <kernel/fs/splice.h>
#include <kernel/init/initcall.h>
#include <kernel/uaccess/iov_iter.h>
#include <kernel/locking/mutex.h>
#include <kernel/mm/mm.h>
#include <kernel/mm/page.h>
#include <kernel/mm/pgtable_range.h>
#include <kernel/mm/shmem_fs.h>
#include <kernel/pagecache/backing_dev.h>
#include <kernel/printk/printk.h>
#include <kernel/printk/syslog.h>
#include <kernel/random.h>
#include <kernel/sched/cond_resched.h>
#include <kernel/sched/sched.h>
#include <kernel/signal/signal_pending.h>
#include <kernel/tty/tty.h>
#include <kernel/uaccess/uaccess.h>
#include <lib/compiler.h>
#include <lib/err.h>
#include <lib/iovec.h>
#include <uapi/capability.h>
#include <uapi/fs/fcntl.h>
#include <uapi/dev/major.h>

namespace kernel {

namespace {

constexpr unsigned MEMDEV_MINORS = 12;
// Ports are numbered below 64 KiB.
constexpr u32 PORT_SPACE = 0x10000;
// Seeks on /dev/mem stop short of the values that read as error numbers.
constexpr u64 MEM_SEEK_LIMIT = 0xfffff001;
// The MIPS cache attribute of uncached accesses.
constexpr u32 CACHE_ATTR_UNCACHED = 2;

backing_dev_info zero_bdi = {
	.name = "char/mem",
};
constexpr unsigned ZERO_BDI_CAPABILITIES =
	BDI_CAP_NO_ACCT_AND_WRITEBACK | BDI_CAP_MAP_COPY;	// 0x87

// Low memory is mapped through kseg0; everything /dev/mem reads or writes lies below it.
bool
phys_range_ok(u64 start, size_t count)
{
	const u64 end_of_low = u64(high_memory - PAGE_OFFSET);
	return start + count <= end_of_low;
}

size_t
bytes_to_page_end(u64 position, size_t count)
{
	const size_t left = PAGE_SIZE - size_t(position & (PAGE_SIZE - 1));
	return count < left ? count : left;
}

s64
mem_lseek(file *f, s64 offset, int whence)
{
	if (whence != 0 && whence != 1)
		return -EINVAL;
	mutex_lock(&f->inode->i_mutex);
	const u64 position = u64(offset) + (whence == 1 ? u64(f->pos) : 0);
	s64 ret = -EOVERFLOW;
	if (position < MEM_SEEK_LIMIT) {
		f->pos = s64(position);
		ret = f->pos;
	}
	mutex_unlock(&f->inode->i_mutex);
	return ret;
}

ssize_t
mem_read(file *, user_ptr<char> buf, size_t count, s64 *pos)
{
	const u64 start = u64(*pos);
	if (start >> 32)
		return 0;
	if (!phys_range_ok(start, count))
		return -EFAULT;
	size_t done = 0;
	while (done < count) {
		const size_t n = bytes_to_page_end(start + done, count - done);
		const void *from = phys_to_kernel(u32(start + done));
		if (copy_to_user(user_ptr<void>(buf.unsafe_address() + done), from, n))
			return -EFAULT;
		done += n;
	}
	*pos += s64(done);
	return ssize_t(done);
}

ssize_t
mem_write(file *, user_ptr<const char> buf, size_t count, s64 *pos)
{
	const u64 start = u64(*pos);
	if (start >> 32)
		return -EFBIG;
	if (!phys_range_ok(start, count))
		return -EFAULT;
	size_t done = 0;
	while (done < count) {
		const size_t n = bytes_to_page_end(start + done, count - done);
		void *to = phys_to_kernel(u32(start + done));
		if (copy_from_user(to, user_ptr<const void>(buf.unsafe_address() + done), n)) {
			if (!done)
				return -EFAULT;
			break;
		}
		done += n;
	}
	*pos += s64(done);
	return ssize_t(done);
}

const vma_operations mem_vm_ops = {};

int
mem_mmap(file *f, vm_area_struct *area)
{
	const u64 phys = u64(area->page_offset) << PAGE_SHIFT;
	const u32 size = area->end - area->start;
	u32 prot = area->page_prot;
	// Device registers beyond low memory, and synchronous opens, must not be cached.
	if (phys >= u64(high_memory - PAGE_OFFSET) || (f->flags & O_DSYNC))
		prot = (prot & ~pte_cache_attr(7)) | pte_cache_attr(CACHE_ATTR_UNCACHED);
	area->page_prot = prot;
	area->vm_ops = &mem_vm_ops;
	if (remap_pfn_range(area, area->start, area->page_offset, size, prot))
		return -EAGAIN;
	return 0;
}

int
mem_port_open(inode *, file *)
{
	return capable(CAP_SYS_RAWIO) ? 0 : -EPERM;
}

// The port window of this board (io_port_base) lies outside every segment that holds
// device registers: base + port wraps into user space or the mapped kernel segment. Such
// ports do not exist; they read as all ones and ignore writes rather than touching
// whatever memory the sum happens to name.
volatile u8 *
port_address(u32 port)
{
	const uintptr_t address = io_port_base + port;
	if (address < 0xa0000000 || address >= 0xc0000000)
		return nullptr;
	return reinterpret_cast<volatile u8 *>(address);
}

u8
port_inb(u32 port)
{
	volatile u8 *reg = port_address(port);
	return reg ? *reg : 0xff;
}

void
port_outb(u32 port, u8 value)
{
	if (volatile u8 *reg = port_address(port))
		*reg = value;
}

ssize_t
port_read(file *, user_ptr<char> buf, size_t count, s64 *pos)
{
	if (!access_ok(buf.unsafe_address(), count))
		return -EFAULT;
	u64 port = u64(*pos);
	size_t done = 0;
	while (done < count && port < PORT_SPACE) {
		const char c = char(port_inb(u32(port)));
		if (put_user(c, user_ptr<char>(buf.unsafe_address() + done)))
			return -EFAULT;
		done++;
		port++;
	}
	*pos = s64(port);
	return ssize_t(done);
}

ssize_t
port_write(file *, user_ptr<const char> buf, size_t count, s64 *pos)
{
	if (!access_ok(buf.unsafe_address(), count))
		return -EFAULT;
	u64 port = u64(*pos);
	size_t done = 0;
	while (done < count && port < PORT_SPACE) {
		char c;
		if (get_user(c, user_ptr<const char>(buf.unsafe_address() + done))) {
			if (!done)
				return -EFAULT;
			break;
		}
		port_outb(u32(port), u8(c));
		done++;
		port++;
	}
	*pos = s64(port);
	return ssize_t(done);
}

ssize_t
null_read(file *, user_ptr<char>, size_t, s64 *)
{
	return 0;
}

ssize_t
null_write(file *, user_ptr<const char>, size_t count, s64 *)
{
	return ssize_t(count);
}

ssize_t
null_aio_read(kiocb *, const iovec *, unsigned long, s64)
{
	return 0;
}

ssize_t
null_aio_write(kiocb *, const iovec *iov, unsigned long segs, s64)
{
	size_t total = 0;
	for (unsigned long i = 0; i < segs; i++)
		total += iov[i].iov_len;
	return ssize_t(total);
}

int
null_splice_actor(pipe *, pipe_buf *, splice_cursor *c)
{
	return int(c->current_len);
}

// Splicing into /dev/null drains the pipe: each buffer is taken whole, without a copy.
ssize_t
null_splice_write(pipe *p, file *f, s64 *pos, size_t len, unsigned flags)
{
	return splice_pipe_feed(p, f, pos, len, flags, null_splice_actor);
}

// Zero-fills in pieces of a page, so that a long read can be interrupted and lets others run.
ssize_t
zero_read_iter(kiocb *, iov_iter *iter)
{
	size_t written = 0;
	while (iov_iter_count(iter)) {
		size_t chunk = iov_iter_count(iter);
		if (chunk > PAGE_SIZE)
			chunk = PAGE_SIZE;
		const size_t n = iov_iter_zero(chunk, iter);
		if (!n)
			return written ? ssize_t(written) : -EFAULT;
		written += n;
		if (signal_pending(get_current()))
			return written ? ssize_t(written) : -ERESTARTSYS;
		(void)_cond_resched();
	}
	return ssize_t(written);
}

int
zero_mmap(file *, vm_area_struct *area)
{
	if (area->vm_flags & VMA_SHARED)
		return shmem_back_shared_anon(area);
	return 0;
}

ssize_t
full_write(file *, user_ptr<const char>, size_t, s64 *)
{
	return -ENOSPC;
}

s64
zero_pos_lseek(file *f, s64, int)
{
	f->pos = 0;
	return 0;
}

const file_operations mem_fops = {
	.llseek = mem_lseek,
	.read = mem_read,
	.write = mem_write,
	.mmap = mem_mmap,
	.open = mem_port_open,
};

const file_operations null_fops = {
	.llseek = zero_pos_lseek,
	.read = null_read,
	.write = null_write,
	.aio_read = null_aio_read,
	.aio_write = null_aio_write,
	.splice_write = null_splice_write,
};

const file_operations port_fops = {
	.llseek = mem_lseek,
	.read = port_read,
	.write = port_write,
	.open = mem_port_open,
};

// read is left empty: the transfer goes through read_iter.
const file_operations zero_fops = {
	.llseek = zero_pos_lseek,
	.write = null_write,
	.aio_write = null_aio_write,
	.read_iter = zero_read_iter,
	.mmap = zero_mmap,
};

const file_operations full_fops = {
	.llseek = zero_pos_lseek,
	.write = full_write,
	.read_iter = zero_read_iter,
};

struct memdev_entry {
	const char *name;
	u16 mode;			// 0: the class default
	const file_operations *fops;
	backing_dev_info *bdi;
	bool unsigned_offsets;		// physical addresses use the whole 32-bit range
};

// Filled at start-up: the random rows come from another file and may be absent.
memdev_entry memdev_table[MEMDEV_MINORS] = {
	{},
	{"mem", 0, &mem_fops, nullptr, true},
	{},
	{"null", 0666, &null_fops, nullptr, false},
	{"port", 0, &port_fops, nullptr, false},
	{"zero", 0666, &zero_fops, &zero_bdi, false},
	{},
	{"full", 0666, &full_fops, nullptr, false},
	{"random", 0666, nullptr, nullptr, false},
	{"urandom", 0666, nullptr, nullptr, false},
	{},
	{"kmsg", 0644, &kmsg_dev_fops, nullptr, false},
};

int
memdev_open(inode *node, file *f)
{
	const u32 minor = node->rdev & 0xfffff;
	if (minor >= MEMDEV_MINORS || !memdev_table[minor].fops)
		return -ENXIO;
	const memdev_entry &row = memdev_table[minor];
	f->ops = row.fops;
	if (row.bdi && f->mapping)
		f->mapping->bdi = row.bdi;
	if (row.unsigned_offsets)
		f->mode |= mode_unsigned_offset;
	return row.fops->open ? row.fops->open(node, f) : 0;
}

char *
memdev_node_mode(device *dev, u16 *mode)
{
	const u32 minor = MINOR(dev->devt);
	if (mode && minor < MEMDEV_MINORS && memdev_table[minor].mode)
		*mode = memdev_table[minor].mode;
	return nullptr;
}

const file_operations memory_fops = {
	.llseek = noop_llseek,
	.open = memdev_open,
};

device_class *mem_class;

__init int
memdev_init()
{
	zero_bdi.capabilities = ZERO_BDI_CAPABILITIES;
	if (int err = bdi_init(&zero_bdi))
		return err;
	memdev_table[8].fops = &random_fops;
	memdev_table[9].fops = &urandom_fops;
	if (__register_chrdev(MEM_MAJOR, 0, 256, "mem", &memory_fops) < 0)
		printk("unable to get major %d for memory devs\n", MEM_MAJOR);
	mem_class = class_create(nullptr, "mem");
	if (IS_ERR(mem_class))
		return int(PTR_ERR(mem_class));
	mem_class->devnode = memdev_node_mode;
	for (unsigned minor = 1; minor < MEMDEV_MINORS; minor++) {
		if (!memdev_table[minor].name)
			continue;
		(void)device_create(mem_class, nullptr, MKDEV(MEM_MAJOR, minor), nullptr, "%s",
				    memdev_table[minor].name);
	}
	return tty_nodes_init();
}

} // namespace

fs_initcall(memdev_init);

} // namespace kernel
