// The argument area of an exec request: one grows-down area at the top of a fresh address
// space that receives the file name, the environment and the argument strings, placed
// downwards from one word below the top before anything of the old program is touched.
//
// The new address space is not the one in use, so strings reach it through the remote
// access path (which faults the pages in and grows the area), a page-sized piece at a time
// through a kernel bounce buffer. Each time the area grows, its size is charged to the
// caller's address space, and beyond 128 KB it may use at most a quarter of the stack limit.
#include <asm/thread_info.h>
#include <kernel/errno.h>
#include <kernel/fs/binfmts.h>
#include <kernel/mm/gup.h>
#include <kernel/mm/mm.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/sched/cond_resched.h>
#include <kernel/sched/sched.h>
#include <kernel/signal/signal.h>
#include <kernel/signal/signal_pending.h>
#include <kernel/uaccess/uaccess.h>
#include <lib/string.h>

#include "exec_internal.h"

namespace kernel {

namespace {

constexpr u32 PAGE_BYTES = 4096;

// The caller's address space pays for the pages the area has grown to, so that a huge
// argument list shows up in its memory use while exec builds it.
void
arg_pages_charge(binprm *request, unsigned long pages)
{
	mm_struct *mm = get_current()->mm;
	const long diff = long(pages) - long(request->arg_area_pages);
	request->arg_area_pages = pages;
	if (mm && diff)
		(void)atomic_add_return(int(diff), &mm->resident[MM_ANON_PAGES]);
}

// Whether the area may reach down to position: always within 128 KB, beyond that within a
// quarter of the stack limit.
int
arg_area_reach(binprm *request, u32 position)
{
	const u32 size = EXEC_STACK_TOP - (position & ~(PAGE_BYTES - 1));
	const u32 limit = current_rlimit(RLIMIT_STACK);
	arg_pages_charge(request, size / PAGE_BYTES);
	if (size > ARG_MIN_SIZE && size > limit / 4)
		return -E2BIG;
	return 0;
}

// Writes len bytes at position of the new address space.
int
arg_area_write(binprm *request, u32 position, const void *bytes, u32 len)
{
	if (const int err = arg_area_reach(request, position))
		return err;
	if (mm_remote_access(request->new_mm, position, const_cast<void *>(bytes), int(len), 1) !=
	    int(len))
		return -E2BIG;
	return 0;
}

// Copies one string of len bytes (terminator included) from src, user or kernel memory as
// the address limit says, to just below string_top, highest piece first.
int
string_copy_down(binprm *request, user_ptr<const char> src, u32 len, char *bounce)
{
	request->string_top -= len;
	u32 end = len;	// copies [.., end) of the string
	while (end > 0) {
		if (fatal_signal_pending(get_current()))
			return -SIGNAL_RESTART_NOHAND;
		(void)_cond_resched();
		const u32 position = u32(request->string_top) + end;
		// The piece is the part of the string in the page below position.
		u32 in_page = position & (PAGE_BYTES - 1);
		if (!in_page)
			in_page = PAGE_BYTES;
		const u32 piece = in_page < end ? in_page : end;
		const u32 from = end - piece;
		if (copy_from_user(bounce, user_ptr<const void>(src.unsafe_address() + from), piece))
			return -EFAULT;
		if (const int err = arg_area_write(request, position - piece, bounce, piece))
			return err;
		end = from;
	}
	return 0;
}

} // namespace

int
exec_arg_area_create(binprm *request)
{
	mm_struct *mm = mm_create();
	if (!mm)
		return -ENOMEM;
	vm_area_struct *area = vma_alloc_zeroed();
	if (!area) {
		mmput(mm);
		return -ENOMEM;
	}
	area->mm = mm;
	area->end = EXEC_STACK_TOP;
	area->start = EXEC_STACK_TOP - PAGE_BYTES;
	area->vm_flags = EXEC_STACK_FLAGS | EXEC_STACK_INCOMPLETE;
	area->page_prot = vm_get_page_prot(area->vm_flags);
	list_init(&area->chain_list);
	down_write(&mm->mmap_sem);
	const int err = vma_insert_prepared(mm, area);
	if (!err)
		mm->stack_pages = mm->total_pages = 1;
	up_write(&mm->mmap_sem);
	if (err) {
		vma_free(area);
		mmput(mm);
		return err;
	}
	request->new_mm = mm;
	request->arg_area = area;
	request->string_top = EXEC_STACK_TOP - sizeof(u32);
	return 0;
}

void
exec_arg_pages_uncharge(binprm *request)
{
	arg_pages_charge(request, 0);
}

int
exec_count_strings(user_ptr<const u32> vector)
{
	if (!vector.unsafe_address())
		return 0;
	for (u32 i = 0;; i++) {
		u32 entry;
		if (get_user(entry, user_ptr<const u32>(vector.unsafe_address() + 4 * i)))
			return -EFAULT;
		if (!entry)
			return int(i);
		if (i >= MAX_ARG_STRINGS)
			return -E2BIG;
		if (fatal_signal_pending(get_current()))
			return -SIGNAL_RESTART_NOHAND;
		(void)_cond_resched();
	}
}

int
exec_copy_strings(int count, user_ptr<const u32> vector, binprm *request)
{
	char *bounce = static_cast<char *>(kmalloc(PAGE_BYTES, GFP_KERNEL));
	if (!bounce)
		return -ENOMEM;
	int err = 0;
	while (count-- > 0) {
		u32 address;
		if (get_user(address, user_ptr<const u32>(vector.unsafe_address() + 4 * u32(count)))) {
			err = -EFAULT;
			break;
		}
		const long len = strnlen_user(user_ptr<const char>(address), MAX_ARG_STRLEN);
		if (!len) {
			err = -EFAULT;
			break;
		}
		if (len > long(MAX_ARG_STRLEN)) {
			err = -E2BIG;
			break;
		}
		err = string_copy_down(request, user_ptr<const char>(address), u32(len), bounce);
		if (err)
			break;
	}
	kfree(bounce);
	return err;
}

int
copy_strings_kernel(int count, const char *const *strings, binprm *request)
{
	thread_info *ti = current_thread_info();
	const u32 saved = ti->addr_limit;
	ti->addr_limit = 0;
	const int err = exec_copy_strings(count, user_ptr<const u32>(uintptr_t(strings)), request);
	ti->addr_limit = saved;
	return err;
}

int
remove_arg_zero(binprm *request)
{
	if (!request->argc)
		return 0;
	// string_top addresses the first argument; step past its terminator.
	for (;;) {
		char bytes[64];
		const u32 position = u32(request->string_top);
		u32 chunk = PAGE_BYTES - (position & (PAGE_BYTES - 1));
		if (chunk > sizeof bytes)
			chunk = sizeof bytes;
		if (position >= EXEC_STACK_TOP ||
		    mm_remote_access(request->new_mm, position, bytes, int(chunk), 0) != int(chunk))
			return -EFAULT;
		const void *nul = memchr(bytes, 0, chunk);
		if (nul) {
			request->string_top += static_cast<const char *>(nul) - bytes + 1;
			break;
		}
		request->string_top += chunk;
	}
	request->argc--;
	return 0;
}

} // namespace kernel
