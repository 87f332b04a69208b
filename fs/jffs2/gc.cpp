// The garbage collector's entry points used by the reservation and erase code. Until the
// node collector is built, a pass can only finish the erases that are queued.
#include <kernel/errno.h>
#include <kernel/signal.h>

#include "jffs2_internal.h"

namespace kernel {

void
jffs2_gc_trigger(jffs2_mount_state *c)
{
	if (c->gc_task && jffs2_gc_thread_should_wake(c))
		(void)send_sig(SIGHUP, c->gc_task, 1);
}

int
jffs2_garbage_collect_pass(jffs2_mount_state *c)
{
	spin_lock(&c->erase_completion_lock);
	bool queued = !list_empty(&c->erase_complete_list) || !list_empty(&c->erase_pending_list);
	bool erasing = c->nr_erasing_blocks != 0;
	spin_unlock(&c->erase_completion_lock);
	if (queued) {
		jffs2_erase_pending_run(c, 1);
		return 0;
	}
	return erasing ? -EAGAIN : -ENOSPC;
}

} // namespace kernel
