// Character devices: the registry of reserved device-number ranges with their names, the
// cdev objects drivers add for them, and the open of a character-device node, which finds
// the cdev serving the node's number and switches the file to the driver's operations.
//
// Device numbers are 32 bits: the major in the top 12, the minor in the low 20.
//
// References: cdev_alloc and cdev_init start a cdev with one reference, which cdev_del
// drops; every open file on the device holds one. Inodes bound to a cdev (at their first
// open) hold none: the last cdev_put runs the release, which unbinds the inodes still
// pointing at the cdev (and frees a cdev made by cdev_alloc).
#pragma once

#include <kernel/kref.h>
#include <kernel/types.h>
#include <lib/list.h>

namespace kernel {

struct file;
struct file_operations;
struct inode;
struct module;
struct seq_file;

constexpr unsigned MINORBITS = 20;
constexpr u32 MINORMASK = (1u << MINORBITS) - 1;
constexpr u32 MAJOR(u32 dev) { return dev >> MINORBITS; }
constexpr u32 MINOR(u32 dev) { return dev & MINORMASK; }
constexpr u32 MKDEV(u32 major, u32 minor) { return (major << MINORBITS) | minor; }
// The 32-bit form user space sees in stat records and /proc (12-bit major, 20-bit minor
// split around it): the low byte of the minor stays where the old 16-bit form had it.
constexpr u32
new_encode_dev(u32 dev)
{
	return (MINOR(dev) & 0xff) | MAJOR(dev) << 8 | (MINOR(dev) & ~0xffu) << 12;
}

// Buckets of the region table; a dynamic major is one of 1..254.
constexpr unsigned CHRDEV_MAJOR_HASH_SIZE = 255;

struct cdev {
	kref ref;
	void (*release)(cdev *c);	// the object's type: embedded or allocated
	module *owner;
	const file_operations *ops;
	list_link inodes;		// inodes bound to this cdev, through inode::devices
	u32 dev;			// first number
	int count;			// numbers covered
	char name[64];
};

// Number ranges. All may sleep.
// Reserves [first, first + count) under name, split at major boundaries: 0, -EBUSY when
// any part overlaps a reserved range, -ENOMEM.
[[nodiscard]] int register_chrdev_region(u32 first, unsigned count, const char *name);
// Reserves count minors from first_minor under a free dynamic major (254 downwards) and
// stores the first number: 0, -EBUSY when no major is free, -ENOMEM.
[[nodiscard]] int alloc_chrdev_region(u32 *first, unsigned first_minor, unsigned count,
				      const char *name);
void unregister_chrdev_region(u32 first, unsigned count);
// Reserves a range and adds an allocated cdev with fops for it: 0, the chosen major when
// major was 0, or a negative error. __unregister_chrdev undoes it.
[[nodiscard]] int __register_chrdev(unsigned major, unsigned first_minor, unsigned count,
				    const char *name, const file_operations *fops);
void __unregister_chrdev(unsigned major, unsigned first_minor, unsigned count,
			 const char *name);

// cdev objects.
void cdev_init(cdev *c, const file_operations *fops);
[[nodiscard]] cdev *cdev_alloc();		// null without memory
// Makes c serve [dev, dev + count): 0 or -ENOMEM. c must not be added twice.
[[nodiscard]] int cdev_add(cdev *c, u32 dev, unsigned count);
// Stops c serving new opens and drops the reference cdev_add's caller holds.
void cdev_del(cdev *c);
// A reference on c and its owner module: c, or null when either is going away.
[[nodiscard]] cdev *cdev_get(cdev *c);
void cdev_put(cdev *c);

// The file operations of character-device nodes: open finds the driver.
extern const file_operations char_device_fops;
[[nodiscard]] int char_device_open(inode *node, file *f);
// An evicted character-device inode leaves its cdev's list.
void cdev_forget_inode(inode *node);

// /proc/devices, character half: the ranges of bucket index (0..254) as "%3d %s\n".
void chrdev_list_show(seq_file *m, unsigned index);

// Start-up, with the VFS caches: the device-number map.
void chrdev_setup();

} // namespace kernel
