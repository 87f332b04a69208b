// /dev/kmsg: every open that may read gets its own position in the log ring and reads one
// record per read, as "<facility*8+level>,<sequence>,<microseconds>,<flag>;<text>\n" with
// unprintable bytes escaped and the dictionary items on their own lines after it. A reader
// whose record the ring has overwritten gets -EPIPE once and goes on at the oldest record.
// Writes are logged as messages of user space, one record each, with an optional "<N>"
// prefix.
//
// Lock: the ring positions are read and changed with interrupts disabled; each reader's own
// mutex serialises its reads, and the record is formatted into the reader's buffer.
#include <kernel/errno.h>
#include <kernel/file/file.h>
#include <kernel/file/poll.h>
#include <kernel/file/read_write.h>
#include <kernel/fs/fs.h>
#include <kernel/uaccess/iov_iter.h>
#include <kernel/irq/irqflags.h>
#include <kernel/locking/mutex.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/printk/printk.h>
#include <kernel/printk/syslog.h>
#include <kernel/sched/wait.h>
#include <kernel/uaccess/uaccess.h>
#include <lib/div64.h>
#include <lib/text/vsprintf.h>
#include <uapi/fs/fcntl.h>
#include <uapi/fs/poll.h>

#include "log_ring.h"

namespace kernel {

namespace {

constexpr size_t KMSG_FORMAT_MAX = 8192;
constexpr int FACILITY_USER = 1;
constexpr int SEEK_DATA_ = 3;

struct kmsg_reader {
	u64 seq;		// the next record to return
	u32 idx;
	u8 prev;		// flags of the record returned before it
	mutex lock;
	char buf[KMSG_FORMAT_MAX];
};

// Appends bytes to a bounded buffer; the length keeps counting past the end so that a
// caller can see the record did not fit.
struct text_sink {
	char *buf;
	size_t size;
	size_t len;

	void
	put(char c)
	{
		if (len < size)
			buf[len] = c;
		len++;
	}

	void
	put_escaped(u8 c)
	{
		if (c < 0x20 || c >= 0x7f || c == '\\') {
			char hex[5];
			(void)scnprintf(hex, sizeof hex, "\\x%02x", c);
			for (int i = 0; i < 4; i++)
				put(hex[i]);
		} else {
			put(char(c));
		}
	}
};

char
record_flag_char(const log_record *r, u8 prev)
{
	const u8 flags = log_record_flags(r);
	if ((flags & LOG_CONT) && !(prev & LOG_CONT))
		return 'c';
	if ((flags & LOG_CONT) || ((prev & LOG_CONT) && !(flags & LOG_PREFIX)))
		return '+';
	return '-';
}

void
put_escaped_bytes(text_sink *out, const char *bytes, size_t len)
{
	for (size_t i = 0; i < len; i++)
		out->put_escaped(u8(bytes[i]));
}

// Each dictionary item on a line of its own, indented by a blank.
void
put_dictionary(text_sink *out, const char *dict, size_t len)
{
	bool line_start = true;
	for (size_t i = 0; i < len; i++) {
		if (line_start) {
			out->put(' ');
			line_start = false;
		}
		if (!dict[i]) {
			out->put('\n');
			line_start = true;
			continue;
		}
		out->put_escaped(u8(dict[i]));
	}
	out->put('\n');
}

// The record as /dev/kmsg shows it, with its sequence number seq: the length it needs,
// which may exceed size (the buffer then holds a cut copy).
size_t
kmsg_record_render(const log_record *r, u64 seq, u8 prev, char *buf, size_t size)
{
	text_sink out = {buf, size, 0};
	char header[64];
	const int n = scnprintf(header, sizeof header, "%u,%llu,%llu,%c;",
				unsigned(r->facility) * 8 + unsigned(log_record_level(r)),
				(unsigned long long)seq, (unsigned long long)div_u64(r->ts_nsec, 1000),
				record_flag_char(r, prev));
	for (int i = 0; i < n; i++)
		out.put(header[i]);
	put_escaped_bytes(&out, log_record_text(r), r->text_len);
	out.put('\n');
	if (r->dict_len)
		put_dictionary(&out, log_record_dict(r), r->dict_len);
	return out.len;
}

kmsg_reader *
reader_of(file *f)
{
	return static_cast<kmsg_reader *>(f->private_data);
}

bool
reader_has_record(kmsg_reader *reader)
{
	irq_guard off;
	return reader->seq != log_ring.next_seq;
}

// The record at the reader's position into its buffer: the length, -EPIPE when the ring
// overwrote it (the reader then moves to the oldest record), or -EINVAL when it does not fit
// into count bytes. The reader advances only past a record it can return whole, so that a
// too-small buffer loses nothing.
ssize_t
kmsg_take_record(kmsg_reader *reader, size_t count)
{
	irq_guard off;
	if (reader->seq < log_ring.first_seq) {
		reader->seq = log_ring.first_seq;
		reader->idx = log_ring.first_idx;
		reader->prev = 0;
		return -EPIPE;
	}
	const log_record *r = log_record_at(reader->idx);
	const size_t len = kmsg_record_render(r, reader->seq, reader->prev, reader->buf,
					      sizeof reader->buf);
	if (len > count || len > sizeof reader->buf)
		return -EINVAL;
	reader->prev = log_record_flags(r);
	reader->seq++;
	reader->idx = log_record_next_index(reader->idx);
	return ssize_t(len);
}

ssize_t
kmsg_dev_read(file *f, user_ptr<char> buf, size_t count, s64 *)
{
	kmsg_reader *reader = reader_of(f);
	if (!reader)
		return -EBADF;
	if (int err = mutex_lock_interruptible(&reader->lock))
		return err;
	ssize_t ret;
	while (!reader_has_record(reader)) {
		if (f->flags & O_NONBLOCK) {
			ret = -EAGAIN;
			goto out;
		}
		if (int err = wait_event_interruptible(&log_wait,
						       [reader] { return reader_has_record(reader); })) {
			ret = err;
			goto out;
		}
	}
	ret = kmsg_take_record(reader, count);
	if (ret > 0 && copy_to_user(buf, reader->buf, size_t(ret)))
		ret = -EFAULT;
out:
	mutex_unlock(&reader->lock);
	return ret;
}

// A leading "<N>" gives the level (its low 3 bits) and, when the low 8 bits of N / 8 are
// not 0, the facility; the text then starts after the ">". Returns the text.
const char *
kmsg_prefix_parse(const char *text, int *facility, int *level)
{
	if (text[0] != '<' || text[1] < '0' || text[1] > '9')
		return text;
	u32 number = 0;
	const char *p = text + 1;
	while (*p >= '0' && *p <= '9')
		number = number * 10 + u32(*p++ - '0');
	if (*p != '>')
		return text;
	*level = int(number & 7);
	// Records keep 8 bits of facility; a value that would wrap to 0 must not pass for the
	// kernel's own facility.
	if (const u32 f = (number >> 3) & 0xff)
		*facility = int(f);
	return p + 1;
}

ssize_t
kmsg_dev_write(kiocb *, iov_iter *from)
{
	const size_t len = iov_iter_count(from);
	if (len > LOG_LINE_MAX)
		return -EINVAL;
	char *text = static_cast<char *>(kmalloc(len + 1, GFP_KERNEL));
	if (!text)
		return -ENOMEM;
	if (copy_from_iter(text, len, from) != len) {
		kfree(text);
		return -EFAULT;
	}
	text[len] = '\0';
	int facility = FACILITY_USER;
	int level = LOGLEVEL_FROM_MARKER;
	const char *message = kmsg_prefix_parse(text, &facility, &level);
	// One write is one record: a text without its newline would otherwise wait in the
	// continuation buffer, unseen by readers, and merge with the writer's next write.
	const bool has_newline = len && text[len - 1] == '\n';
	(void)printk_emit(facility, level, nullptr, 0, has_newline ? "%s" : "%s\n", message);
	kfree(text);
	return ssize_t(len);
}

s64
kmsg_dev_llseek(file *f, s64 offset, int whence)
{
	kmsg_reader *reader = reader_of(f);
	if (!reader)
		return -EBADF;
	if (offset)
		return -ESPIPE;
	irq_guard off;
	switch (whence) {
	case 0:
		reader->seq = log_ring.first_seq;
		reader->idx = log_ring.first_idx;
		break;
	case SEEK_DATA_:
		// Where the syslog read-all action would start.
		if (log_ring.clear_seq < log_ring.first_seq) {
			log_ring.clear_seq = log_ring.first_seq;
			log_ring.clear_idx = log_ring.first_idx;
		}
		reader->seq = log_ring.clear_seq;
		reader->idx = log_ring.clear_idx;
		break;
	case 2:
		reader->seq = log_ring.next_seq;
		reader->idx = log_ring.next_idx;
		break;
	default:
		return -EINVAL;
	}
	reader->prev = 0;
	return 0;
}

unsigned
kmsg_dev_poll(file *f, poll_registration *reg)
{
	kmsg_reader *reader = reader_of(f);
	if (!reader)
		return POLLERR | POLLNVAL;
	poll_register_wait(f, &log_wait, reg);
	irq_guard off;
	unsigned mask = 0;
	if (reader->seq < log_ring.next_seq) {
		mask = POLLIN | POLLRDNORM;
		if (reader->seq < log_ring.first_seq)
			mask |= POLLERR | POLLPRI;
	}
	return mask;
}

int
kmsg_dev_open(inode *, file *f)
{
	// A write-only open only logs: it needs no position.
	if ((f->flags & O_ACCMODE) == O_WRONLY)
		return 0;
	if (int err = syslog_check_permission(SYSLOG_ACTION_READ_ALL, SYSLOG_FROM_READER))
		return err;
	auto *reader = static_cast<kmsg_reader *>(kmalloc(sizeof(kmsg_reader), GFP_KERNEL));
	if (!reader)
		return -ENOMEM;
	mutex_init(&reader->lock);
	reader->prev = 0;
	{
		irq_guard off;
		reader->seq = log_ring.first_seq;
		reader->idx = log_ring.first_idx;
	}
	f->private_data = reader;
	return 0;
}

int
kmsg_dev_release(inode *, file *f)
{
	kfree(f->private_data);
	f->private_data = nullptr;
	return 0;
}

} // namespace

const file_operations kmsg_dev_fops = {
	.llseek = kmsg_dev_llseek,
	.read = kmsg_dev_read,
	.write_iter = kmsg_dev_write,
	.poll = kmsg_dev_poll,
	.open = kmsg_dev_open,
	.release = kmsg_dev_release,
};

} // namespace kernel
