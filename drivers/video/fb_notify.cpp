// The framebuffer event chain: one blocking chain, so that clients may sleep in their
// callbacks; registration takes its semaphore for writing, a call for reading.
#include <kernel/device/classes/fb_notify.h>
#include <kernel/module/export.h>
#include <kernel/notifier.h>

namespace kernel {

namespace {

blocking_notifier_head fb_event_chain = BLOCKING_NOTIFIER_INIT(fb_event_chain);

} // namespace

int
fb_register_client(notifier_block *nb)
{
	return blocking_notifier_chain_register(&fb_event_chain, nb);
}
EXPORT_SYMBOL(fb_register_client);

int
fb_unregister_client(notifier_block *nb)
{
	return blocking_notifier_chain_unregister(&fb_event_chain, nb);
}
EXPORT_SYMBOL(fb_unregister_client);

int
fb_notifier_call_chain(unsigned long event, void *data)
{
	return blocking_notifier_call_chain(&fb_event_chain, event, data);
}
EXPORT_SYMBOL(fb_notifier_call_chain);

} // namespace kernel
