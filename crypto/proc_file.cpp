// /proc/crypto: the algorithm report text as a sequential file. The iterator of the text
// (start takes crypto_alg_sem for reading, stop releases it) is used as it stands; each
// record's lines go straight into the reader's seq_file, which shows a record again into a
// larger buffer when it did not fit.
#include <crypto/report.h>
#include <kernel/fs/fs.h>
#include <kernel/fs/seq_file.h>
#include <kernel/fstypes/proc_fs.h>
#include <kernel/init/initcall.h>
#include <lib/compiler.h>

namespace kernel {

namespace {

struct crypto_seq_text {
	crypto_report_text sink;	// first, so the sink is the record
	seq_file *m;
};

void
crypto_seq_append(crypto_report_text *text, const char *s, size_t len)
{
	(void)seq_write(reinterpret_cast<crypto_seq_text *>(text)->m, s, len);
}

void *
crypto_seq_start(seq_file *, s64 *pos) ACQUIRE_SHARED(crypto_alg_sem)
{
	return crypto_proc_start(pos);
}

void *
crypto_seq_next(seq_file *, void *v, s64 *pos)
{
	return crypto_proc_next(static_cast<crypto_alg *>(v), pos);
}

void
crypto_seq_stop(seq_file *, void *v) RELEASE_SHARED(crypto_alg_sem)
{
	crypto_proc_stop(static_cast<crypto_alg *>(v));
}

int
crypto_seq_show(seq_file *m, void *v)
{
	crypto_seq_text text = {{crypto_seq_append}, m};
	return crypto_proc_show(&text.sink, static_cast<crypto_alg *>(v));
}

const seq_operations crypto_seq_ops = {
	.start = crypto_seq_start,
	.stop = crypto_seq_stop,
	.next = crypto_seq_next,
	.show = crypto_seq_show,
};

int
crypto_proc_open(inode *, file *f)
{
	return seq_open(f, &crypto_seq_ops);
}

const file_operations proc_crypto_ops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = crypto_proc_open,
	.release = seq_release,
};

__init int
crypto_proc_init()
{
	(void)proc_create("crypto", 0, nullptr, &proc_crypto_ops);
	return 0;
}

} // namespace

device_initcall(crypto_proc_init);

} // namespace kernel
