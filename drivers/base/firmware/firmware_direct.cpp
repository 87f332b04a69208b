// The direct search: the firmware directories of the root file system, the configured one
// first, each read whole into a virtually contiguous area. A name is refused before any
// lookup when it could leave those directories (absolute, or with a ".." component); a path
// that does not fit the path buffer fails that directory, never a cut-down path.
#include <kernel/errno.h>
#include <kernel/file/file.h>
#include <kernel/fs/binfmts.h>
#include <kernel/fs/dcache/dcache.h>
#include <kernel/fs/fs.h>
#include <kernel/fs/inode.h>
#include <kernel/mm/slab/kmem_cache.h>
#include <kernel/mm/vmalloc.h>
#include <kernel/module/moduleparam.h>
#include <kernel/version.h>
#include <lib/err.h>
#include <lib/string.h>
#include <lib/text/vsprintf.h>
#include <uapi/fs/fcntl.h>
#include <uapi/fs/stat.h>

#include "firmware_internal.h"

namespace kernel {

char firmware_custom_path[256];

namespace {

constexpr size_t PATH_BUFFER_SIZE = 4096;
param_string_record custom_path_record = {sizeof(firmware_custom_path), firmware_custom_path};

// The search order; with_release appends "/<release>" to the directory.
struct search_directory {
	const char *base;
	bool with_release;
};

const search_directory fixed_directories[] = {
	{"/lib/firmware/updates", true},
	{"/lib/firmware/updates", false},
	{"/lib/firmware", true},
	{"/lib/firmware", false},
};

// 0, or -ENAMETOOLONG when the path does not fit.
int
format_path(char *path, const char *directory, bool with_release, const char *name)
{
	int n = with_release ?
		snprintf(path, PATH_BUFFER_SIZE, "%s/%s/%s", directory, version_release, name) :
		snprintf(path, PATH_BUFFER_SIZE, "%s/%s", directory, name);
	return n < 0 || size_t(n) >= PATH_BUFFER_SIZE ? -ENAMETOOLONG : 0;
}

int
read_whole_file(file *f, firmware_buffer *buf)
{
	if (!f->inode || !S_ISREG(f->inode->i_mode) || f->inode->size <= 0)
		return -EINVAL;
	if (f->inode->size > 0x7fffffff)
		return -EFBIG;
	const size_t size = size_t(f->inode->size);
	void *data = vmalloc(size);
	if (!data)
		return -ENOMEM;
	long n = kernel_read(f, 0, data, size);
	if (n != long(size)) {
		vfree(data);
		return n < 0 ? int(n) : -EIO;
	}
	buf->data = data;
	buf->size = size;
	return 0;
}

// 0 when the file was read, or this directory's error (-ENOENT and the like from the open
// are the caller's "not here").
int
try_directory(device *dev, firmware_buffer *buf, char *path, const char *directory,
	      bool with_release, int *result)
{
	int error = format_path(path, directory, with_release, buf->name);
	if (!error) {
		file *f = filp_open(path, O_RDONLY, 0);
		if (IS_ERR(f))
			return -ENOENT;
		error = read_whole_file(f, buf);
		fput(f);
		if (!error)
			return 0;
	}
	dev_warn(dev, "firmware, attempted to load %s, but failed with error %d\n",
		 error == -ENAMETOOLONG ? directory : path, error);
	*result = error;
	return error;
}

} // namespace

kernel_param_register(firmware_class_path, "firmware_class.path", &param_ops_string, 0644,
		      &custom_path_record);

bool
firmware_name_is_safe(const char *name)
{
	if (!name[0] || name[0] == '/')
		return false;
	for (const char *c = name; *c;) {
		const char *end = strchr(c, '/');
		const size_t length = end ? size_t(end - c) : strlen(c);
		if (length == 2 && c[0] == '.' && c[1] == '.')
			return false;
		c += length + (end ? 1 : 0);
	}
	return true;
}

int
firmware_direct_load(device *dev, firmware_buffer *buf, unsigned)
{
	auto *path = static_cast<char *>(kmem_cache_alloc(names_cache, GFP_KERNEL));
	if (!path)
		return -ENOMEM;
	int result = -ENOENT;
	bool found = false;
	// The setting as echo writes it ends with a newline, which names no directory.
	char custom[sizeof(firmware_custom_path)];
	strlcpy(custom, firmware_custom_path, sizeof(custom));
	const size_t length = strlen(custom);
	if (length && custom[length - 1] == '\n')
		custom[length - 1] = '\0';
	if (custom[0])
		found = !try_directory(dev, buf, path, custom, false, &result);
	for (const search_directory &d : fixed_directories) {
		if (found)
			break;
		found = !try_directory(dev, buf, path, d.base, d.with_release, &result);
	}
	kmem_cache_free(names_cache, path);
	if (!found)
		return result;
	mutex_lock(&firmware_lock);
	firmware_buffer_finish_locked(buf, FW_STATUS_DONE);
	mutex_unlock(&firmware_lock);
	return 0;
}

} // namespace kernel
