// Program records: whole zeroed pages of virtually contiguous memory with a separate
// auxiliary record, grown in place while a producer fills them, and freed through the
// system work queue so that an RCU callback may drop the last reference.
#include <asm/mm/pgtable.h>
#include <kernel/bpf/bpf.h>
#include <kernel/mm/vmalloc.h>
#include <lib/env.h>
#include <lib/string.h>

namespace kernel {

namespace {

// Allocates, grows and frees program records, and chooses the function that runs them. A record
// owns its auxiliary part: bpf_prog_realloc hands it to the larger copy, and bpf_prog_free uses
// the work item inside it to free both later. Helper calls are stored as signed distances from
// bpf_helper_call_base, to which the interpreter adds them back.
constexpr unsigned BPF_PAGE = 4096;

unsigned
bpf_round_pages(unsigned size)
{
	// Adding 4095 and clearing the low 12 bits rounds up: 4097 gives 8192, 4096 stays 4096.
	return (size + BPF_PAGE - 1) & ~(BPF_PAGE - 1);
}

void *
bpf_image_alloc(unsigned size, gfp_t extra_gfp)
{
	return __vmalloc(size, GFP_KERNEL | __GFP_HIGHMEM | __GFP_ZERO | extra_gfp,
			 pte_kernel_prot());
}

void
bpf_prog_free_deferred(work_struct *work)
{
	auto *aux = reinterpret_cast<bpf_prog_extra *>(reinterpret_cast<u8 *>(work) -
							__builtin_offsetof(bpf_prog_extra, work));
	__bpf_prog_free(aux->prog);
}

} // namespace

bpf_prog *
bpf_prog_alloc(unsigned size, gfp_t extra_gfp)
{
	if (size < sizeof(bpf_prog))
		size = sizeof(bpf_prog);
	size = bpf_round_pages(size);
	auto *prog = static_cast<bpf_prog *>(bpf_image_alloc(size, extra_gfp));
	if (!prog)
		return nullptr;
	auto *aux = static_cast<bpf_prog_extra *>(kzalloc(sizeof(bpf_prog_extra),
							  GFP_KERNEL | extra_gfp));
	if (!aux) {
		vfree(prog);
		return nullptr;
	}
	prog->pages = u16(size / BPF_PAGE);
	prog->aux = aux;
	return prog;
}

bpf_prog *
bpf_prog_realloc(bpf_prog *old, unsigned size, gfp_t extra_gfp)
{
	if (!old)
		panic("bpf_prog_realloc without a program");
	size = bpf_round_pages(size);
	if (size / BPF_PAGE <= old->pages)
		return old;
	auto *prog = static_cast<bpf_prog *>(bpf_image_alloc(size, extra_gfp));
	if (!prog)
		return nullptr;
	memcpy(prog, old, size_t(old->pages) * BPF_PAGE);
	prog->pages = u16(size / BPF_PAGE);
	// The copy took the aux pointer along, so the new record owns it now. Had the allocation
	// failed, old would still be whole and the caller's.
	old->aux = nullptr;
	vfree(old);
	return prog;
}

void
__bpf_prog_free(bpf_prog *prog)
{
	kfree(prog->aux);
	vfree(prog);
}

void
bpf_prog_free(bpf_prog *prog)
{
	bpf_prog_extra *aux = prog->aux;
	// Set just before the work is queued, since bpf_prog_realloc may have moved the record while
	// aux stayed where it was.
	aux->prog = prog;
	INIT_WORK(&aux->work, bpf_prog_free_deferred);
	(void)schedule_work(&aux->work);
}

void
bpf_prog_select_runtime(bpf_prog *prog)
{
	prog->bpf_func = __bpf_prog_run;
}

u64
bpf_helper_call_base(u64, u64, u64, u64, u64)
{
	return 0;
}

s32
bpf_helper_distance(bpf_helper_fn fn)
{
	return s32(reinterpret_cast<uintptr_t>(fn) -
		   reinterpret_cast<uintptr_t>(&bpf_helper_call_base));
}

} // namespace kernel
