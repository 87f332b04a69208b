// The offload handlers by link-level type: one list, newest first, read under RCU by the
// receive and transmit softirqs and changed with bottom halves off.
#include <kernel/irq/bottom_half.h>
#include <kernel/net/dev/dev_rx.h>
#include <kernel/net/core/offload.h>
#include <kernel/printk/printk.h>
#include <lib/compiler.h>

namespace kernel {

namespace {

list_link offload_base = {&offload_base, &offload_base};

template <typename Pick>
const offload_handler *
offload_find(u16 type, Pick has_callback)
{
	offload_handler *h;
	list_for_each_entry(h, &offload_base, list) {
		if (h->type == type && has_callback(h))
			return h;
	}
	return nullptr;
}

} // namespace

__init void
dev_add_offload(offload_handler *handler)
{
	local_bh_disable();
	list_add(&handler->list, &offload_base);
	local_bh_enable();
}

void
dev_remove_offload(offload_handler *handler)
{
	bool found = false;
	local_bh_disable();
	offload_handler *h;
	list_for_each_entry(h, &offload_base, list) {
		if (h == handler) {
			list_del(&handler->list);
			found = true;
			break;
		}
	}
	local_bh_enable();
	if (!found)
		printk(KERN_WARNING "dev_remove_offload: %p not found\n",
		       static_cast<void *>(handler));
	synchronize_net();
}

const offload_handler *
gro_find_receive_by_type(u16 type)
{
	return offload_find(type, [](const offload_handler *h) { return h->gro_receive != nullptr; });
}

const offload_handler *
gro_find_complete_by_type(u16 type)
{
	return offload_find(type, [](const offload_handler *h) { return h->gro_complete != nullptr; });
}

const offload_handler *
gso_find_segment_by_type(u16 type)
{
	return offload_find(type, [](const offload_handler *h) { return h->gso_segment != nullptr; });
}

} // namespace kernel
