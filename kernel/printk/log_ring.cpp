// The log ring: a power-of-two byte buffer of variable-length records between the oldest
// record (first) and the slot for the next (next). A new record drops the oldest ones until
// it fits; when it does not fit behind the last record it goes to index 0 and a zero header
// marks the wrap. The ring starts on a static 128 KB buffer and may move once, early in
// start-up, to a larger one that "log_buf_len" asked for.
//
// Lock: interrupts disabled (one processor); the _locked functions expect it.
#include <kernel/errno.h>
#include <kernel/irq/irqflags.h>
#include <kernel/mm/bootmem.h>
#include <kernel/printk/panic.h>
#include <kernel/printk/printk.h>
#include <kernel/sched/sched_clock.h>
#include <lib/compiler.h>
#include <lib/div64.h>
#include <lib/string.h>
#include <lib/text/cmdline.h>
#include <lib/text/vsprintf.h>

#include "log_ring.h"

namespace kernel {

alignas(8) char log_buf_static[LOG_BUF_STATIC_LEN];
log_ring_state log_ring = {.buf = log_buf_static, .len = LOG_BUF_STATIC_LEN};
bool printk_time = true;

namespace {

constexpr u32 RECORD_ALIGN = 8;
constexpr char TRUNCATION_NOTE[] = "<truncated>";
constexpr size_t TRUNCATION_NOTE_LEN = sizeof(TRUNCATION_NOTE) - 1;

// The size "log_buf_len" asked for; 0 when none or not larger than the ring.
u32 log_buf_len_requested;

bool
ring_empty()
{
	return log_ring.first_seq == log_ring.next_seq;
}

// Whether a record of size bytes fits at next_idx, or at 0 after a wrap marker; the 16
// bytes more keep room for the marker and keep next from running into first.
bool
ring_has_room(u32 size)
{
	u32 free;
	if (log_ring.next_idx > log_ring.first_idx || ring_empty()) {
		u32 tail = log_ring.len - log_ring.next_idx;
		free = tail > log_ring.first_idx ? tail : log_ring.first_idx;
	} else {
		free = log_ring.first_idx - log_ring.next_idx;
	}
	return free >= size + sizeof(log_record);
}

int
ring_make_room(u32 size)
{
	while (!ring_empty()) {
		if (ring_has_room(size))
			return 0;
		log_ring.first_idx = log_record_next_index(log_ring.first_idx);
		log_ring.first_seq++;
	}
	return ring_has_room(size) ? 0 : -ENOMEM;
}

u32
record_size(size_t text_len, size_t dict_len)
{
	size_t size = sizeof(log_record) + text_len + dict_len;
	return static_cast<u32>((size + RECORD_ALIGN - 1) & ~static_cast<size_t>(RECORD_ALIGN - 1));
}

// Record lengths are 16-bit fields.
constexpr u32 RECORD_SIZE_MAX = 0xfff8;

// Length of "<%u>" for the number.
size_t
syslog_prefix_length(unsigned value)
{
	size_t digits = 1;
	while (value >= 10) {
		value /= 10;
		digits++;
	}
	return digits + 2;
}

size_t
print_prefix(const log_record *r, bool syslog, char *buf)
{
	size_t len = 0;
	unsigned prio = r->facility * 8u + log_record_level(r);
	if (syslog) {
		if (!buf)
			len += syslog_prefix_length(prio);
		else
			len += sprintf(buf, "<%u>", prio);
	}
	len += log_print_time(r->ts_nsec, buf ? buf + len : nullptr);
	return len;
}

} // namespace

log_record *
log_record_at(u32 idx)
{
	auto *r = reinterpret_cast<log_record *>(log_ring.buf + idx);
	if (!r->len)
		r = reinterpret_cast<log_record *>(log_ring.buf);
	return r;
}

u32
log_record_next_index(u32 idx)
{
	auto *r = reinterpret_cast<log_record *>(log_ring.buf + idx);
	if (!r->len)
		return reinterpret_cast<log_record *>(log_ring.buf)->len;
	return idx + r->len;
}

size_t
log_store_record_locked(int facility, int level, u8 flags, u64 ts_nsec, const char *dict,
	size_t dict_len, const char *text, size_t text_len)
{
	assert_irqs_disabled();
	size_t trunc_len = 0;
	bool too_long = text_len > RECORD_SIZE_MAX || dict_len > RECORD_SIZE_MAX;
	u32 size = too_long ? RECORD_SIZE_MAX + RECORD_ALIGN : record_size(text_len, dict_len);
	if (size > RECORD_SIZE_MAX || ring_make_room(size)) {
		// Keep what a quarter of the ring holds, marked as cut, without the dictionary.
		size_t quarter = log_ring.len / 4;
		if (text_len > quarter)
			text_len = quarter;
		if (text_len > RECORD_SIZE_MAX - sizeof(log_record) - TRUNCATION_NOTE_LEN)
			text_len = RECORD_SIZE_MAX - sizeof(log_record) - TRUNCATION_NOTE_LEN;
		trunc_len = TRUNCATION_NOTE_LEN;
		dict_len = 0;
		size = record_size(text_len + trunc_len, 0);
		if (ring_make_room(size))
			return 0;
	}

	if (log_ring.next_idx + size + sizeof(log_record) > log_ring.len) {
		memset(log_ring.buf + log_ring.next_idx, 0, sizeof(log_record));
		log_ring.next_idx = 0;
	}

	auto *r = reinterpret_cast<log_record *>(log_ring.buf + log_ring.next_idx);
	char *text_dst = reinterpret_cast<char *>(r + 1);
	memcpy(text_dst, text, text_len);
	memcpy(text_dst + text_len, TRUNCATION_NOTE, trunc_len);
	r->text_len = static_cast<u16>(text_len + trunc_len);
	memcpy(text_dst + r->text_len, dict, dict_len);
	r->dict_len = static_cast<u16>(dict_len);
	r->facility = static_cast<u8>(facility);
	r->flags_level = static_cast<u8>((flags & 0x1f) | ((level & 7) << 5));
	r->ts_nsec = ts_nsec ? ts_nsec : sched_clock();
	size_t used = sizeof(log_record) + r->text_len + r->dict_len;
	memset(reinterpret_cast<char *>(r) + used, 0, size - used);
	r->len = static_cast<u16>(size);

	log_ring.next_idx += size;
	log_ring.next_seq++;
	return r->text_len;
}

size_t
log_print_time(u64 ts_nsec, char *buf)
{
	if (!printk_time)
		return 0;
	u32 nsec;
	auto sec = static_cast<u32>(div_u64_rem(ts_nsec, 1000000000u, &nsec));
	// "[%5lu.%06lu] " written out by hand: every console line and every read of the log
	// measures and prints it, and the general formatter cost several times as much.
	char digits[10];
	int count = 0;
	do {
		digits[count++] = char('0' + sec % 10);
		sec /= 10;
	} while (sec);
	const int width = count < 5 ? 5 : count;
	const size_t len = size_t(width) + 10;
	if (!buf)
		return len;
	char *p = buf;
	*p++ = '[';
	for (int i = count; i < width; i++)
		*p++ = ' ';
	while (count)
		*p++ = digits[--count];
	*p++ = '.';
	u32 usec = nsec / 1000;
	for (int i = 5; i >= 0; i--, usec /= 10)
		p[i] = char('0' + usec % 10);
	p += 6;
	*p++ = ']';
	*p++ = ' ';
	*p = '\0';
	return len;
}

size_t
log_record_format_text(const log_record *r, u8 prev_flags, bool syslog, char *buf, size_t size)
{
	u8 flags = log_record_flags(r);
	bool prefix = true;
	bool newline = true;
	if ((prev_flags & LOG_CONT) && !(flags & LOG_PREFIX))
		prefix = false;
	if (flags & LOG_CONT) {
		if ((prev_flags & LOG_CONT) && !(prev_flags & LOG_NEWLINE))
			prefix = false;
		if (!(flags & LOG_NEWLINE))
			newline = false;
	}

	const char *text = log_record_text(r);
	size_t text_size = r->text_len;
	size_t len = 0;
	while (text) {
		const char *next = static_cast<const char *>(memchr(text, '\n', text_size));
		size_t line_len;
		if (next) {
			line_len = next - text;
			next++;
			text_size -= next - text;
		} else {
			line_len = text_size;
		}

		if (buf) {
			if (print_prefix(r, syslog, nullptr) + line_len + 1 >= size - len)
				break;
			if (prefix)
				len += print_prefix(r, syslog, buf + len);
			memcpy(buf + len, text, line_len);
			len += line_len;
			if (next || newline)
				buf[len++] = '\n';
		} else {
			if (prefix)
				len += print_prefix(r, syslog, nullptr);
			len += line_len;
			if (next || newline)
				len++;
		}
		prefix = true;
		text = next;
	}
	return len;
}

void
log_ring_reset(char *buf, u32 len)
{
	irq_guard irqs;
	log_ring = log_ring_state{.buf = buf, .len = len};
	memset(buf, 0, len);
	log_cont = log_cont_buffer{};
}

__init int
log_buf_len_setup(char *value)
{
	if (!value)
		return -EINVAL;
	u64 size = memparse(value, &value);
	if (!size)
		return 0;
	// Anything above 2 GB cannot be had on this machine; ask for 2 GB and let it fail.
	u64 rounded = 1;
	while (rounded < size && rounded < (1u << 31))
		rounded <<= 1;
	if (rounded > log_ring.len)
		log_buf_len_requested = static_cast<u32>(rounded);
	return 0;
}

__init void
log_buf_setup(bool early)
{
	if (log_ring.buf != log_buf_static || !log_buf_len_requested)
		return;
	u32 new_len = log_buf_len_requested;
	log_buf_len_requested = 0;

	char *new_buf = static_cast<char *>(bootmem_alloc_try(new_len, RECORD_ALIGN, 0));
	if (!new_buf) {
		if (early)
			panic("log_buf_len: %ld bytes not available", static_cast<long>(new_len));
		printk(KERN_ERR "log_buf_len: %ld bytes not available\n", static_cast<long>(new_len));
		return;
	}

	u32 free;	// at most 131072: free * 100 fits 32 bits
	{
		irq_guard irqs;
		// The indexes stay valid: the old ring is copied to the start of the new one.
		memcpy(new_buf, log_buf_static, LOG_BUF_STATIC_LEN);
		log_ring.buf = new_buf;
		log_ring.len = new_len;
		free = LOG_BUF_STATIC_LEN - log_ring.next_idx;
	}
	printk(KERN_INFO "log_buf_len: %d bytes\n", static_cast<int>(new_len));
	printk(KERN_INFO "early log buf free: %d(%d%%)\n", static_cast<int>(free),
		static_cast<int>(free * 100 / LOG_BUF_STATIC_LEN));
}

} // namespace kernel
