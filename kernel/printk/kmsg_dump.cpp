// Kernel-message dumpers: the list of clients that save the log when the system dies or
// stops, the walk that hands each of them the log, and the readers a dump function uses.
// Each client reads between its own current and next positions, set from the clear
// position and the ring's end when its dump starts.
//
// Lock: the list and the ring positions change with interrupts disabled; dump functions
// may run in panic context and must not sleep.
#include <kernel/errno.h>
#include <kernel/irq/irqflags.h>
#include <kernel/locking/rcu_sync.h>
#include <kernel/module/moduleparam.h>
#include <kernel/printk/kmsg_dump.h>
#include <lib/compiler.h>

#include "log_ring.h"

namespace kernel {

bool always_kmsg_dump;
kernel_param_register(printk_always_kmsg_dump, "printk.always_kmsg_dump", &param_ops_bool, 0644,
		      &always_kmsg_dump);

namespace {

list_link dump_list = {&dump_list, &dump_list};

// A position that the ring has overwritten moves up to the oldest record.
void
client_catch_up_locked(kmsg_dump_client *client)
{
	assert_irqs_disabled();
	if (client->cur_seq < log_ring.first_seq) {
		client->cur_seq = log_ring.first_seq;
		client->cur_idx = log_ring.first_idx;
	}
}

} // namespace

__init int
kmsg_dump_register(kmsg_dump_client *client)
{
	if (!client->dump)
		return -EINVAL;
	irq_guard off;
	if (client->registered)
		return -EBUSY;
	client->registered = 1;
	list_add_tail(&client->list, &dump_list);
	return 0;
}

int
kmsg_dump_unregister(kmsg_dump_client *client)
{
	{
		irq_guard off;
		if (!client->registered)
			return -EINVAL;
		client->registered = 0;
		list_del_init(&client->list);
	}
	synchronize_rcu();
	return 0;
}

void
kmsg_dumpers_run(kmsg_dump_reason reason)
{
	if (reason > KMSG_DUMP_OOPS && !always_kmsg_dump)
		return;
	kmsg_dump_client *client;
	list_for_each_entry(client, &dump_list, list) {
		if (client->max_reason && reason > client->max_reason)
			continue;
		client->active = 1;
		{
			irq_guard off;
			client->cur_seq = log_ring.clear_seq;
			client->cur_idx = log_ring.clear_idx;
			client->next_seq = log_ring.next_seq;
			client->next_idx = log_ring.next_idx;
		}
		client->dump(client, reason);
		client->active = 0;
	}
}

bool
kmsg_dump_get_line(kmsg_dump_client *client, bool syslog, char *line, size_t size, size_t *len)
{
	irq_guard off;
	*len = 0;
	if (!client->active)
		return false;
	client_catch_up_locked(client);
	if (client->cur_seq >= log_ring.next_seq)
		return false;
	const log_record *r = log_record_at(client->cur_idx);
	*len = log_record_format_text(r, 0, syslog, line, size);
	client->cur_idx = log_record_next_index(client->cur_idx);
	client->cur_seq++;
	return true;
}

bool
kmsg_dump_get_buffer(kmsg_dump_client *client, bool syslog, char *buf, size_t size, size_t *len)
{
	irq_guard off;
	*len = 0;
	if (!client->active)
		return false;
	client_catch_up_locked(client);
	if (client->cur_seq >= client->next_seq)
		return false;
	// The syslog-form length of everything still to give, then the oldest records dropped
	// until the rest fits.
	size_t total = 0;
	u32 idx = client->cur_idx;
	for (u64 seq = client->cur_seq; seq < client->next_seq; seq++) {
		total += log_record_format_text(log_record_at(idx), 0, true, nullptr, 0);
		idx = log_record_next_index(idx);
	}
	u64 seq = client->cur_seq;
	idx = client->cur_idx;
	while (total > size && seq < client->next_seq) {
		total -= log_record_format_text(log_record_at(idx), 0, true, nullptr, 0);
		idx = log_record_next_index(idx);
		seq++;
	}
	const u64 first_seq = seq;
	const u32 first_idx = idx;
	size_t used = 0;
	for (; seq < client->next_seq; seq++) {
		const log_record *r = log_record_at(idx);
		const size_t need = log_record_format_text(r, 0, syslog, nullptr, 0);
		if (used + need > size)
			break;
		used += log_record_format_text(r, 0, syslog, buf + used, size - used);
		idx = log_record_next_index(idx);
	}
	client->next_seq = first_seq;
	client->next_idx = first_idx;
	*len = used;
	return true;
}

void
kmsg_dump_rewind(kmsg_dump_client *client)
{
	irq_guard off;
	client->cur_seq = log_ring.clear_seq;
	client->cur_idx = log_ring.clear_idx;
	client->next_seq = log_ring.next_seq;
	client->next_idx = log_ring.next_idx;
}

} // namespace kernel
