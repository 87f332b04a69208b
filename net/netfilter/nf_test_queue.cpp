// The test image's queue backend: it keeps every record it is given, in order, until a case
// reinjects it, and gives back the records of an unregistered hook and of a device going
// down, as a backend must, so that no module or device reference is left behind. Its own
// family helpers of family 2 stand in for IPv4's while it is registered.
#include <kernel/errno.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/notifier.h>

#include "nf_test_components.h"

namespace kernel {

bool nf_test_reroute_fails;

namespace {

list_link queued = {&queued, &queued};
unsigned last_number;

int
nf_test_outfn(nf_queue_entry *entry, unsigned queuenum)
{
	last_number = queuenum;
	list_add_tail(&entry->list, &queued);
	return 0;
}

template <typename Match>
void
nf_test_queue_drop_if(Match match)
{
	nf_queue_entry *entry, *next;
	list_for_each_entry_safe(entry, next, &queued, list) {
		if (match(entry)) {
			list_del(&entry->list);
			nf_reinject(entry, NF_DROP);
		}
	}
}

void
nf_test_hook_drop(net_namespace *, const nf_hook *reg)
{
	nf_test_queue_drop_if([reg](const nf_queue_entry *e) { return e->elem == reg; });
}

const nf_queue_backend nf_test_backend = {.outfn = nf_test_outfn,
					  .nf_hook_drop = nf_test_hook_drop};

int
nf_test_device_event(notifier_block *, unsigned long event, void *info)
{
	if (event != NETDEV_DOWN)
		return NOTIFY_DONE;
	const net_device *dev = netdev_notifier_info_to_dev(info);
	nf_test_queue_drop_if(
		[dev](const nf_queue_entry *e) { return e->indev == dev || e->outdev == dev; });
	return NOTIFY_DONE;
}

notifier_block nf_test_device_listener = {.notifier_call = nf_test_device_event,
					  .next = nullptr, .priority = 0};

// The route key holds the mark the packet had when it was queued.
void
nf_test_saveroute(const sk_buff *skb, nf_queue_entry *entry)
{
	*reinterpret_cast<u32 *>(entry->route_key) = skb->mark;
}

int
nf_test_reroute(sk_buff *, const nf_queue_entry *)
{
	return nf_test_reroute_fails ? -EIO : 0;
}

const nf_afinfo nf_test_afinfo = {.family = NFPROTO_IPV4, .checksum = nullptr,
				  .checksum_partial = nullptr, .route = nullptr,
				  .saveroute = nf_test_saveroute, .reroute = nf_test_reroute,
				  .route_key_size = sizeof(u32)};

const nf_afinfo *afinfo_before;

} // namespace

int
nf_test_queue_register()
{
	const int err = register_netdevice_notifier(&nf_test_device_listener);
	if (err)
		return err;
	afinfo_before = nf_get_afinfo(NFPROTO_IPV4);
	(void)nf_register_afinfo(&nf_test_afinfo);
	nf_test_reroute_fails = false;
	nf_register_queue_handler(&nf_test_backend);
	return 0;
}

void
nf_test_queue_unregister()
{
	nf_test_queue_drop_if([](const nf_queue_entry *) { return true; });
	nf_unregister_queue_handler();
	if (afinfo_before)
		(void)nf_register_afinfo(afinfo_before);
	else
		nf_unregister_afinfo(&nf_test_afinfo);
	(void)unregister_netdevice_notifier(&nf_test_device_listener);
}

unsigned
nf_test_queue_length()
{
	unsigned n = 0;
	list_link *pos;
	list_for_each(pos, &queued)
		n++;
	return n;
}

nf_queue_entry *
nf_test_queue_first()
{
	return list_empty(&queued) ? nullptr : list_first_entry(&queued, nf_queue_entry, list);
}

unsigned
nf_test_queue_last_number()
{
	return last_number;
}

void
nf_test_queue_reinject_first(u32 verdict)
{
	if (nf_queue_entry *entry = nf_test_queue_first()) {
		list_del(&entry->list);
		nf_reinject(entry, verdict);
	}
}

} // namespace kernel
