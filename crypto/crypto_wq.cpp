// The "crypto" work queue: where the asynchronous IV generator finishes the requests it had
// to postpone. One item at a time, with a rescuer, since ciphers may serve memory reclaim
// (swap over an encrypted device). Made once at the subsystem level of start-up.
#include <crypto/skcipher.h>
#include <kernel/errno.h>
#include <kernel/init/initcall.h>
#include <kernel/workqueue/work_queue.h>

namespace kernel {

workqueue_struct *kcrypto_wq;

int
crypto_wq_init()
{
	kcrypto_wq = alloc_workqueue("%s", WQ_MEM_RECLAIM | WQ_CPU_INTENSIVE, 1, "crypto");
	return kcrypto_wq ? 0 : -ENOMEM;
}
subsys_initcall(crypto_wq_init);

} // namespace kernel
