// The "%pR" (decoded) and "%pr" (raw) forms of a resource: "[type start-end attributes]".
// Numbers keep the widths of their kind, so that lists of resources line up.
#include <kernel/device/ioport.h>
#include <lib/text/vsprintf.h>

namespace kernel {

namespace {

enum class number_kind { io, mem, dec, bus };

void
put_number(printf_text *text, number_kind kind, u64 value)
{
	char buf[24];
	auto v = static_cast<unsigned long long>(value);
	switch (kind) {
	case number_kind::io: snprintf(buf, sizeof(buf), "%#06llx", v); break;
	case number_kind::mem: snprintf(buf, sizeof(buf), "%#010llx", v); break;
	case number_kind::dec: snprintf(buf, sizeof(buf), "%llu", v); break;
	case number_kind::bus: snprintf(buf, sizeof(buf), "%02llx", v); break;
	}
	printf_text_puts(text, buf);
}

void
put_attributes(printf_text *text, unsigned long flags)
{
	if (flags & IORESOURCE_MEM_64)
		printf_text_puts(text, " 64bit");
	if (flags & IORESOURCE_PREFETCH)
		printf_text_puts(text, " pref");
	if (flags & IORESOURCE_WINDOW)
		printf_text_puts(text, " window");
	if (flags & IORESOURCE_DISABLED)
		printf_text_puts(text, " disabled");
}

void
resource_print(printf_text *text, const void *ptr, const char *letters)
{
	auto *res = static_cast<const resource *>(ptr);
	bool decode = letters[0] == 'R';
	const char *type;
	number_kind kind;
	if (res->flags & IORESOURCE_IO) {
		type = "io  ";
		kind = number_kind::io;
	} else if (res->flags & IORESOURCE_MEM) {
		type = "mem ";
		kind = number_kind::mem;
	} else if (res->flags & IORESOURCE_IRQ) {
		type = "irq ";
		kind = number_kind::dec;
	} else if (res->flags & IORESOURCE_DMA) {
		type = "dma ";
		kind = number_kind::dec;
	} else if (res->flags & IORESOURCE_BUS) {
		type = "bus ";
		kind = number_kind::bus;
	} else {
		type = "??? ";
		kind = number_kind::mem;
		decode = false;
	}

	printf_text_put(text, '[');
	printf_text_puts(text, type);
	if (decode && (res->flags & IORESOURCE_UNSET)) {
		printf_text_puts(text, "size ");
		put_number(text, kind, static_cast<u64>(res->end) - res->start + 1);
	} else {
		put_number(text, kind, res->start);
		if (res->start != res->end) {
			printf_text_put(text, '-');
			put_number(text, kind, res->end);
		}
	}
	if (decode) {
		put_attributes(text, res->flags);
	} else {
		char buf[24];
		snprintf(buf, sizeof(buf), " flags %#lx", res->flags);
		printf_text_puts(text, buf);
	}
	printf_text_put(text, ']');
}

POINTER_FORMAT(resource_decoded_format, 'R', resource_print);
POINTER_FORMAT(resource_raw_format, 'r', resource_print);

} // namespace

} // namespace kernel
