// init_module, finit_module and delete_module: permission and size checks, the image read
// into a virtually contiguous buffer, and the unload of a module that nobody holds.
#include <asm/mm/pgtable.h>
#include <kernel/cred/capability.h>
#include <kernel/errno.h>
#include <kernel/file/fdtable.h>
#include <kernel/fs/binfmts.h>
#include <kernel/fs/fs.h>
#include <kernel/fs/stat.h>
#include <kernel/workqueue/async.h>
#include <kernel/irq/irqflags.h>
#include <kernel/mm/gfp.h>
#include <kernel/mm/vmalloc.h>
#include <kernel/module/module_syscalls.h>
#include <kernel/module/moduleparam.h>
#include <kernel/uaccess/uaccess.h>
#include <lib/string.h>
#include <uapi/capability.h>
#include <uapi/module.h>

#include "module_internal.h"

namespace kernel {

int modules_disabled;
kernel_param_register(nomodule, "nomodule", &param_ops_bint, 0, &modules_disabled);

namespace {

constexpr unsigned long ELF_HEADER_BYTES = 52;

// The image buffer: a size the caller chose that cannot be had is its ENOMEM, not a report.
void *
image_alloc(unsigned long len)
{
	return __vmalloc(len, GFP_KERNEL | __GFP_NOWARN | __GFP_NORETRY, pte_kernel_prot());
}
constexpr s64 MODULE_FILE_LIMIT = s64(1) << 31;

int
may_load_modules()
{
	return capable(CAP_SYS_MODULE) && !modules_disabled ? 0 : -EPERM;
}

// The whole file into a vmalloc buffer; its length in *len.
long
module_read_file(int fd, void **buf, unsigned long *len)
{
	fd_ref ref = __fdget(unsigned(fd));
	if (!ref)
		return -ENOEXEC;
	file *f = ref.get();
	file_attrs attrs = {};
	long error = vfs_getattr(&f->f_path, &attrs);
	if (error)
		goto out;
	if (attrs.size >= MODULE_FILE_LIMIT) {
		error = -EFBIG;
		goto out;
	}
	if (attrs.size <= 0) {
		error = -EINVAL;
		goto out;
	}
	*buf = image_alloc(static_cast<unsigned long>(attrs.size));
	if (!*buf) {
		error = -ENOMEM;
		goto out;
	}
	*len = 0;
	while (*len < static_cast<unsigned long>(attrs.size)) {
		long n = kernel_read(f, s64(*len), static_cast<char *>(*buf) + *len,
				     static_cast<unsigned long>(attrs.size) - *len);
		if (n < 0) {
			vfree(*buf);
			error = n;
			goto out;
		}
		if (n == 0)
			break;
		*len += static_cast<unsigned long>(n);
	}
out:
	fd_ref_release(ref);
	return error;
}

} // namespace

long
module_init_sys_call(user_ptr<const void> image, unsigned long len, user_ptr<const char> uargs)
{
	if (int error = may_load_modules())
		return error;
	if (len < ELF_HEADER_BYTES)
		return -ENOEXEC;
	void *buf = image_alloc(len);
	if (!buf)
		return -ENOMEM;
	long error = copy_from_user(buf, image, len) ? -EFAULT : module_load(buf, len, uargs, 0);
	vfree(buf);
	return error;
}

long
module_finit_sys_call(int fd, user_ptr<const char> uargs, int flags)
{
	if (int error = may_load_modules())
		return error;
	if (flags & ~int(MODULE_INIT_IGNORE_MODVERSIONS | MODULE_INIT_IGNORE_VERMAGIC))
		return -EINVAL;
	void *buf = nullptr;
	unsigned long len = 0;
	if (long error = module_read_file(fd, &buf, &len))
		return error;
	long error = len < ELF_HEADER_BYTES ? -ENOEXEC : module_load(buf, len, uargs, flags);
	vfree(buf);
	return error;
}

namespace {

// Under module_mutex: the module ready to go, or an error.
long
module_delete_check(module *mod)
{
	if (module_is_used(mod))
		return -EAGAIN;
	if (mod->state != MODULE_STATE_LIVE)
		return -EBUSY;
	if (mod->init && !mod->exit)
		return -EBUSY;
	irq_guard irqs;
	if (module_refcount(mod) != 0)
		return -EAGAIN;
	mod->state = MODULE_STATE_GOING;
	return 0;
}

} // namespace

long
module_delete_sys_call(user_ptr<const char> uname, unsigned)
{
	if (int error = may_load_modules())
		return error;
	char name[MODULE_NAME_LEN];
	long n = strncpy_from_user(name, uname, MODULE_NAME_LEN);
	if (n < 0)
		return -EFAULT;
	// A name that does not fit names no module (a cut one might name another).
	if (n >= long(MODULE_NAME_LEN))
		return -ENOENT;
	return module_delete(name);
}

long
module_delete(const char *name)
{
	if (mutex_lock_interruptible(&module_mutex))
		return -EINTR;
	module *mod = find_module(name);
	long error = mod ? module_delete_check(mod) : -ENOENT;
	mutex_unlock(&module_mutex);
	if (error)
		return error;
	if (mod->exit)
		mod->exit();
	(void)blocking_notifier_call_chain(&module_notifier_chain, MODULE_STATE_GOING, mod);
	async_synchronize_full();
	strlcpy(last_unloaded_module, mod->name, sizeof(last_unloaded_module));
	module_free(mod);
	return 0;
}

} // namespace kernel
