// The algorithm file's text: every record on crypto_alg_list in list order (most recent
// first), larvals and dead records included, one block of "key: value" lines each, written
// into the reader's sink. start takes crypto_alg_sem for reading and stop releases it, so
// registrations wait while a reader formats.
#include <crypto/report.h>
#include <kernel/locking/rwsem.h>
#include <kernel/module/module.h>
#include <lib/text/vsprintf.h>

namespace kernel {

void
crypto_report_printf(crypto_report_text *text, const char *fmt, ...)
{
	char line[128];
	va_list args;
	va_start(args, fmt);
	int len = vsnprintf(line, sizeof(line), fmt, args);
	va_end(args);
	if (len > static_cast<int>(sizeof(line)) - 1)
		len = sizeof(line) - 1;
	if (len > 0)
		text->append(text, line, len);
}

static crypto_alg *
crypto_alg_of(list_link *link)
{
	return link == &crypto_alg_list ? nullptr : container_of(link, crypto_alg, link);
}

// Start and stop are called in turn: the lock is held from one to the other.
crypto_alg *
crypto_proc_start(long long *pos)
{
	down_read(&crypto_alg_sem);
	list_link *link = crypto_alg_list.next;
	for (long long i = 0; i < *pos && link != &crypto_alg_list; i++)
		link = link->next;
	return crypto_alg_of(link);
}

crypto_alg *
crypto_proc_next(crypto_alg *alg, long long *pos)
{
	++*pos;
	return crypto_alg_of(alg->link.next);
}

void
crypto_proc_stop(crypto_alg *)
{
	up_read(&crypto_alg_sem);
}

static void
crypto_show_kind(crypto_report_text *text, crypto_alg *alg)
{
	if (alg->flags & CRYPTO_ALG_LARVAL) {
		crypto_report_printf(text, "type         : larval\n");
		crypto_report_printf(text, "flags        : 0x%x\n", alg->flags);
		return;
	}
	if (alg->type && alg->type->show) {
		alg->type->show(text, alg);
		return;
	}
	switch (alg->flags & CRYPTO_ALG_TYPE_MASK) {
	case CRYPTO_ALG_TYPE_CIPHER:
		crypto_report_printf(text, "type         : cipher\n");
		crypto_report_printf(text, "blocksize    : %u\n", alg->block_size);
		crypto_report_printf(text, "min keysize  : %u\n", alg->u.cipher.min_keysize);
		crypto_report_printf(text, "max keysize  : %u\n", alg->u.cipher.max_keysize);
		break;
	case CRYPTO_ALG_TYPE_COMPRESS:
		crypto_report_printf(text, "type         : compression\n");
		break;
	default:
		crypto_report_printf(text, "type         : unknown\n");
		break;
	}
}

int
crypto_proc_show(crypto_report_text *text, crypto_alg *alg)
{
	crypto_report_printf(text, "name         : %s\n", alg->name);
	crypto_report_printf(text, "driver       : %s\n", alg->driver_name);
	crypto_report_printf(text, "module       : %s\n", alg->owner ? alg->owner->name : "kernel");
	crypto_report_printf(text, "priority     : %d\n", alg->priority);
	crypto_report_printf(text, "refcnt       : %d\n", atomic_read(&alg->refcnt));
	crypto_report_printf(text, "selftest     : %s\n",
			     (alg->flags & CRYPTO_ALG_TESTED) ? "passed" : "unknown");
	crypto_show_kind(text, alg);
	crypto_report_printf(text, "\n");
	return 0;
}

} // namespace kernel
