// The generic sysctl handlers: a string, vectors of ints with a conversion (plain, bounded,
// seconds, user ticks or milliseconds over jiffies), and vectors of unsigned longs. Layers:
// the text helpers (skip blanks, read one number, write one number), the two vector cores,
// and the exported handlers that pick a conversion. The values are not locked: a handler
// runs in the reading or writing task, and a torn multi-word update is the owner's concern.

#include <kernel/cred/capability.h>
#include <kernel/errno.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/printk/printk.h>
#include <kernel/sched/sched.h>
#include <kernel/sysctl/sysctl.h>
#include <kernel/time/jiffies.h>
#include <kernel/uaccess/uaccess.h>
#include <lib/div64.h>
#include <lib/text/kstrtox.h>
#include <lib/string.h>
#include <lib/text/vsprintf.h>
#include <uapi/capability.h>

namespace kernel {

int sysctl_writes_strict;

namespace {

constexpr int WRITES_POSITION_ANYWHERE = -1;
constexpr int WRITES_STRICT = 1;

// A write takes at most this much of the buffer, so one page holds it with its NUL.
constexpr size_t WRITE_MAX = 4095;
// A number longer than 20 characters is no number of ours.
constexpr size_t NUMBER_TEXT_MAX = 21;

user_ptr<char>
advance(user_ptr<void> buffer, size_t n)
{
	return user_ptr<char>(buffer.unsafe_address() + n);
}

bool
is_separator(char c)
{
	return c == ' ' || c == '\t' || c == '\n';
}

size_t
skip_separators(const char **p, size_t left)
{
	size_t skipped = 0;
	while (skipped < left && is_separator((*p)[skipped]))
		skipped++;
	*p += skipped;
	return skipped;
}

// One number from the text: an optional "-" (when more follows it), a digit, then digits in
// the automatic radix. The number must end at a separator or at the end of the text. The
// magnitude comes back with its sign apart; *overflow tells that it passed 64 bits.
int
sysctl_get_number(const char **p, size_t *left, u64 *magnitude, bool *negative)
{
	if (*left == 0)
		return -EINVAL;
	const size_t window = *left < NUMBER_TEXT_MAX ? *left : NUMBER_TEXT_MAX;
	const char *text = *p;
	size_t used = 0;
	*negative = false;
	if (text[0] == '-' && *left > 1) {
		*negative = true;
		used = 1;
	}
	if (used >= window || !(text[used] >= '0' && text[used] <= '9'))
		return -EINVAL;

	unsigned base = 0;
	const char *digits = kstrto_radix_detect(text + used, &base);
	// The digit reader stops at the first non-digit; the window bounds what may count.
	char bounded[NUMBER_TEXT_MAX + 1];
	const size_t prefix = size_t(digits - text);
	size_t avail = window > prefix ? window - prefix : 0;
	memcpy(bounded, digits, avail);
	bounded[avail] = '\0';
	u64 value = 0;
	const unsigned parsed = kstrto_parse_digits(bounded, base, &value);
	used = prefix + (parsed & ~KSTRTOX_OVERFLOW);
	if (used >= NUMBER_TEXT_MAX || (parsed & KSTRTOX_OVERFLOW))
		return -EINVAL;
	if (used < *left && !is_separator(text[used]))
		return -EINVAL;
	*magnitude = value;
	*p += used;
	*left -= used;
	return 0;
}

int
write_char(user_ptr<void> buffer, size_t *done, size_t *left, char c)
{
	if (!*left)
		return 0;
	if (put_user(c, advance(buffer, *done)))
		return -EFAULT;
	(*done)++;
	(*left)--;
	return 0;
}

// "-" and the magnitude in decimal, cut to the space left.
int
sysctl_put_number(user_ptr<void> buffer, size_t *done, size_t *left, u64 magnitude,
		  bool negative)
{
	char text[NUMBER_TEXT_MAX + 2];
	size_t len = size_t(snprintf(text, sizeof(text), "%s%llu", negative ? "-" : "",
				     (unsigned long long)magnitude));
	if (len > *left)
		len = *left;
	if (copy_to_user(advance(buffer, *done), text, len))
		return -EFAULT;
	*done += len;
	*left -= len;
	return 0;
}

void
sysctl_warn_nonzero_position(const sysctl_table *table)
{
	static bool warned;
	if (warned)
		return;
	warned = true;
	const task_struct *task = get_current();
	printk(KERN_WARNING "%s wrote to %s when file position was not 0!\n"
	       "This will not be supported in the future. To silence this\n"
	       "warning, set kernel.sysctl_writes_strict = -1\n",
	       task ? task->comm : "", table->procname);
}

// The text of a vector write in a kernel page, NUL-terminated. Null with *error set when
// the write is to be ignored (error 0) or failed.
char *
fetch_vector_text(const sysctl_table *table, user_ptr<void> buffer, size_t *left, s64 pos,
		  int *error)
{
	*error = 0;
	if (pos) {
		if (sysctl_writes_strict == WRITES_STRICT)
			return nullptr;
		if (sysctl_writes_strict != WRITES_POSITION_ANYWHERE)
			sysctl_warn_nonzero_position(table);
	}
	if (*left > WRITE_MAX)
		*left = WRITE_MAX;
	char *text = static_cast<char *>(kmalloc(WRITE_MAX + 1, GFP_KERNEL));
	if (!text) {
		*error = -ENOMEM;
		return nullptr;
	}
	if (copy_from_user(text, buffer, *left)) {
		kfree(text);
		*error = -EFAULT;
		return nullptr;
	}
	text[*left] = '\0';
	return text;
}

// One int of a vector: the conversion between the stored value and the shown one. On a
// write it stores and returns false when it refuses; on a read it fills the shown value.
using int_conversion = bool (*)(bool *negative, u64 *magnitude, int *slot, bool write,
				const void *data);

struct int_bounds {
	const int *min;
	const int *max;
};

// Values of an int must fit it; anything outside is refused rather than wrapped.
bool
signed_value(bool negative, u64 magnitude, s64 *value)
{
	if (negative ? magnitude > 0x80000000ull : magnitude > 0x7fffffffull)
		return false;
	*value = negative ? -s64(magnitude) : s64(magnitude);
	return true;
}

void
show_signed(s64 value, bool *negative, u64 *magnitude)
{
	*negative = value < 0;
	*magnitude = *negative ? u64(-value) : u64(value);
}

bool
convert_plain(bool *negative, u64 *magnitude, int *slot, bool write, const void *)
{
	if (write) {
		s64 value;
		if (!signed_value(*negative, *magnitude, &value))
			return false;
		*slot = int(value);
	} else {
		show_signed(*slot, negative, magnitude);
	}
	return true;
}

bool
convert_minmax(bool *negative, u64 *magnitude, int *slot, bool write, const void *data)
{
	if (!write)
		return convert_plain(negative, magnitude, slot, false, nullptr);
	const auto *bounds = static_cast<const int_bounds *>(data);
	s64 value;
	if (!signed_value(*negative, *magnitude, &value))
		return false;
	if ((bounds->min && value < *bounds->min) || (bounds->max && value > *bounds->max))
		return false;
	*slot = int(value);
	return true;
}

bool
convert_jiffies(bool *negative, u64 *magnitude, int *slot, bool write, const void *)
{
	if (write) {
		if (*magnitude > u64(0x7fffffff / HZ))
			return false;
		const s64 ticks = s64(*magnitude) * s64(HZ);
		*slot = int(*negative ? -ticks : ticks);
	} else {
		show_signed(*slot / int(HZ), negative, magnitude);
	}
	return true;
}

// User ticks are jiffies here: both run at 100 a second.
bool
convert_userhz_jiffies(bool *negative, u64 *magnitude, int *slot, bool write, const void *)
{
	return convert_plain(negative, magnitude, slot, write, nullptr);
}

// The largest tick offset a time-out may take.
constexpr u64 MAX_JIFFY_OFFSET = 0x3ffffffe;

bool
convert_ms_jiffies(bool *negative, u64 *magnitude, int *slot, bool write, const void *)
{
	if (write) {
		u64 ticks;
		if (*negative && *magnitude)
			ticks = MAX_JIFFY_OFFSET;
		else if (*magnitude >= MAX_JIFFY_OFFSET * (1000 / HZ))
			ticks = MAX_JIFFY_OFFSET;
		else
			ticks = div_u64(*magnitude + (1000 / HZ) - 1, 1000 / HZ);
		*slot = int(ticks);
	} else {
		show_signed(s64(*slot) * s64(1000 / HZ), negative, magnitude);
	}
	return true;
}

// The text side of every vector handler. A write is parsed value by value into store,
// which returns 0 when it took the value, 1 when it skipped it (the slot is kept) and an
// error that ends the write; a read prints show's values separated by tabs.
template <typename Store, typename Show>
int
vector_text(const sysctl_table *table, size_t count, int write, user_ptr<void> buffer,
	    size_t *lenp, s64 *ppos, Store store, Show show)
{
	if (!table->data || !table->maxlen || !*lenp || (*ppos && !write)) {
		*lenp = 0;
		return 0;
	}
	size_t left = *lenp;
	size_t done = 0;
	int error = 0;
	size_t i = 0;

	if (write) {
		char *text = fetch_vector_text(table, buffer, &left, *ppos, &error);
		if (!text) {
			if (error)
				return error;
			*lenp = 0;
			return 0;
		}
		const char *p = text;
		for (; left && i < count; i++) {
			left -= skip_separators(&p, left);
			if (!left)
				break;
			bool negative;
			u64 magnitude;
			error = sysctl_get_number(&p, &left, &magnitude, &negative);
			if (!error)
				error = store(i, negative, magnitude);
			if (error < 0)
				break;
			error = 0;
		}
		if (!error && left)
			left -= skip_separators(&p, left);
		kfree(text);
		if (!i)
			return error ? error : -EINVAL;
		*lenp -= left;
		*ppos += s64(*lenp);
		return error;
	}

	for (; left && i < count; i++) {
		bool negative;
		u64 magnitude;
		show(i, &negative, &magnitude);
		if (i)
			error = write_char(buffer, &done, &left, '\t');
		if (!error)
			error = sysctl_put_number(buffer, &done, &left, magnitude, negative);
		if (error)
			break;
	}
	if (i && left && !error)
		error = write_char(buffer, &done, &left, '\n');
	*lenp = done;
	*ppos += s64(done);
	return error;
}

int
sysctl_int_vector_core(const sysctl_table *table, int write, user_ptr<void> buffer,
		       size_t *lenp, s64 *ppos, int_conversion convert, const void *data)
{
	int *slot = static_cast<int *>(table->data);
	return vector_text(
		table, size_t(table->maxlen) / sizeof(int), write, buffer, lenp, ppos,
		[&](size_t i, bool negative, u64 magnitude) {
			return convert(&negative, &magnitude, &slot[i], true, data) ? 0 : -EINVAL;
		},
		[&](size_t i, bool *negative, u64 *magnitude) {
			convert(negative, magnitude, &slot[i], false, data);
		});
}

// Unsigned longs, converted on the way in by multiplier / divisor (and back the other
// way). A negative or out-of-bounds value is skipped and its slot kept.
int
sysctl_ulong_vector_core(const sysctl_table *table, int write, user_ptr<void> buffer,
			 size_t *lenp, s64 *ppos, u32 multiplier, u32 divisor)
{
	unsigned long *slot = static_cast<unsigned long *>(table->data);
	const auto *min = static_cast<const unsigned long *>(table->extra1);
	const auto *max = static_cast<const unsigned long *>(table->extra2);
	return vector_text(
		table, size_t(table->maxlen) / sizeof(unsigned long), write, buffer, lenp, ppos,
		[&](size_t i, bool negative, u64 magnitude) {
			if (negative || magnitude > 0xffffffffull)
				return 1;
			const u64 value = div_u64(magnitude * multiplier, divisor);
			if (value > 0xffffffffull || (min && value < *min) || (max && value > *max))
				return 1;
			slot[i] = static_cast<unsigned long>(value);
			return 0;
		},
		[&](size_t i, bool *negative, u64 *magnitude) {
			*negative = false;
			*magnitude = div_u64(u64(slot[i]) * divisor, multiplier);
		});
}

int
string_write(const sysctl_table *table, user_ptr<void> buffer, size_t *lenp, s64 *ppos)
{
	char *text = static_cast<char *>(table->data);
	const size_t maxlen = size_t(table->maxlen);
	size_t at = 0;
	if (sysctl_writes_strict == WRITES_STRICT) {
		const size_t stored = strnlen(text, maxlen - 1);
		if (*ppos > s64(stored)) {
			*ppos += s64(*lenp);
			return 0;
		}
		at = size_t(*ppos);
	} else if (*ppos && sysctl_writes_strict != WRITES_POSITION_ANYWHERE) {
		sysctl_warn_nonzero_position(table);
	}
	*ppos += s64(*lenp);
	for (size_t i = 0; i < *lenp && at < maxlen - 1; i++) {
		char c;
		if (get_user(c, user_ptr<const char>(advance(buffer, i))))
			return -EFAULT;
		if (c == '\0' || c == '\n')
			break;
		text[at++] = c;
	}
	text[at] = '\0';
	return 0;
}

int
string_read(const sysctl_table *table, user_ptr<void> buffer, size_t *lenp, s64 *ppos)
{
	const char *text = static_cast<const char *>(table->data);
	size_t len = strnlen(text, size_t(table->maxlen));
	if (*ppos > s64(len)) {
		*lenp = 0;
		return 0;
	}
	text += *ppos;
	len -= size_t(*ppos);
	if (len > *lenp)
		len = *lenp;
	if (len && copy_to_user(buffer, text, len))
		return -EFAULT;
	if (len < *lenp) {
		if (put_user('\n', advance(buffer, len)))
			return -EFAULT;
		len++;
	}
	*lenp = len;
	*ppos += s64(len);
	return 0;
}

} // namespace

int
proc_dostring(const sysctl_table *table, int write, user_ptr<void> buffer, size_t *lenp,
	      s64 *ppos)
{
	if (!table->data || table->maxlen <= 0 || !*lenp) {
		*lenp = 0;
		return 0;
	}
	return write ? string_write(table, buffer, lenp, ppos)
		     : string_read(table, buffer, lenp, ppos);
}

int
proc_dointvec(const sysctl_table *table, int write, user_ptr<void> buffer, size_t *lenp,
	      s64 *ppos)
{
	return sysctl_int_vector_core(table, write, buffer, lenp, ppos, convert_plain, nullptr);
}

int
proc_dointvec_minmax(const sysctl_table *table, int write, user_ptr<void> buffer, size_t *lenp,
		     s64 *ppos)
{
	const int_bounds bounds = {static_cast<const int *>(table->extra1),
				   static_cast<const int *>(table->extra2)};
	return sysctl_int_vector_core(table, write, buffer, lenp, ppos, convert_minmax, &bounds);
}

int
proc_dointvec_jiffies(const sysctl_table *table, int write, user_ptr<void> buffer, size_t *lenp,
		      s64 *ppos)
{
	return sysctl_int_vector_core(table, write, buffer, lenp, ppos, convert_jiffies, nullptr);
}

int
proc_dointvec_userhz_jiffies(const sysctl_table *table, int write, user_ptr<void> buffer,
			     size_t *lenp, s64 *ppos)
{
	return sysctl_int_vector_core(table, write, buffer, lenp, ppos,
				      convert_userhz_jiffies, nullptr);
}

int
proc_dointvec_ms_jiffies(const sysctl_table *table, int write, user_ptr<void> buffer,
			 size_t *lenp, s64 *ppos)
{
	return sysctl_int_vector_core(table, write, buffer, lenp, ppos,
				      convert_ms_jiffies, nullptr);
}

int
proc_doulongvec_minmax(const sysctl_table *table, int write, user_ptr<void> buffer, size_t *lenp,
		       s64 *ppos)
{
	return sysctl_ulong_vector_core(table, write, buffer, lenp, ppos, 1, 1);
}

int
proc_doulongvec_ms_jiffies_minmax(const sysctl_table *table, int write, user_ptr<void> buffer,
				  size_t *lenp, s64 *ppos)
{
	return sysctl_ulong_vector_core(table, write, buffer, lenp, ppos, HZ, 1000);
}

int
sysctl_int_minmax_admin(const sysctl_table *table, int write, user_ptr<void> buffer, size_t *lenp,
			s64 *ppos)
{
	if (write && !capable(CAP_SYS_ADMIN))
		return -EPERM;
	return proc_dointvec_minmax(table, write, buffer, lenp, ppos);
}

} // namespace kernel
