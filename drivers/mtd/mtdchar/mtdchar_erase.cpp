// Erasing from process context: the request is issued and the caller sleeps until the
// chip driver's callback says the erase has ended.
#include <kernel/errno.h>
#include <kernel/mtd/mtd.h>
#include <kernel/sched/completion.h>

#include "../mtd_internal.h"

namespace kernel {

namespace {

void
erase_ended(erase_info *instr)
{
	complete(reinterpret_cast<completion *>(instr->private_data));
}

} // namespace

int
mtd_erase_and_wait(erase_info *instr)
{
	completion ended;
	init_completion(&ended);
	instr->callback = erase_ended;
	instr->private_data = reinterpret_cast<uintptr_t>(&ended);
	const int err = mtd_erase(instr->mtd, instr);
	if (err)
		return err;
	// Uninterruptible: the request lives on this stack until the driver lets go of it.
	if (instr->state != MTD_ERASE_DONE && instr->state != MTD_ERASE_FAILED)
		wait_for_completion(&ended);
	return instr->state == MTD_ERASE_FAILED ? -EIO : 0;
}

} // namespace kernel
