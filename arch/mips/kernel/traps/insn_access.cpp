// Faulting-safe reads of the interrupted context's memory.
#include <kernel/errno.h>
#include <kernel/uaccess/uaccess.h>
#include <kernel/uaccess/user_ptr.h>

#include "insn_access.h"

namespace kernel {

namespace {

// Reads an aligned word or halfword for an exception frame: user frames go through copy_from_user
// below the kernel segment, kernel frames through a single load with a fix-up.
constexpr u32 kernel_segment = 0x80000000;

template <typename T>
int
frame_read(const exception_frame *frame, u32 addr, T *value)
{
	if (addr & (sizeof(T) - 1))
		return -EFAULT;
	if (user_mode(frame)) {
		if (addr >= kernel_segment || addr + sizeof(T) > kernel_segment)
			return -EFAULT;
		return copy_from_user(value, user_ptr<const void>(addr), sizeof(T)) ? -EFAULT : 0;
	}
	// Only the fix-up writes err, so it must start at zero. After a fault here *value becomes 0,
	// while the alignment and range refusals leave it unwritten.
	int err = 0;
	u32 v;
	if constexpr (sizeof(T) == 4)
		MIPS_PROTECTED_LOAD("lw", v, addr, err);
	else
		MIPS_PROTECTED_LOAD("lhu", v, addr, err);
	*value = T(v);
	return err;
}

} // namespace

int
frame_word_read(const exception_frame *frame, u32 addr, u32 *value)
{
	return frame_read(frame, addr, value);
}

int
frame_half_read(const exception_frame *frame, u32 addr, u16 *value)
{
	return frame_read(frame, addr, value);
}

} // namespace kernel
