// Populating "rootfs" at the end of the "fs" init level: the archive built into the image
// (the default entries "dev", "dev/console" and "root", followed by whatever the image's
// build adds), then the archive of an initial ramdisk the boot loader left in memory; then
// the modules the boot options ask for, which a ramdisk's loader may already provide.
#include <asm/mm/page.h>
#include <asm/setup.h>
#include <lib/compiler.h>
#include <kernel/init/init_options.h>
#include <kernel/init/initcall.h>
#include <kernel/printk/panic.h>
#include <kernel/printk/printk.h>

#include "default_modules.h"
#include "initramfs.h"

// The built-in archives, laid out one after the other by the link script.
extern "C" const char __initramfs_start[], __initramfs_end[];

namespace kernel {

namespace {

__init void
initrd_unpack()
{
	printk(KERN_INFO "Unpacking initramfs...\n");
	const char *error = initramfs_unpack(reinterpret_cast<const char *>(uintptr_t(initrd_start)),
					     initrd_end - initrd_start);
	if (error)
		printk(KERN_EMERG "Initramfs unpacking failed: %s\n", error);
	if (!initrd_retain)
		initrd_pages_free(initrd_start, initrd_end);
	initrd_start = initrd_end = 0;
}

} // namespace

__init int
initramfs_populate()
{
	const char *error = initramfs_unpack(__initramfs_start,
					     static_cast<unsigned long>(__initramfs_end - __initramfs_start));
	if (error)
		panic("%s", error);
	if (initrd_start)
		initrd_unpack();
	default_modules_load();
	return 0;
}

rootfs_initcall(initramfs_populate);

} // namespace kernel
