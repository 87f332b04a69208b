#include "profiler.h"

#include <algorithm>
#include <cstdlib>

namespace board::profile {

namespace {

constexpr uint32_t kseg0 = 0x80000000;	// kernel addresses from here up
constexpr unsigned o32_execve = 4011;	// the system-call number in v0
constexpr unsigned exc_sys = 8;
constexpr size_t max_depth = 512;	// deeper calls count in the innermost frame kept
constexpr size_t max_path = 4096;
constexpr unsigned kernel_space = 0x100;	// frames pushed in kernel mode

const char *
exception_label(unsigned code, bool refill)
{
	if (refill)
		return "[tlb refill]";
	switch (code) {
	case 0: return "[interrupt]";
	case 1: return "[tlb modified]";
	case 2: return "[tlb load]";
	case 3: return "[tlb store]";
	case 4: return "[address error load]";
	case 5: return "[address error store]";
	case 6: return "[bus error fetch]";
	case 7: return "[bus error data]";
	case 8: return "[syscall]";
	case 9: return "[break]";
	case 10: return "[reserved instruction]";
	case 11: return "[coprocessor unusable]";
	case 12: return "[overflow]";
	case 13: return "[trap]";
	case 15: return "[floating point]";
	case 23: return "[watch]";
	case 24: return "[machine check]";
	}
	return "[exception]";
}

} // namespace

std::optional<uint32_t>
resolve_place(const symbol_table &kernel, const std::string &place)
{
	if (const symbol *s = kernel.named(place))
		return s->start;
	if (place.size() > 2 && place[0] == '0' && (place[1] == 'x' || place[1] == 'X')) {
		char *end = nullptr;
		unsigned long v = std::strtoul(place.c_str() + 2, &end, 16);
		if (*end == 0 && v <= 0xffffffffu)
			return uint32_t(v);
	}
	return std::nullopt;
}

profiler::profiler(symbol_table k) : kernel(std::move(k))
{
	nodes.push_back({0, label_named("[root]")});
	active = true;
}

void
profiler::attach(const cpu &c)
{
	core = &c;
	spaces.clear();
	pending_exec = nullptr;
	user = nullptr;
	frames.clear();
	pending = jump::none;
	leaf_lo = leaf_hi = 0;
}

void
profiler::add_program(const std::string &guest_path, symbol_table symbols)
{
	programs[guest_path] = std::move(symbols);
}

void
profiler::set_window(std::optional<uint32_t> f, std::optional<uint32_t> u)
{
	from = f;
	until = u;
	active = !from;
}

uint32_t
profiler::label_named(const std::string &name)
{
	auto [it, added] = label_ids.try_emplace(name, uint32_t(labels.size()));
	if (added)
		labels.push_back(name);
	return it->second;
}

// The function holding pc, which also becomes the innermost frame's range.
uint32_t
profiler::label_for(uint32_t pc)
{
	const symbol_table *table = pc >= kseg0 ? &kernel : user;
	const symbol *s = table ? table->find(pc) : nullptr;
	if (!s) {
		leaf_lo = pc;
		leaf_hi = pc + 4;
		return label_named(pc >= kseg0 ? "[kernel]" : "[user]");
	}
	leaf_lo = s->start;
	leaf_hi = s->end;
	return label_named(s->name);
}

uint32_t
profiler::child(uint32_t parent, uint32_t label)
{
	uint64_t key = uint64_t(parent) << 32 | label;
	auto [it, added] = children.try_emplace(key, uint32_t(nodes.size()));
	if (added)
		nodes.push_back({parent, label});
	return it->second;
}

void
profiler::start(uint32_t pc)
{
	active = true;
	window_return = until ? 0 : core->gpr(31);
	frames.clear();
	pending = jump::none;
	push(0, pc);
}

void
profiler::push(uint32_t ret, uint32_t pc)
{
	if (frames.size() >= max_depth) {
		place_leaf(pc);
		return;
	}
	uint32_t parent = frames.empty() ? 0 : frames.back().node;
	uint32_t label = label_for(pc);
	unsigned space = pc >= kseg0 ? kernel_space : core->cp0_read(cp0::entryhi) & 0xff;
	frames.push_back({child(parent, label), ret, false, space});
}

void
profiler::place_leaf(uint32_t pc)
{
	frame &f = frames.back();
	f.node = child(nodes[f.node].parent, label_for(pc));
}

size_t
profiler::last_exception() const
{
	for (size_t i = frames.size(); i-- > 0;)
		if (frames[i].exception)
			return i;
	return SIZE_MAX;
}

void
profiler::instruction(uint32_t pc)
{
	if (!active) {
		if (ended || !from || pc != *from)
			return;
		start(pc);
	} else if (until && pc == *until) {
		active = false;
		ended = true;
		return;
	} else if (frames.empty() || frames.back().exception) {
		pending = jump::none;
		push(0, pc);
	} else {
		// A jump's delay slot still runs in the function that jumps.
		switch (pending) {
		case jump::call_delay_slot:
			pending = jump::call;
			break;
		case jump::return_delay_slot:
			pending = jump::ret;
			break;
		case jump::call:
			pending = jump::none;
			push(jump_address, pc);
			break;
		case jump::ret:
			pending = jump::none;
			pop_to(jump_address);
			if (!active)
				return;	// the window's function returned
			break;
		case jump::none:
			break;
		}
		if (pc - leaf_lo >= leaf_hi - leaf_lo)
			place_leaf(pc);
	}
	nodes[frames.back().node].self++;
	counted++;
}

void
profiler::call(uint32_t return_address)
{
	if (!active)
		return;
	pending = jump::call_delay_slot;
	jump_address = return_address;
}

void
profiler::jump_register(uint32_t target)
{
	if (!active)
		return;
	pending = jump::return_delay_slot;
	jump_address = target;
}

// After a jump through a register to target: back to the frame that returns there, if any
// (not across an exception), else the jump goes on in this frame. With a window from a
// function and no end, that function's return ends it.
void
profiler::pop_to(uint32_t target)
{
	size_t e = last_exception();
	if (from && !until && target == window_return && e == SIZE_MAX) {
		active = false;
		ended = true;
		return;
	}
	size_t floor = e == SIZE_MAX ? 0 : e + 1;
	for (size_t i = frames.size(); i-- > floor;) {
		if (frames[i].ret == target) {
			frames.resize(i);
			leaf_lo = leaf_hi = 0;
			return;
		}
	}
}

// A system call execve from user mode: the program it names, if it is one we know.
void
profiler::note_execve()
{
	if (core->cp0_read(cp0::epc) >= kseg0 || core->gpr(2) != o32_execve)
		return;
	std::string path;
	for (uint32_t a = core->gpr(4); path.size() < max_path; a++) {
		char c;
		if (!core->debug_read(a, &c, 1) || c == 0)
			break;
		path += c;
	}
	auto it = programs.find(path);
	if (it != programs.end())
		pending_exec = &it->second;
}

// The one program we know whose entry point is target, if there is just one.
const symbol_table *
profiler::program_entered(uint32_t target) const
{
	const symbol_table *found = nullptr;
	for (const auto &[path, table] : programs) {
		if (table.entry() != target)
			continue;
		if (found)
			return nullptr;
		found = &table;
	}
	return found;
}

void
profiler::exception(unsigned code, bool refill)
{
	if (code == exc_sys)
		note_execve();
	if (!active)
		return;
	pending = jump::none;
	uint32_t parent = frames.empty() ? 0 : frames.back().node;
	frames.push_back({child(parent, label_named(exception_label(code, refill))), 0, true,
			  kernel_space});
	leaf_lo = leaf_hi = 0;
}

void
profiler::exception_return(uint32_t target)
{
	if (target < kseg0) {
		unsigned asid = core->cp0_read(cp0::entryhi) & 0xff;
		if (pending_exec && target == pending_exec->entry()) {
			spaces[asid] = pending_exec;
			pending_exec = nullptr;
		} else if (const symbol_table *p = program_entered(target)) {
			spaces[asid] = p;	// started by the kernel itself, as the first program is
		}
		auto it = spaces.find(asid);
		user = it == spaces.end() ? nullptr : it->second;
	}
	if (!active)
		return;
	pending = jump::none;
	size_t e = last_exception();
	if (e == SIZE_MAX)
		frames.clear();
	else
		frames.resize(e);
	// Back in user mode, the frames below belong to this address space or to none: after a
	// switch of processes they are another's.
	if (target < kseg0) {
		unsigned asid = core->cp0_read(cp0::entryhi) & 0xff;
		for (const frame &f : frames)
			if (f.space != asid) {
				frames.clear();
				break;
			}
	}
	leaf_lo = leaf_hi = 0;
}

std::string
profiler::stack_of(uint32_t n) const
{
	std::vector<uint32_t> path;
	for (; n != 0; n = nodes[n].parent)
		path.push_back(nodes[n].label);
	std::string s;
	for (size_t i = path.size(); i-- > 0;) {
		s += labels[path[i]];
		if (i)
			s += ';';
	}
	return s;
}

std::string
profiler::collapsed() const
{
	std::vector<std::string> lines;
	for (uint32_t n = 1; n < nodes.size(); n++)
		if (nodes[n].self)
			lines.push_back(stack_of(n) + " " + std::to_string(nodes[n].self));
	std::sort(lines.begin(), lines.end());
	std::string out;
	for (const auto &l : lines)
		out += l + "\n";
	return out;
}

std::string
profiler::flat() const
{
	std::unordered_map<uint32_t, uint64_t> self;
	for (const node &n : nodes)
		if (n.self)
			self[n.label] += n.self;
	std::vector<std::pair<uint64_t, std::string>> rows;
	for (const auto &[label, count] : self)
		rows.emplace_back(count, labels[label]);
	std::sort(rows.begin(), rows.end(), [](const auto &a, const auto &b) {
		return a.first != b.first ? a.first > b.first : a.second < b.second;
	});
	std::string out;
	for (const auto &[count, name] : rows)
		out += std::to_string(count) + " " + name + "\n";
	return out;
}

} // namespace board::profile
