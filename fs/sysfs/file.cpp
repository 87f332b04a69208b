// sysfs attribute files: the callback tables that turn kernfs reads and writes into the
// kobject type's show and store (text files, one page at most) or a binary attribute's
// read, write and mmap (bounded by the attribute's size), and the calls that create,
// remove, re-mode and notify attribute files.
//
// A file node's private pointer is its attribute; its parent directory's is the kobject.
#include <kernel/container_of.h>
#include <kernel/device/kobject.h>
#include <kernel/errno.h>
#include <kernel/fs/attr.h>
#include <kernel/fs/fs.h>
#include <kernel/fs/inode.h>
#include <kernel/fs/seq_file.h>
#include <kernel/fstypes/kernfs.h>
#include <kernel/fstypes/sysfs.h>
#include <kernel/printk/bug.h>
#include <kernel/printk/printk.h>
#include <lib/err.h>
#include <lib/string.h>

#include "sysfs_internal.h"

namespace kernel {

namespace {

// The text page: show fills at most PAGE_TEXT_MAX bytes of it.
constexpr size_t SYSFS_PAGE = 4096;
// The byte left over keeps a terminating null after the longest text, 4095 bytes.
constexpr size_t SYSFS_PAGE_TEXT_MAX = SYSFS_PAGE - 1;

// Files in a group have the group's directory as parent, so that directory must carry the kobject
// in priv as well.
kobject *
file_kobj(const kernfs_open_handle *of)
{
	return static_cast<kobject *>(of->kn->parent->priv);
}

// Null when the kobject has no type. Show and store use the result unchecked because
// sysfs_add_attribute_file refuses to create a text file without operations.
const sysfs_ops *
kobj_sysfs_ops_of(const kobject *kobj)
{
	return kobj->ktype ? kobj->ktype->ops : nullptr;
}

// ---- Text attributes ----

int
sysfs_text_show(seq_file *sf, void *)
{
	auto *of = static_cast<kernfs_open_handle *>(sf->private_data);
	kobject *kobj = file_kobj(of);
	auto *attr = static_cast<sysfs_attribute *>(of->kn->priv);
	// Less than a page left: the overflow state makes the sequential file retry with a
	// larger buffer.
	if (sf->size - sf->count < SYSFS_PAGE) {
		// With a 4096-byte buffer and nothing in it the test passes; with 100 bytes used only 3996
		// remain, and the output is put off to the retry.
		sf->count = sf->size;
		return 0;
	}
	char *buf = sf->buf + sf->count;
	// Bytes that show counts but never writes then read as zeros rather than as old buffer
	// contents.
	memset(buf, 0, SYSFS_PAGE);
	ssize_t count = kobj_sysfs_ops_of(kobj)->show(kobj, attr, buf);
	if (count < 0)
		return int(count);
	// A returned 5000 is cut to 4095. This bounds only what is reported: show gets no length and
	// must itself stay within the page.
	if (size_t(count) > SYSFS_PAGE_TEXT_MAX)
		count = SYSFS_PAGE_TEXT_MAX;
	sf->count += size_t(count);
	return 0;
}

// The file position is ignored, so store sees each write as a value of its own, whatever offset it
// was made at. Empty writes never reach store.
ssize_t
sysfs_text_store(kernfs_open_handle *of, char *buf, size_t count, s64)
{
	if (!count)
		return 0;
	kobject *kobj = file_kobj(of);
	auto *attr = static_cast<sysfs_attribute *>(of->kn->priv);
	return kobj_sysfs_ops_of(kobj)->store(kobj, attr, buf, count);
}

// Each table leaves out the operation its type lacks, which is why the two callbacks call show and
// store without a null check.
const kernfs_file_callbacks sysfs_text_rw_ops = {
	.seq_show = sysfs_text_show,
	.write = sysfs_text_store,
};
const kernfs_file_callbacks sysfs_text_ro_ops = {
	.seq_show = sysfs_text_show,
};
const kernfs_file_callbacks sysfs_text_wo_ops = {
	.write = sysfs_text_store,
};

// ---- Binary attributes ----

sysfs_binary_attribute *
file_bin_attr(const kernfs_open_handle *of)
{
	// priv was stored as a pointer to the embedded attr, so this cast holds only while attr is the
	// first member of sysfs_binary_attribute.
	return static_cast<sysfs_binary_attribute *>(of->kn->priv);
}

ssize_t
sysfs_bin_read(kernfs_open_handle *of, char *buf, size_t count, s64 pos)
{
	if (!count)
		return 0;
	const s64 size = of->f->inode->size;
	// Size 0 means no known bound, and position and count pass through untouched. With size 100, a
	// read of 20 at 90 is cut to 10. At exactly 100 the count becomes 0 and the attribute's read
	// is still called.
	if (size) {
		if (pos > size)
			return 0;
		if (pos + s64(count) > size)
			count = size_t(size - pos);
	}
	sysfs_binary_attribute *battr = file_bin_attr(of);
	// Reachable because the mmap table lists read and write even for an attribute that has
	// neither.
	if (!battr->read)
		return -EIO;
	return battr->read(of->f, file_kobj(of), battr, buf, pos, count);
}

ssize_t
sysfs_bin_write(kernfs_open_handle *of, char *buf, size_t count, s64 pos)
{
	const s64 size = of->f->inode->size;
	if (size) {
		if (pos >= size)
			return 0;
		if (pos + s64(count) > size)
			count = size_t(size - pos);
	}
	// Tested after the clipping, so write is never called with a zero count.
	if (!count)
		return 0;
	sysfs_binary_attribute *battr = file_bin_attr(of);
	if (!battr->write)
		return -EIO;
	return battr->write(of->f, file_kobj(of), battr, buf, pos, count);
}

int
sysfs_bin_mmap(kernfs_open_handle *of, vm_area_struct *vma)
{
	sysfs_binary_attribute *battr = file_bin_attr(of);
	// No null check is needed: only the table chosen for a non-null mmap contains this callback.
	return battr->mmap(of->f, file_kobj(of), battr, vma);
}

const kernfs_file_callbacks sysfs_bin_mmap_ops = {
	.read = sysfs_bin_read,
	.write = sysfs_bin_write,
	.mmap = sysfs_bin_mmap,
};
const kernfs_file_callbacks sysfs_bin_rw_ops = {
	.read = sysfs_bin_read,
	.write = sysfs_bin_write,
};
const kernfs_file_callbacks sysfs_bin_ro_ops = {
	.read = sysfs_bin_read,
};
const kernfs_file_callbacks sysfs_bin_wo_ops = {
	.write = sysfs_bin_write,
};
const kernfs_file_callbacks sysfs_empty_ops = {};

// The choice follows the type's operations, not the attribute's mode: a read-only attribute of a
// type with both still gets the read-write table.
const kernfs_file_callbacks *
text_callbacks(const sysfs_ops *ops)
{
	if (ops->show && ops->store)
		return &sysfs_text_rw_ops;
	if (ops->show)
		return &sysfs_text_ro_ops;
	if (ops->store)
		return &sysfs_text_wo_ops;
	return &sysfs_empty_ops;
}

const kernfs_file_callbacks *
bin_callbacks(const sysfs_binary_attribute *battr)
{
	// Must come first, since the later tables have no mmap and would hide it from an attribute
	// that also reads or writes.
	if (battr->mmap)
		return &sysfs_bin_mmap_ops;
	if (battr->read && battr->write)
		return &sysfs_bin_rw_ops;
	if (battr->read)
		return &sysfs_bin_ro_ops;
	if (battr->write)
		return &sysfs_bin_wo_ops;
	return &sysfs_empty_ops;
}

kernfs_node *
kobj_dir(kobject *kobj)
{
	return kobj ? kobj->node : nullptr;
}

// The group's subdirectory (or, for null, kobj's directory) with a reference, or null.
kernfs_node *
group_dir_get(kobject *kobj, const char *group)
{
	kernfs_node *dir = kobj_dir(kobj);
	if (group)
		return kernfs_find_and_get(dir, group);
	// Takes a reference of its own so that callers end with one kernfs_put whichever branch was
	// used.
	kernfs_get(dir);
	return dir;
}

} // namespace

// Chooses the callback table and file size, then creates the node with attr itself as its private
// pointer. The attribute must therefore outlive the file. When binary is true, attr has to be the
// member embedded in a sysfs_binary_attribute, because container_of steps back from it.
int
sysfs_add_attribute_file(kernfs_node *parent, const sysfs_attribute *attr, bool binary,
			 u16 mode, const void *ns)
{
	const kernfs_file_callbacks *ops;
	s64 size;
	if (!binary) {
		auto *kobj = static_cast<kobject *>(parent->priv);
		const sysfs_ops *sops = kobj_sysfs_ops_of(kobj);
		if (!sops) {
			warn_slowpath_fmt("fs/sysfs/file", __LINE__,
					  KERN_ERR "missing sysfs attribute operations for kobject: %s\n",
					  kobject_name(kobj));
			return -EINVAL;
		}
		ops = text_callbacks(sops);
		// Text files report 4096 whatever show produces; the real length is known only when it
		// runs.
		size = s64(SYSFS_PAGE);
	} else {
		auto *battr = container_of(const_cast<sysfs_attribute *>(attr), sysfs_binary_attribute, attr);
		ops = bin_callbacks(battr);
		size = battr->size;
	}
	kernfs_node *kn = kernfs_file_create(parent, attr->name, mode & 07777, size, ops,
					     const_cast<sysfs_attribute *>(attr), ns, true);
	if (IS_ERR(kn)) {
		if (PTR_ERR(kn) == -EEXIST)
			sysfs_warn_duplicate(parent, attr->name);
		return int(PTR_ERR(kn));
	}
	return 0;
}

// Comparing priv spares a file of the same name made from another attribute. Lookup, comparison
// and removal share one hold of kernfs_mutex, so the node cannot be replaced in between.
void
sysfs_remove_own_file(kernfs_node *parent, const sysfs_attribute *attr)
{
	mutex_lock(&kernfs_mutex);
	kernfs_node *kn = kernfs_lookup_child(parent, attr->name, nullptr);
	if (kn && kn->priv == attr)
		kernfs_remove_subtree(kn);
	mutex_unlock(&kernfs_mutex);
}

int
sysfs_create_file_ns(kobject *kobj, const sysfs_attribute *attr, const void *ns)
{
	if (!kobj_dir(kobj) || !attr)
		return -EINVAL;
	return sysfs_add_attribute_file(kobj->node, attr, false, attr->mode, ns);
}

int
sysfs_create_files(kobject *kobj, sysfs_attribute *const *attrs)
{
	int err = 0;
	int i;
	// The loop steps i once more after a failure, hence the 2 below. If the second of three fails,
	// i ends at 2 and the rollback starts at 0; if the first fails, it starts at -1 and removes
	// nothing. The array ends with a null pointer.
	for (i = 0; attrs[i] && !err; i++)
		err = sysfs_create_file(kobj, attrs[i]);
	if (err) {
		// Only what this call made goes again: the one that failed made nothing, and a
		// file that already had its name stays.
		for (i -= 2; i >= 0; i--)
			sysfs_remove_own_file(kobj->node, attrs[i]);
	}
	return err;
}

int
sysfs_create_bin_file(kobject *kobj, const sysfs_binary_attribute *attr)
{
	if (!kobj_dir(kobj) || !attr)
		return -EINVAL;
	return sysfs_add_attribute_file(kobj->node, &attr->attr, true, attr->attr.mode, nullptr);
}

// Goes by name and ns alone, without the attribute comparison of sysfs_remove_own_file. A file
// that is already gone is not reported.
void
sysfs_remove_file_ns(kobject *kobj, const sysfs_attribute *attr, const void *ns)
{
	(void)kernfs_remove_child(kobj_dir(kobj), attr->name, ns);
}

void
sysfs_remove_files(kobject *kobj, sysfs_attribute *const *attrs)
{
	for (int i = 0; attrs[i]; i++)
		sysfs_remove_file(kobj, attrs[i]);
}

void
sysfs_remove_bin_file(kobject *kobj, const sysfs_binary_attribute *attr)
{
	(void)kernfs_remove_child(kobj_dir(kobj), attr->attr.name, nullptr);
}

// The group's directory must already exist. The reference holds it while the file is being created
// in it.
int
sysfs_add_file_to_group(kobject *kobj, const sysfs_attribute *attr, const char *group)
{
	kernfs_node *parent = group_dir_get(kobj, group);
	if (!parent)
		return -ENOENT;
	const int err = sysfs_add_attribute_file(parent, attr, false, attr->mode, nullptr);
	kernfs_put(parent);
	return err;
}

void
sysfs_remove_file_from_group(kobject *kobj, const sysfs_attribute *attr, const char *group)
{
	kernfs_node *parent = group_dir_get(kobj, group);
	if (!parent)
		return;
	(void)kernfs_remove_child(parent, attr->name, nullptr);
	kernfs_put(parent);
}

int
sysfs_chmod_file(kobject *kobj, const sysfs_attribute *attr, u16 mode)
{
	kernfs_node *kn = kernfs_find_and_get(kobj_dir(kobj), attr->name);
	if (!kn)
		return -ENOENT;
	attr_change change = {};
	change.valid = ATTR_MODE;
	// Only the low twelve bits come from the caller; the file type stays. A node at 0100644 asked
	// for 0600 becomes 0100600.
	change.mode = u16((mode & 07777) | (kn->mode & ~07777));
	const int err = kernfs_setattr(kn, &change);
	kernfs_put(kn);
	return err;
}

// True only if this call did the removal. A missing file gives false, with a warning the first
// time only. The lookup's reference keeps the node valid until the removal has returned.
bool
sysfs_file_remove_own(kobject *kobj, const sysfs_attribute *attr)
{
	kernfs_node *kn = kernfs_find_and_get(kobj_dir(kobj), attr->name);
	if (!kn) {
		static bool warned;
		if (!warned) {
			warned = true;
			warn_slowpath_null("fs/sysfs/file", __LINE__);
		}
		return false;
	}
	const bool removed = kernfs_node_remove_self(kn);
	kernfs_put(kn);
	return removed;
}

// Both names are optional: without attr the directory itself is notified, and without dir the
// search starts in the kobject's own directory. A name that is not found ends the call silently.
void
sysfs_notify(kobject *kobj, const char *dir, const char *attr)
{
	kernfs_node *kn = group_dir_get(kobj, dir);
	if (kn && attr) {
		kernfs_node *file = kernfs_find_and_get(kn, attr);
		// The directory's reference goes only after the lookup in it; from here kn stands for the
		// file, or null.
		kernfs_put(kn);
		kn = file;
	}
	if (kn) {
		kernfs_notify(kn);
		kernfs_put(kn);
	}
}

} // namespace kernel
