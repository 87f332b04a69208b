// Probing kernel addresses that may not be mapped (a vmalloc page that went, a pointer a
// crash left behind): the copy runs through the user-copy routines, whose faults end in the
// exception table's fix-ups instead of an oops. The address limit is widened to the
// kernel's for the copy, and page faults are disabled, so that a fault on a user address
// fails rather than sleeps to bring a page in.
#include <asm/thread_info.h>
#include <kernel/errno.h>
#include <kernel/mm/mm_util.h>
#include <kernel/mm/pagefault.h>
#include <kernel/uaccess/uaccess.h>

namespace kernel {

namespace {

// The copy with the kernel's address limit and faults disabled: the bytes not copied.
template <typename Copy>
size_t
probe_copy(Copy copy)
{
	thread_info *ti = current_thread_info();
	const u32 saved_limit = ti->addr_limit;
	ti->addr_limit = 0;
	pagefault_disable();
	const size_t left = copy();
	pagefault_enable();
	ti->addr_limit = saved_limit;
	return left;
}

} // namespace

long
probe_kernel_read(void *destination, const void *source, size_t size)
{
	const size_t left = probe_copy([&] {
		return copy_from_user_inatomic(destination,
					       user_ptr<const void>(uintptr_t(source)), size);
	});
	return left ? -EFAULT : 0;
}

long
probe_kernel_write(void *destination, const void *source, size_t size)
{
	const size_t left = probe_copy([&] {
		return copy_to_user(user_ptr<void>(uintptr_t(destination)), source, size);
	});
	return left ? -EFAULT : 0;
}

} // namespace kernel
