// The printk tests' fixture: resetting the log, the recording console and the ring reader.
#include "log_fixture.h"

#include <cstring>

#include <kernel/printk/panic.h>
#include <kernel/printk/printk.h>
#include <kernel/time/jiffies.h>

#include "console_internal.h"
#include "log_ring.h"

namespace printk_fixture {

void
reset()
{
	host_double::reset();
	host_double::comm = "tester";
	kernel::jiffies = 0;
	kernel::log_ring_reset(kernel::log_buf_static, kernel::LOG_BUF_STATIC_LEN);
	kernel::console_state_reset();
	kernel::console_printk[0] = 7;
	kernel::console_printk[1] = 4;
	kernel::printk_time = false;
	kernel::oops_in_progress = 0;
	kernel::panic_reboot_seconds = 1;
	kernel::panic_blink_hook = nullptr;
}

} // namespace printk_fixture

namespace {

void
recording_write(kernel::console *con, const char *text, unsigned length)
{
	auto *rc = reinterpret_cast<recording_console *>(reinterpret_cast<char *>(con) -
		offsetof(recording_console, con));
	rc->out.append(text, length);
}

} // namespace

recording_console::recording_console(const char *name, kernel::u16 flags, kernel::s16 index)
{
	std::strncpy(con.name, name, sizeof(con.name) - 1);
	con.write = recording_write;
	con.flags = flags;
	con.index = index;
}

std::vector<stored_record>
ring_records()
{
	std::vector<stored_record> out;
	kernel::u64 seq = kernel::log_ring.first_seq;
	kernel::u32 idx = kernel::log_ring.first_idx;
	for (; seq != kernel::log_ring.next_seq; seq++) {
		const kernel::log_record *r = kernel::log_record_at(idx);
		out.push_back({kernel::log_record_level(r), kernel::log_record_flags(r),
			std::string(kernel::log_record_text(r), r->text_len)});
		idx = kernel::log_record_next_index(idx);
	}
	return out;
}
