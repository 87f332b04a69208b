// Log lines of loggers, built in a bounded buffer and printed as one record. When no buffer
// can be allocated the static emergency buffer serves, held with bottom halves disabled from
// open to close, so that no softirq on this processor can wait for it.
#include <kernel/irq/bottom_half.h>
#include <kernel/mm/gfp.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/printk/printk.h>
#include <lib/atomic.h>
#include <lib/text/vsprintf.h>
#include "nf_log.h"

namespace kernel {

namespace {

nf_log_buffer emergency;
nf_log_buffer *emergency_free = &emergency;	// null while someone holds it
bool size_warned;

} // namespace

// Unchecked, as is nf_log_buf_close: bottom halves stay off from the open to the close
// exactly when the emergency buffer is the one handed out.
nf_log_buffer *
nf_log_buf_open() NO_THREAD_SAFETY_ANALYSIS
{
	auto *m = static_cast<nf_log_buffer *>(kmalloc(sizeof(nf_log_buffer), GFP_ATOMIC));
	if (!m) {
		local_bh_disable();
		while (!(m = xchg(&emergency_free, static_cast<nf_log_buffer *>(nullptr))))
			;
	}
	m->count = 0;
	return m;
}

int
nf_log_buf_add(nf_log_buffer *m, const char *fmt, ...)
{
	if (m->count < NF_LOG_BUFFER_TEXT) {
		va_list args;
		va_start(args, fmt);
		// The room includes the terminator, so a text that does not fit keeps its
		// first characters up to the limit.
		const int len = vsnprintf(m->buf + m->count, sizeof m->buf - m->count, fmt, args);
		va_end(args);
		if (m->count + u32(len) < NF_LOG_BUFFER_TEXT) {
			m->count += u32(len);
			return 0;
		}
	}
	m->count = NF_LOG_BUFFER_TEXT;
	if (!size_warned) {
		size_warned = true;
		printk(KERN_ERR "netfilter please increase S_SIZE\n");
	}
	return -1;
}

void
nf_log_buf_close(nf_log_buffer *m) NO_THREAD_SAFETY_ANALYSIS
{
	m->buf[m->count] = '\0';
	printk("%s\n", m->buf);
	if (m == &emergency) {
		__atomic_store_n(&emergency_free, m, __ATOMIC_RELEASE);
		local_bh_enable();
	} else {
		kfree(m);
	}
}

} // namespace kernel
