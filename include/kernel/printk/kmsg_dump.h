// Kernel-message dumpers: clients that are handed the log when the system panics, oopses,
// restarts, halts or powers off, and read it record by record or as the newest records
// that fit a buffer.
#pragma once

#include <stddef.h>

#include <kernel/types.h>
#include <lib/list.h>

namespace kernel {

enum kmsg_dump_reason : int {
	KMSG_DUMP_UNDEF = 0,
	KMSG_DUMP_PANIC = 1,
	KMSG_DUMP_OOPS = 2,
	KMSG_DUMP_EMERG = 3,
	KMSG_DUMP_RESTART = 4,
	KMSG_DUMP_HALT = 5,
	KMSG_DUMP_POWEROFF = 6,
};

// Filled by the client (dump and max_reason); the rest belongs to the dump code.
struct kmsg_dump_client {
	list_link list;
	void (*dump)(kmsg_dump_client *client, kmsg_dump_reason reason);
	kmsg_dump_reason max_reason;	// 0: every reason
	u8 active;			// set while dump runs
	u8 registered;
	u32 cur_idx;
	u32 next_idx;
	u64 cur_seq;
	u64 next_seq;
};

// Module parameter "printk.always_kmsg_dump": reasons after the oops reach the clients too.
extern bool always_kmsg_dump;

// 0, -EINVAL without a dump function, -EBUSY when already registered.
[[nodiscard]] int kmsg_dump_register(kmsg_dump_client *client);
// 0 or -EINVAL when not registered; returns after a grace period, so that no dump runs
// on the client afterwards. May sleep.
[[nodiscard]] int kmsg_dump_unregister(kmsg_dump_client *client);

// Calls every registered dumper with the reason (panic and oops, and with
// always_kmsg_dump the restart, halt and power-off paths). Never sleeps.
void kmsg_dumpers_run(kmsg_dump_reason reason);

// Inside a dump function. get_line: the next record's text, oldest first (true), or false
// at the end; get_buffer: the newest records that fit, then the ones before them on the
// next call; rewind: from the clear position to the end again. *len is always set.
[[nodiscard]] bool kmsg_dump_get_line(kmsg_dump_client *client, bool syslog, char *line,
				      size_t size, size_t *len);
[[nodiscard]] bool kmsg_dump_get_buffer(kmsg_dump_client *client, bool syslog, char *buf,
					size_t size, size_t *len);
void kmsg_dump_rewind(kmsg_dump_client *client);

} // namespace kernel
