// Mounting the real root: wait for the device, mount it on "/root" by trying the file-system
// types in turn, then move that mount to "/" and make it the init thread's root. Runs once,
// in the init thread, after the init levels; a root that cannot be mounted stops the system.
//
// The steps use the ordinary system calls with kernel names, so the calls run under the
// kernel address limit.
#include <asm/thread_info.h>
#include <kernel/workqueue/async.h>
#include <kernel/fs/dcache/dcache.h>
#include <kernel/device/device_driver.h>
#include <kernel/errno.h>
#include <kernel/file/fs_struct.h>
#include <kernel/block/genhd.h>
#include <kernel/mm/gfp.h>
#include <kernel/init/init_mounts.h>
#include <kernel/init/init_options.h>
#include <kernel/fs/mount.h>
#include <kernel/fs/name_ops.h>
#include <kernel/printk/panic.h>
#include <kernel/printk/printk.h>
#include <kernel/sched/sched.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/fs/inode.h>
#include <kernel/fs/super.h>
#include <kernel/time/timer.h>
#include <lib/compiler.h>
#include <lib/string.h>
#include <lib/text/vsprintf.h>

namespace kernel {

u32 root_device_number;

namespace {

constexpr size_t PAGE_BYTES = 4096;
const char *root_device_label = "";

// Kernel names for the system calls below.
struct kernel_names {
	u32 saved = current_thread_info()->addr_limit;
	kernel_names() { current_thread_info()->addr_limit = 0; }
	~kernel_names() { current_thread_info()->addr_limit = saved; }
};

__init user_ptr<const char>
kname(const char *text)
{
	return user_ptr<const char>(reinterpret_cast<uintptr_t>(text));
}

// The mknod encoding: minor bits 0-7, major in bits 8-19, minor bits 8-19 in bits 20-31.
__init u32
mknod_encoding(u32 dev)
{
	u32 major = dev >> 20, minor = dev & 0xfffff;
	return (minor & 0xff) | (major << 8) | ((minor & ~0xffu) << 12);
}

__init const char *
device_text(char *buf, size_t size)
{
	snprintf(buf, size, "unknown-block(%u,%u)", root_device_number >> 20,
		 root_device_number & 0xfffff);
	return buf;
}

__init void
partitions_print()
{
	block_print_all_partitions();
}

__init void
root_mount_finish()
{
	kernel_names names;
	(void)sys_chdir(kname("/root"));
	superblock *sb = get_current()->fs->pwd.dentry->sb;
	root_device_number = sb->dev;
	printk(KERN_INFO "VFS: Mounted root (%s filesystem)%s on device %u:%u.\n", sb->type->name,
	       (sb->flags & SB_RDONLY) ? " readonly" : "", sb->dev >> 20, sb->dev & 0xfffff);
}

// One attempt on "/root": 0 (and the root is finished) or the mount's error.
__init int
root_mount_attempt(const char *dev, const char *type, u32 flags)
{
	char *data = nullptr;
	if (root_mount_data) {
		data = static_cast<char *>(kzalloc(PAGE_BYTES, GFP_KERNEL));
		if (!data)
			return -ENOMEM;
		strlcpy(data, root_mount_data, PAGE_BYTES);
	}
	int err;
	{
		kernel_names names;
		err = mount_request(dev, kname("/root"), type, flags, data);
	}
	kfree(data);
	if (!err)
		root_mount_finish();
	return err;
}

// The candidate types as NUL-separated names ended by an empty one.
__init void
root_types_list(char *page)
{
	if (root_fs_names) {
		strlcpy(page, root_fs_names, PAGE_BYTES - 1);
		for (char *p = page; *p; p++) {
			if (*p == ',')
				*p = '\0';
		}
		page[strlen(page) + 1] = '\0';
		return;
	}
	char *listing = static_cast<char *>(kzalloc(PAGE_BYTES, GFP_KERNEL));
	if (!listing) {
		page[0] = page[1] = '\0';
		return;
	}
	(void)filesystem_list_print(listing);
	char *out = page;
	for (char *line = listing; *line;) {
		char *next = strchr(line, '\n');
		if (next)
			*next++ = '\0';
		else
			next = line + strlen(line);
		if (strncmp(line, "nodev", 5)) {
			const char *name = line;
			while (*name == '\t' || *name == ' ')
				name++;
			size_t len = strlen(name);
			memcpy(out, name, len + 1);
			out += len + 1;
		}
		line = next;
	}
	*out = '\0';
	kfree(listing);
}

[[noreturn]] __init void
root_mount_failed(int err)
{
	char text[32];
	printk("VFS: Cannot open root device \"%s\" or %s: error %d\n", root_device_label,
	       device_text(text, sizeof(text)), err);
	printk("Please append a correct \"root=\" boot option; here are the available "
	       "partitions:\n");
	partitions_print();
	panic("VFS: Unable to mount root fs on %s", device_text(text, sizeof(text)));
}

__init void
root_mount_try_types(const char *dev, u32 flags)
{
	char *types = static_cast<char *>(kzalloc(PAGE_BYTES, GFP_KERNEL));
	if (!types)
		panic("VFS: Unable to mount root fs on %s", dev);
	root_types_list(types);
retry:
	for (char *p = types; *p; p += strlen(p) + 1) {
		int err = root_mount_attempt(dev, p, flags);
		if (!err) {
			kfree(types);
			return;
		}
		// Access refused: every type again, read-only. Only once, so that a type that
		// refuses read-only access too ends the search instead of looping for ever.
		if (err == -EACCES && !(flags & MOUNT_RDONLY)) {
			flags |= MOUNT_RDONLY;
			goto retry;
		}
		if (err != -EINVAL)
			root_mount_failed(err);
	}
	char text[32];
	printk("List of all partitions:\n");
	partitions_print();
	// The tried names on one line (cut short when they do not fit).
	char line[256];
	size_t used = 0;
	line[0] = '\0';
	for (char *p = types; *p && used < sizeof(line); p += strlen(p) + 1)
		used += size_t(snprintf(line + used, sizeof(line) - used, " %s", p));
	printk("No filesystem could mount root, tried: %s\n", line);
	panic("VFS: Unable to mount root fs on %s", device_text(text, sizeof(text)));
}

__init void
initrd_prepare()
{
	kernel_names names;
	if (initrd_mount) {
		(void)sys_unlink(kname("/dev/ram"));
		(void)sys_mknod(kname("/dev/ram"), S_IFBLK | 0600, mknod_encoding(1u << 20));
	}
	(void)sys_unlink(kname("/initrd.image"));
}

__init void
root_mount()
{
	u32 flags = MOUNT_SILENT;
	int err = root_mount_attempt("ubi0:rootfs", "ubifs", flags);
	if (err == -EACCES)
		err = root_mount_attempt("ubi0:rootfs", "ubifs", flags | MOUNT_RDONLY);
	if (!err)
		return;
	{
		kernel_names names;
		(void)sys_unlink(kname("/dev/root"));
		(void)sys_mknod(kname("/dev/root"), S_IFBLK | 0600,
				mknod_encoding(root_device_number));
	}
	root_mount_try_types("/dev/root", u32(root_mount_flags));
}

} // namespace

__init void
root_namespace_prepare()
{
	if (root_delay_seconds) {
		printk(KERN_INFO "Waiting %d sec before mounting root device...\n",
		       int(root_delay_seconds));
		msleep(unsigned(root_delay_seconds) * 1000);
	}
	wait_for_device_probe();
	bool mounted = false;
	if (root_device_name[0]) {
		root_device_label = root_device_name;
		if (!strncmp(root_device_name, "mtd", 3) || !strncmp(root_device_name, "ubi", 3)) {
			root_mount_try_types(root_device_name, u32(root_mount_flags));
			mounted = true;
		} else {
			root_device_number = root_device_number_parse(root_device_name);
			if (!strncmp(root_device_name, "/dev/", 5))
				root_device_label = root_device_name + 5;
		}
	}
	if (!mounted) {
		initrd_prepare();
		if (!root_device_number && root_wait) {
			printk(KERN_INFO "Waiting for root device %s...\n", root_device_name);
			while (driver_probe_pending() ||
			       !(root_device_number = root_device_number_parse(root_device_name)))
				msleep(100);
			async_synchronize_full();
		}
		root_mount();
	}
	kernel_names names;
	(void)mount_request(".", kname("/"), nullptr, MOUNT_MOVE, nullptr);
	(void)sys_chroot(kname("."));
}

} // namespace kernel
