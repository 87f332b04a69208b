// Algorithm reports: the text lines of one registered algorithm per block, written into a
// sink the caller supplies (the reader of the algorithm file), and the binary records a
// kind's report operation puts into a netlink message. The text iterator holds
// crypto_alg_sem for reading from start to stop, so the list keeps still while a reader
// formats.
#pragma once

#include <crypto/algapi.h>

namespace kernel {

// Where report text goes. append takes len bytes; a sink that is full keeps what fits
// (its reader comes back for the rest with a larger buffer).
struct crypto_report_text {
	void (*append)(crypto_report_text *text, const char *s, size_t len);
};

// Formats into a line buffer of 128 bytes and appends it; longer lines are cut there.
void crypto_report_printf(crypto_report_text *text, const char *fmt, ...)
	__attribute__((format(printf, 2, 3)));

// The iterator over crypto_alg_list. start takes the read lock and gives the record at
// position *pos (null past the end); next steps on; stop releases the lock, whatever start
// returned. show writes one record's block, the empty line after it included; 0.
[[nodiscard]] crypto_alg *crypto_proc_start(long long *pos) ACQUIRE_SHARED(crypto_alg_sem);
[[nodiscard]] crypto_alg *crypto_proc_next(crypto_alg *alg, long long *pos);
void crypto_proc_stop(crypto_alg *alg) RELEASE_SHARED(crypto_alg_sem);
int crypto_proc_show(crypto_report_text *text, crypto_alg *alg);

// Netlink attribute kinds of the reports.
constexpr int CRYPTOCFGA_REPORT_BLKCIPHER = 4;
constexpr int CRYPTOCFGA_REPORT_RNG = 7;

struct crypto_report_blkcipher {
	char type[CRYPTO_MAX_ALG_NAME];
	char geniv[CRYPTO_MAX_ALG_NAME];
	u32 blocksize;
	u32 min_keysize;
	u32 max_keysize;
	u32 ivsize;
};
static_assert(sizeof(crypto_report_blkcipher) == 144);

struct crypto_report_rng {
	char type[CRYPTO_MAX_ALG_NAME];
	u32 seedsize;
};
static_assert(sizeof(crypto_report_rng) == 68);

} // namespace kernel
