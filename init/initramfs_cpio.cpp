// The "newc" cpio unpacker: a state machine fed with buffers of any size, so that the same
// code serves an archive in memory and a decompressor's output chunks.
//
// An entry is a 110-byte header of fourteen fields (a 6-byte magic, then 8 hexadecimal
// digits each), the NUL-terminated name padded so that header and name end on a multiple
// of 4 counted from the header, and the body padded to a multiple of 4 of the stream. The
// states consume input and return 0 to run the next state at once or 1 to wait for more
// input. Records that arrive split across buffers are collected into one of three buffers
// first. Hard links are found by (device, inode, type) in a small table; directories get
// their times at the end, once nothing more is written into them.
//
// Boot-only and single-threaded: all state is static and one unpack runs at a time.
#include <asm/thread_info.h>
#include <lib/compiler.h>
#include <kernel/errno.h>
#include <kernel/file/fdtable.h>
#include <kernel/file/open.h>
#include <kernel/file/read_write.h>
#include <kernel/fs/inode.h>
#include <kernel/fs/name_ops.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/printk/panic.h>
#include <kernel/uaccess/user_ptr.h>
#include <lib/decompress.h>
#include <lib/list.h>
#include <lib/string.h>
#include <lib/text/hexdump.h>
#include <lib/text/vsprintf.h>
#include <uapi/fs/fcntl.h>

#include "initramfs.h"

namespace kernel {

namespace {

constexpr unsigned header_size = 110;
static_assert(header_size == 6 + 13 * 8);	// the magic, then thirteen 8-digit fields
constexpr unsigned name_max = 4096;	// longest name, its NUL included
constexpr unsigned target_max = 4096;	// longest symbolic-link target
constexpr unsigned link_buckets = 32;

// The name area: the name plus padding up to a multiple of 4 counted from the header.
constexpr unsigned long
name_area(unsigned long name_length)
{
	return ((name_length + 1) & ~3ul) + 2;
}
static_assert((header_size + name_area(1)) % 4 == 0);
static_assert((header_size + name_area(name_max)) % 4 == 0);

constexpr unsigned name_buffer_size = name_area(name_max);
constexpr unsigned symlink_buffer_size = name_area(name_max) + target_max + 1;
static_assert(name_buffer_size == 4098 && symlink_buffer_size == 8195);

enum unpack_state : int {
	state_start,
	state_collect,
	state_header,
	state_skip,
	state_name,
	state_copy,
	state_symlink,
	state_reset,
};

// The input at hand and the position in the archive stream.
__initdata const char *input;
__initdata unsigned long input_left;
__initdata u64 stream_offset, next_header;
__initdata unpack_state state, state_after;

// Collecting a record that straddles buffers.
__initdata char *header_buffer, *name_buffer, *symlink_buffer;
__initdata char *collect_cursor;
__initdata unsigned long collect_left;
__initdata const char *collected;

// The current entry.
__initdata u16 entry_mode;
__initdata u32 entry_uid, entry_gid, entry_links, entry_mtime, entry_body_length;
__initdata u32 entry_major, entry_minor, entry_ino, entry_rdev, entry_name_length;

// The file whose body is being copied.
__initdata int copy_fd = -1;
__initdata char *copy_name;

__initdata const char *first_error;

struct link_record {
	link_record *next;
	u32 ino, minor, major;
	u16 mode;
	char name[name_buffer_size];
};
__initdata link_record *link_table[link_buckets];

struct dir_record {
	list_link link;
	u32 mtime;
	char name[];
};
__initdata list_link dir_list;

__init void
initramfs_error_set(const char *message)
{
	if (!first_error)
		first_error = message;
}

__init void
input_eat(unsigned long n)
{
	input += n;
	stream_offset += n;
	input_left -= n;
}

// Parses up to 8 hexadecimal digits; the first other character ends the number.
__init u32
header_field(const char *text)
{
	u32 value = 0;
	for (int i = 0; i < 8; i++) {
		const int digit = hex_to_bin(text[i]);
		if (digit < 0)
			break;
		value = value << 4 | u32(digit);
	}
	return value;
}

// The device number as mknod takes it: minor bits 0-7, major in 8-19, minor bits 8-19 in
// bits 20-31.
constexpr u32
mknod_device(u32 major, u32 minor)
{
	return (minor & 0xff) | (major & 0xfff) << 8 | (minor & ~0xffu) << 12;
}

__init void
header_parse(const char *h)
{
	u32 field[12];
	for (int i = 0; i < 12; i++)
		field[i] = header_field(h + 6 + 8 * i);
	entry_ino = field[0];
	entry_mode = u16(field[1]);
	entry_uid = field[2];
	entry_gid = field[3];
	entry_links = field[4];
	entry_mtime = field[5];
	entry_body_length = field[6];
	entry_major = field[7];
	entry_minor = field[8];
	entry_rdev = mknod_device(field[9], field[10]);
	entry_name_length = field[11];
}

// The record of size bytes is the input itself when all of it is at hand; otherwise it is
// collected into buffer first.
__init void
initramfs_read_into(char *buffer, unsigned long size, unpack_state next)
{
	if (input_left >= size) {
		collected = input;
		input_eat(size);
		state = next;
		return;
	}
	collect_cursor = buffer;
	collected = buffer;
	collect_left = size;
	state_after = next;
	state = state_collect;
}

// A name must end in its NUL: a name area with the terminator missing would send the
// file-system calls past the name's bytes.
__init bool
name_terminated(const char *name)
{
	return entry_name_length && name[entry_name_length - 1] == '\0';
}

// Hard links ---------------------------------------------------------------------------

constexpr unsigned
link_hash(u32 major, u32 minor, u32 ino)
{
	const u32 h = ino + minor + (major << 3);
	return (h + (h >> 5)) % link_buckets;
}

// The name of an earlier entry with the same device, inode and type; or null after
// remembering this entry under name.
__init const char *
link_find_or_add(const char *name)
{
	const u16 type = entry_mode & S_IFMT;
	link_record **slot = &link_table[link_hash(entry_major, entry_minor, entry_ino)];
	for (link_record *r = *slot; r; r = r->next) {
		if (r->ino == entry_ino && r->minor == entry_minor && r->major == entry_major &&
		    (r->mode & S_IFMT) == type)
			return r->name;
	}
	auto *r = static_cast<link_record *>(kmalloc(sizeof(link_record), GFP_KERNEL));
	if (!r)
		panic("can't allocate link hash entry");
	r->ino = entry_ino;
	r->minor = entry_minor;
	r->major = entry_major;
	r->mode = entry_mode;
	strlcpy(r->name, name, sizeof(r->name));
	r->next = *slot;
	*slot = r;
	return nullptr;
}

__init void
link_table_free()
{
	for (auto &bucket : link_table) {
		while (link_record *r = bucket) {
			bucket = r->next;
			kfree(r);
		}
	}
}

// Makes name a hard link to an earlier entry of the same file; 1 when linked, 0 when this
// is the file's first entry, a negative error when the link failed.
__init int
link_try(const char *name)
{
	if (entry_links < 2)
		return 0;
	const char *old = link_find_or_add(name);
	if (!old)
		return 0;
	const long err = sys_link(user_ptr<const char>(uintptr_t(old)),
				  user_ptr<const char>(uintptr_t(name)));
	return err < 0 ? int(err) : 1;
}

// Directories ---------------------------------------------------------------------------

__init void
dir_remember(const char *name, u32 mtime)
{
	const size_t length = strlen(name);
	auto *d = static_cast<dir_record *>(kmalloc(sizeof(dir_record) + length + 1, GFP_KERNEL));
	if (!d)
		panic("can't allocate dir_entry buffer");
	memcpy(d->name, name, length + 1);
	d->mtime = mtime;
	list_add(&d->link, &dir_list);
}

// Newest first: a directory's time is set after its subdirectories' times, whose setting
// would otherwise change it again.
__init void
dir_times_set()
{
	while (!list_empty(&dir_list)) {
		dir_record *d = container_of(dir_list.next, dir_record, link);
		list_del(&d->link);
		initramfs_set_mtime(d->name, d->mtime);
		kfree(d);
	}
}

// Entries --------------------------------------------------------------------------------

__init void
name_regular_file(const char *name)
{
	const int linked = link_try(name);
	if (linked < 0)
		return;
	u32 flags = O_WRONLY | O_CREAT | O_LARGEFILE;
	if (!linked)
		flags |= O_TRUNC;
	const long fd = sys_open(user_ptr<const char>(uintptr_t(name)), flags, entry_mode);
	if (fd < 0)
		return;
	copy_fd = int(fd);
	initramfs_fd_set_owner(copy_fd, entry_uid, entry_gid, entry_mode);
	if (entry_body_length)
		initramfs_fd_truncate(copy_fd, entry_body_length);
	const size_t length = strlen(name);
	copy_name = static_cast<char *>(kmalloc(length + 1, GFP_KERNEL));
	if (copy_name)
		memcpy(copy_name, name, length + 1);
	state = state_copy;
}

__init void
name_directory(const char *name)
{
	(void)sys_mkdir(user_ptr<const char>(uintptr_t(name)), entry_mode);
	initramfs_path_set_owner(name, entry_uid, entry_gid, entry_mode);
	dir_remember(name, entry_mtime);
}

__init void
name_special(const char *name)
{
	if (link_try(name))
		return;
	(void)sys_mknod(user_ptr<const char>(uintptr_t(name)), entry_mode, entry_rdev);
	initramfs_path_set_owner(name, entry_uid, entry_gid, entry_mode);
	initramfs_set_mtime(name, entry_mtime);
}

// States ---------------------------------------------------------------------------------

__init int
initramfs_do_start()
{
	initramfs_read_into(header_buffer, header_size, state_header);
	return 0;
}

__init int
initramfs_do_collect()
{
	const unsigned long n = input_left < collect_left ? input_left : collect_left;
	memcpy(collect_cursor, input, n);
	input_eat(n);
	collect_cursor += n;
	collect_left -= n;
	if (collect_left)
		return 1;
	state = state_after;
	return 0;
}

__init int
initramfs_do_header()
{
	if (!memcmp(collected, "070707", 6)) {
		initramfs_error_set("incorrect cpio method used: use -H newc option");
		return 1;
	}
	if (memcmp(collected, "070701", 6)) {
		initramfs_error_set("no cpio magic");
		return 1;
	}
	header_parse(collected);
	next_header = (stream_offset + name_area(entry_name_length) + entry_body_length + 3) &
		      ~u64(3);
	state = state_skip;
	if (!entry_name_length || entry_name_length > name_max)
		return 0;
	if (S_ISLNK(entry_mode)) {
		if (entry_body_length > target_max)
			return 0;
		collect_cursor = symlink_buffer;
		collected = symlink_buffer;
		collect_left = name_area(entry_name_length) + entry_body_length;
		state_after = state_symlink;
		state = state_collect;
		return 0;
	}
	if (S_ISREG(entry_mode) || !entry_body_length)
		initramfs_read_into(name_buffer, name_area(entry_name_length), state_name);
	return 0;
}

__init int
initramfs_do_skip()
{
	if (stream_offset + input_left < next_header) {
		input_eat(input_left);
		return 1;
	}
	input_eat(static_cast<unsigned long>(next_header - stream_offset));
	state = state_after;
	return 0;
}

__init int
initramfs_do_reset()
{
	while (input_left && *input == '\0')
		input_eat(1);
	if (input_left && (stream_offset & 3))
		initramfs_error_set("broken padding");
	return 1;
}

__init int
initramfs_do_name()
{
	state = state_skip;
	state_after = state_reset;
	const char *name = collected;
	if (!name_terminated(name)) {
		initramfs_error_set("name without its terminating NUL");
		return 1;
	}
	if (!strcmp(name, "TRAILER!!!")) {
		link_table_free();
		return 0;
	}
	initramfs_clean_path(name, entry_mode);
	if (S_ISREG(entry_mode))
		name_regular_file(name);
	else if (S_ISDIR(entry_mode))
		name_directory(name);
	else if (S_ISBLK(entry_mode) || S_ISCHR(entry_mode) || S_ISFIFO(entry_mode) ||
		 S_ISSOCK(entry_mode))
		name_special(name);
	return 0;
}

__init void
copy_finish()
{
	(void)sys_close(unsigned(copy_fd));
	copy_fd = -1;
	if (copy_name)
		initramfs_set_mtime(copy_name, entry_mtime);
	kfree(copy_name);
	copy_name = nullptr;
}

__init int
initramfs_do_copy()
{
	if (input_left >= entry_body_length) {
		if (initramfs_write_all(copy_fd, input, entry_body_length) != long(entry_body_length))
			initramfs_error_set("write error");
		copy_finish();
		input_eat(entry_body_length);
		state = state_skip;
		return 0;
	}
	if (initramfs_write_all(copy_fd, input, input_left) != long(input_left))
		initramfs_error_set("write error");
	entry_body_length -= u32(input_left);
	input_eat(input_left);
	return 1;
}

__init int
initramfs_do_symlink()
{
	char *name = symlink_buffer;
	char *target = symlink_buffer + name_area(entry_name_length);
	target[entry_body_length] = '\0';
	state = state_skip;
	state_after = state_reset;
	if (!name_terminated(name)) {
		initramfs_error_set("name without its terminating NUL");
		return 1;
	}
	initramfs_clean_path(name, entry_mode);
	(void)sys_symlink(user_ptr<const char>(uintptr_t(target)),
			  user_ptr<const char>(uintptr_t(name)));
	initramfs_link_set_owner(name, entry_uid, entry_gid);
	initramfs_set_mtime(name, entry_mtime);
	return 0;
}

using state_action = int (*)();
// Indexed by the state, in the order of unpack_state.
const state_action state_actions[] = {
	initramfs_do_start, initramfs_do_collect, initramfs_do_header, initramfs_do_skip,
	initramfs_do_name, initramfs_do_copy, initramfs_do_symlink, initramfs_do_reset,
};
static_assert(sizeof(state_actions) / sizeof(state_actions[0]) == state_reset + 1);

// Kernel names and buffers go to the system-call handlers as user pointers: lift the
// address limit for the length of an unpack.
struct kernel_addresses_scope {
	u32 saved = current_thread_info()->addr_limit;
	kernel_addresses_scope() { current_thread_info()->addr_limit = 0; }
	~kernel_addresses_scope() { current_thread_info()->addr_limit = saved; }
};

// A compressed archive at the cursor: its decompressor feeds initramfs_flush_buffer.
// Returns the input bytes the stream took (0 when it cannot be unpacked, with the reason
// recorded).
__init unsigned long
compressed_archive(const char *buffer, unsigned long length)
{
	static char message[64] __initdata;
	const char *method = nullptr;
	const u64 saved_offset = stream_offset;
	stream_offset = 0;
	const decompress_fn decompress = decompressor_find_by_magic(
		reinterpret_cast<const u8 *>(buffer), long(length), &method);
	if (!decompress) {
		if (method) {
			snprintf(message, sizeof(message), "compression method %s not configured",
				 method);
			initramfs_error_set(message);
		} else {
			initramfs_error_set("junk in compressed archive");
		}
		return 0;
	}
	long used = 0;
	if (decompress(reinterpret_cast<const u8 *>(buffer), long(length), initramfs_flush_buffer,
		       &used) != 0)
		initramfs_error_set("decompressor failed");
	if (state != state_reset)
		initramfs_error_set("junk in compressed archive");
	stream_offset = saved_offset + u64(used);
	return static_cast<unsigned long>(used);
}

} // namespace

__init long
initramfs_write_buffer(const char *buffer, unsigned long length)
{
	input = buffer;
	input_left = length;
	while (!state_actions[state]())
		;
	return long(length - input_left);
}

__init long
initramfs_flush_buffer(void *buffer, unsigned long length)
{
	if (first_error)
		return -1;
	const char *at = static_cast<const char *>(buffer);
	unsigned long left = length;
	for (;;) {
		const long written = initramfs_write_buffer(at, left);
		at += written;
		left -= static_cast<unsigned long>(written);
		if (!left || first_error)
			break;
		if (*at == '0') {
			state = state_start;
		} else if (*at == '\0') {
			state = state_reset;
		} else {
			initramfs_error_set("junk in compressed archive");
			break;
		}
	}
	return long(length);
}

__init const char *
initramfs_unpack(const char *buffer, unsigned long length)
{
	kernel_addresses_scope kernel_addresses;
	header_buffer = static_cast<char *>(kmalloc(header_size, GFP_KERNEL));
	name_buffer = static_cast<char *>(kmalloc(name_buffer_size, GFP_KERNEL));
	symlink_buffer = static_cast<char *>(kmalloc(symlink_buffer_size, GFP_KERNEL));
	if (!header_buffer || !name_buffer || !symlink_buffer)
		panic("can't allocate buffers");
	list_init(&dir_list);
	state = state_start;
	stream_offset = 0;
	first_error = nullptr;

	while (!first_error && length) {
		if (*buffer == '0' && !(stream_offset & 3)) {
			state = state_start;
			const long written = initramfs_write_buffer(buffer, length);
			buffer += written;
			length -= static_cast<unsigned long>(written);
			continue;
		}
		if (!*buffer) {
			buffer++;
			length--;
			stream_offset++;
			continue;
		}
		const unsigned long used = compressed_archive(buffer, length);
		buffer += used;
		length -= used;
	}
	// An archive cut short inside a file's body leaves that file open.
	if (copy_fd >= 0)
		copy_finish();
	link_table_free();
	dir_times_set();

	kfree(header_buffer);
	kfree(name_buffer);
	kfree(symlink_buffer);
	header_buffer = name_buffer = symlink_buffer = nullptr;
	return first_error;
}

} // namespace kernel
