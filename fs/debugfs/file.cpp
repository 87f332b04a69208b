// debugfs typed value files: numbers shown and set through the simple attribute files, and
// the boolean, blob, register-set and u32-array files. Each is an ordinary debugfs file
// whose inode's private pointer is the value (or its record).
#include <kernel/errno.h>
#include <kernel/file/file.h>
#include <kernel/file/read_write.h>
#include <kernel/fs/fs.h>
#include <kernel/fs/inode.h>
#include <kernel/fs/libfs.h>
#include <kernel/fs/seq_file.h>
#include <kernel/fstypes/debugfs.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/uaccess/uaccess.h>
#include <lib/atomic.h>
#include <lib/compiler.h>
#include <lib/string.h>
#include <lib/text/vsprintf.h>

namespace kernel {

namespace {

constexpr u16 ANY_WRITE = 0222;
constexpr u16 ANY_READ = 0444;

constexpr char fmt_decimal[] = "%llu\n";
constexpr char fmt_signed[] = "%lld\n";
constexpr char fmt_hex8[] = "0x%02llx\n";
constexpr char fmt_hex16[] = "0x%04llx\n";
constexpr char fmt_hex32[] = "0x%08llx\n";
constexpr char fmt_hex64[] = "0x%016llx\n";

template <typename T>
int
value_get(void *data, u64 *value)
{
	*value = u64(*static_cast<T *>(data));
	return 0;
}

// Writes keep the value's low bits, as the type holds them.
template <typename T>
int
value_set(void *data, u64 value)
{
	*static_cast<T *>(data) = T(value);
	return 0;
}

int
atomic_get(void *data, u64 *value)
{
	*value = u64(s64(atomic_read(static_cast<atomic_t *>(data))));
	return 0;
}

int
atomic_set_value(void *data, u64 value)
{
	atomic_set(static_cast<atomic_t *>(data), int(value));
	return 0;
}

template <simple_attr_get_fn get, simple_attr_set_fn set, const char *fmt>
int
attr_open(inode *node, file *f)
{
	return simple_attr_open(node, f, get, set, fmt);
}

template <simple_attr_get_fn get, simple_attr_set_fn set, const char *fmt>
constexpr file_operations attr_file_operations = {
	.llseek = generic_file_llseek,
	.read = simple_attr_read,
	.write = simple_attr_write,
	.open = attr_open<get, set, fmt>,
	.release = simple_attr_release,
};

// The three operation tables of one value type: read-write, read-only, write-only.
template <simple_attr_get_fn get, simple_attr_set_fn set, const char *fmt>
struct attr_tables {
	static constexpr const file_operations *rw = &attr_file_operations<get, set, fmt>;
	static constexpr const file_operations *ro = &attr_file_operations<get, nullptr, fmt>;
	static constexpr const file_operations *wo = &attr_file_operations<nullptr, set, fmt>;
};

// The choice by mode: no write bit gives the read-only table, a write bit without a read
// bit the write-only one, anything else read-write.
template <typename tables>
dentry *
create_by_mode(const char *name, u16 mode, dentry *parent, void *value)
{
	const file_operations *fops = tables::rw;
	if (!(mode & ANY_WRITE))
		fops = tables::ro;
	else if (!(mode & ANY_READ))
		fops = tables::wo;
	return debugfs_create_file(name, mode, parent, value, fops);
}

template <typename T, const char *fmt>
using typed = attr_tables<value_get<T>, value_set<T>, fmt>;

// ---- Boolean ----

ssize_t
bool_read(file *f, user_ptr<char> buf, size_t count, s64 *ppos)
{
	const u32 *value = static_cast<const u32 *>(f->private_data);
	char text[2] = {*value ? 'Y' : 'N', '\n'};
	return simple_read_from_buffer(buf, count, ppos, text, sizeof text);
}

// A word the boolean parser refuses is reported as -EINVAL (the value is left alone), so
// that a writer can tell a failed write from one that took effect.
ssize_t
bool_write(file *f, user_ptr<const char> buf, size_t count, s64 *)
{
	char text[32];
	size_t size = count < sizeof text - 1 ? count : sizeof text - 1;
	if (copy_from_user(text, buf, size))
		return -EFAULT;
	text[size] = '\0';
	bool result;
	if (strtobool(text, &result))
		return -EINVAL;
	*static_cast<u32 *>(f->private_data) = result ? 1 : 0;
	return ssize_t(count);
}

const file_operations bool_file_operations = {
	.llseek = generic_file_llseek,
	.read = bool_read,
	.write = bool_write,
	.open = simple_open,
};

// ---- Blob ----

ssize_t
blob_read(file *f, user_ptr<char> buf, size_t count, s64 *ppos)
{
	const debugfs_blob *blob = static_cast<const debugfs_blob *>(f->private_data);
	return simple_read_from_buffer(buf, count, ppos, blob->data, blob->size);
}

const file_operations blob_file_operations = {
	.llseek = generic_file_llseek,
	.read = blob_read,
	.open = simple_open,
};

// ---- Register sets ----

int
regset32_show(seq_file *m, void *)
{
	const debugfs_regset32 *regset = static_cast<const debugfs_regset32 *>(m->private_data);
	// An overflow is in the seq_file, which retries with a larger buffer.
	(void)debugfs_print_regs32(m, regset->regs, regset->nregs, regset->base, nullptr);
	return 0;
}

int
regset32_open(inode *node, file *f)
{
	return single_open(f, regset32_show, node->private_data);
}

const file_operations regset32_file_operations = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = regset32_open,
	.release = single_release,
};

// ---- u32 arrays: the text is made once at open ----

struct u32_array {
	u32 *array;
	u32 elements;
};

int
u32_array_open(inode *node, file *f)
{
	const u32_array *data = static_cast<const u32_array *>(node->private_data);
	// Ten digits and one separator per element, and the terminator.
	size_t size = size_t(data->elements) * 11 + 1;
	char *text = static_cast<char *>(kmalloc(size, GFP_KERNEL));
	if (!text)
		return -ENOMEM;
	size_t at = 0;
	text[0] = '\0';
	for (u32 i = 0; i < data->elements; i++)
		at += size_t(scnprintf(text + at, size - at, "%u%c", data->array[i],
				       i + 1 == data->elements ? '\n' : ' '));
	f->private_data = text;
	f->mode &= ~(mode_seek | mode_pread | mode_pwrite);
	return 0;
}

ssize_t
u32_array_read(file *f, user_ptr<char> buf, size_t count, s64 *ppos)
{
	const char *text = static_cast<const char *>(f->private_data);
	return simple_read_from_buffer(buf, count, ppos, text, strlen(text));
}

int
u32_array_release(inode *, file *f)
{
	kfree(f->private_data);
	return 0;
}

const file_operations u32_array_file_operations = {
	.llseek = no_llseek,
	.read = u32_array_read,
	.open = u32_array_open,
	.release = u32_array_release,
};

} // namespace

dentry *
debugfs_create_u8(const char *name, u16 mode, dentry *parent, u8 *value)
{
	return create_by_mode<typed<u8, fmt_decimal>>(name, mode, parent, value);
}

dentry *
debugfs_create_u16(const char *name, u16 mode, dentry *parent, u16 *value)
{
	return create_by_mode<typed<u16, fmt_decimal>>(name, mode, parent, value);
}

dentry *
debugfs_create_u32(const char *name, u16 mode, dentry *parent, u32 *value)
{
	return create_by_mode<typed<u32, fmt_decimal>>(name, mode, parent, value);
}

dentry *
debugfs_create_u64(const char *name, u16 mode, dentry *parent, u64 *value)
{
	return create_by_mode<typed<u64, fmt_decimal>>(name, mode, parent, value);
}

dentry *
debugfs_create_x8(const char *name, u16 mode, dentry *parent, u8 *value)
{
	return create_by_mode<typed<u8, fmt_hex8>>(name, mode, parent, value);
}

dentry *
debugfs_create_x16(const char *name, u16 mode, dentry *parent, u16 *value)
{
	return create_by_mode<typed<u16, fmt_hex16>>(name, mode, parent, value);
}

dentry *
debugfs_create_x32(const char *name, u16 mode, dentry *parent, u32 *value)
{
	return create_by_mode<typed<u32, fmt_hex32>>(name, mode, parent, value);
}

dentry *
debugfs_create_x64(const char *name, u16 mode, dentry *parent, u64 *value)
{
	return debugfs_create_file(name, mode, parent, value, typed<u64, fmt_hex64>::rw);
}

dentry *
debugfs_create_size_t(const char *name, u16 mode, dentry *parent, size_t *value)
{
	return debugfs_create_file(name, mode, parent, value, typed<size_t, fmt_decimal>::rw);
}

dentry *
debugfs_create_atomic_t(const char *name, u16 mode, dentry *parent, atomic_t *value)
{
	return create_by_mode<attr_tables<atomic_get, atomic_set_value, fmt_signed>>(
		name, mode, parent, value);
}

dentry *
debugfs_create_bool(const char *name, u16 mode, dentry *parent, u32 *value)
{
	return debugfs_create_file(name, mode, parent, value, &bool_file_operations);
}

__init dentry *
debugfs_create_blob(const char *name, u16 mode, dentry *parent, debugfs_blob *blob)
{
	return debugfs_create_file(name, mode, parent, blob, &blob_file_operations);
}

dentry *
debugfs_create_regset32(const char *name, u16 mode, dentry *parent, debugfs_regset32 *regset)
{
	return debugfs_create_file(name, mode, parent, regset, &regset32_file_operations);
}

dentry *
debugfs_create_u32_array(const char *name, u16 mode, dentry *parent, u32 *array, u32 elements)
{
	auto *data = static_cast<u32_array *>(kmalloc(sizeof(u32_array), GFP_KERNEL));
	if (!data)
		return nullptr;
	data->array = array;
	data->elements = elements;
	dentry *d = debugfs_create_file(name, mode, parent, data, &u32_array_file_operations);
	if (!d)
		kfree(data);
	return d;
}

int
debugfs_print_regs32(seq_file *m, const debugfs_reg32 *regs, int nregs, void *base,
		     const char *prefix)
{
	int result = 0;
	for (int i = 0; i < nregs; i++, regs++) {
		if (prefix)
			result += seq_printf(m, "%s", prefix);
		const volatile u32 *reg = reinterpret_cast<const volatile u32 *>(
			static_cast<u8 *>(base) + regs->offset);
		result += seq_printf(m, "%s = 0x%08x\n", regs->name, *reg);
	}
	return result;
}

} // namespace kernel
