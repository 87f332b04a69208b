// Start-up of the VFS caches: the dentry and inode hash tables from boot memory early in
// start-up, then the object caches once the allocator runs.
#include <kernel/block/block_device.h>
#include <kernel/block/buffer_head.h>
#include <kernel/device/cdev.h>
#include <kernel/file/file.h>
#include <kernel/fs/dcache/dcache.h>
#include <kernel/fs/inode.h>
#include <kernel/fs/mount.h>
#include <kernel/init/init_options.h>
#include <kernel/mm/slab/kmem_cache.h>
#include <kernel/mm/mm_init.h>
#include <lib/compiler.h>
#include <lib/text/sscanf.h>

#include "dcache_internal.h"

namespace kernel {

kmem_cache *names_cache;

namespace {

unsigned long dhash_entries;

__init int
dhash_entries_option(char *text)
{
	if (text)
		dhash_entries = simple_strtoul(text, nullptr, 0);
	return 1;
}

} // namespace

boot_option_register(dhash_entries, "dhash_entries=", dhash_entries_option);

// One bucket per 8 KB of low memory unless "dhash_entries=" says otherwise.
__init void
vfs_hash_tables_early_setup()
{
	dentry_hash_shift = 0;
	dentry_hashtable = static_cast<hlist_head *>(boot_hash_table_alloc(
		"Dentry cache", sizeof(hlist_head), dhash_entries, 13, HASH_FLAG_EARLY,
		&dentry_hash_shift, nullptr, 0, 0));
	for (unsigned i = 0; i < (1u << dentry_hash_shift); i++)
		hlist_head_init(&dentry_hashtable[i]);
	inode_hash_table_early_setup();
}

// The buffer heads, open files, path-name buffers, dentries, inodes, mounts, block devices
// (with their pseudo file system) and character devices.
__init void
vfs_caches_setup(unsigned long pages)
{
	buffer_cache_setup();
	file_cache_init(pages);
	names_cache = kmem_cache_create("names_cache", 4096, 0,
					CACHE_FLAG_LINE_ALIGN | CACHE_FLAG_PANIC, nullptr);
	dentry_cache = kmem_cache_create("dentry", sizeof(dentry), 8,
					 CACHE_FLAG_RECLAIMABLE | CACHE_FLAG_PANIC |
						 CACHE_FLAG_SPREAD,
					 nullptr);
	inode_cache_setup();
	mnt_init();
	bdev_cache_setup();
	chrdev_setup();
}

} // namespace kernel
