#include "ifcsplit/plan/marking.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "ifcsplit/base/work_crew.h"
#include "ifcsplit/plan/piece_shares.h"

namespace ifcsplit {

namespace {

// The marks as one thread sees them: alone, or beside threads that set other bits of the
// same words.
template <bool kShared>
struct MarkWords {
  PieceMarks& marks;
  MarkBits get(std::uint32_t e) const {
    if constexpr (kShared) {
      return std::atomic_ref<MarkBits>(marks[e]).load(std::memory_order_relaxed);
    } else {
      return marks[e];
    }
  }
  void add(std::uint32_t e, MarkBits bits) const {
    if constexpr (kShared) {
      std::atomic_ref<MarkBits>(marks[e]).fetch_or(bits, std::memory_order_relaxed);
    } else {
      marks[e] |= bits;
    }
  }
};

// Marks what piece `piece` owns and the parents above its root with `bit`, handing each newly
// marked entity to `push`.
template <typename Words, typename Push>
void mark_seeds(const SplitPlan& plan, const Words& marks, std::size_t piece, MarkBits bit,
                Push push) {
  const std::uint32_t root = plan.pieces[piece];
  for (std::uint32_t e : plan.owned.of(piece)) {
    marks.add(e, bit);
    push(e);
  }
  std::uint32_t at = root;
  while (true) {
    auto it = plan.tables.parent_of.find(at);
    if (it == plan.tables.parent_of.end()) break;
    std::uint32_t parent = it->second;
    // The root counts as visited even when another piece owns it, so a cycle ends here.
    if (parent == root || (marks.get(parent) & bit) != 0) break;
    marks.add(parent, bit);
    push(parent);
    at = parent;
  }
}

}  // namespace

void mark_reachable(const SplitPlan& plan, PieceMarks& marks, MarkBits bit, EntityList& work) {
  while (!work.empty()) {
    std::uint32_t e = work.back();
    work.pop_back();
    for (std::uint32_t ref : plan.index.references(e)) {
      auto t = plan.index.resolve(ref);
      if (!t || (marks[*t] & bit) != 0) continue;
      // Owned and spatial entities enter a piece only as seeds, never by reference.
      if (!plan.is_free(*t) || plan.is_spatial(*t)) continue;
      marks[*t] |= bit;
      work.push_back(*t);
    }
  }
}

void mark_piece(const SplitPlan& plan, PieceMarks& marks, std::size_t piece, unsigned k,
                EntityList& work) {
  const MarkBits bit = MarkBits{1} << k;
  work.clear();

  // a. Seeds: what the piece owns, then the parents above its root.
  mark_seeds(plan, MarkWords<false>{marks}, piece, bit,
             [&](std::uint32_t e) { work.push_back(e); });

  // b. Relationships that touch the piece and do not lead outside it through a direct
  // reference join it. Marks set by the closure below do not count here.
  for (std::uint32_t rel : plan.tables.relationships) {
    bool touches = false, leads_outside = false;
    for (std::uint32_t ref : plan.index.references(rel)) {
      auto t = plan.index.resolve(ref);
      if (!t) continue;
      if (plan.is_free(*t) && !plan.is_spatial(*t)) continue;
      if ((marks[*t] & bit) != 0) {
        touches = true;
      } else if ((ref & LIST_REF_FLAG) == 0) {
        leads_outside = true;
        break;
      }
    }
    if (touches && !leads_outside) {
      marks[rel] |= bit;
      work.push_back(rel);
    }
  }

  // c. Everything they reach that no piece owns.
  mark_reachable(plan, marks, bit, work);

  // d. Styled items of marked geometry, with their styles.
  for (std::uint32_t item : plan.tables.styled_items) {
    for (std::uint32_t ref : plan.index.references(item)) {
      auto t = plan.index.resolve(ref);
      if (t && (marks[*t] & bit) != 0) {
        marks[item] |= bit;
        work.push_back(item);
        break;
      }
    }
  }
  mark_reachable(plan, marks, bit, work);
}

namespace {

// An entity whose references still have to be followed for the pieces in `bits`.
struct Pending {
  std::uint32_t entity;
  MarkBits bits;
};

// mark_reachable for many pieces at once: every bit spreads exactly as it would alone, but
// geometry shared by several pieces is walked once.
template <typename Words>
void mark_reachable_all(const SplitPlan& plan, const Words& marks, std::vector<Pending>& work) {
  while (!work.empty()) {
    const Pending p = work.back();
    work.pop_back();
    for (std::uint32_t ref : plan.index.references(p.entity)) {
      auto t = plan.index.resolve(ref);
      if (!t) continue;
      const MarkBits add = p.bits & ~marks.get(*t);
      if (add == 0 || !plan.is_free(*t) || plan.is_spatial(*t)) continue;
      marks.add(*t, add);
      work.push_back({*t, add});
    }
  }
}

// The steps of mark_piece for the pieces of the batch whose bits are in `bits`, together. Each
// step only reads its own piece's bit, so running one step for every piece before the next
// step gives the same marks while the relationships and styled items are scanned once, not
// once per piece; for the same reason, threads with different bits may mark side by side.
template <typename Words>
void mark_bits(const SplitPlan& plan, const Words& marks, std::size_t first, MarkBits bits) {
  std::vector<Pending> work;

  // a. Seeds and parent chains.
  for (MarkBits rest = bits; rest != 0; rest &= rest - 1) {
    const unsigned k = static_cast<unsigned>(__builtin_ctzll(rest));
    const MarkBits bit = MarkBits{1} << k;
    mark_seeds(plan, marks, first + k, bit, [&](std::uint32_t e) { work.push_back({e, bit}); });
  }

  // b. Relationships: joined by the pieces they touch and do not lead out of.
  for (std::uint32_t rel : plan.tables.relationships) {
    MarkBits touches = 0, outside = 0;
    for (std::uint32_t ref : plan.index.references(rel)) {
      auto t = plan.index.resolve(ref);
      if (!t) continue;
      if (plan.is_free(*t) && !plan.is_spatial(*t)) continue;
      const MarkBits mark = marks.get(*t);
      touches |= mark;
      if ((ref & LIST_REF_FLAG) == 0) outside |= ~mark;
    }
    const MarkBits joined = touches & ~outside & bits;
    if (joined != 0) {
      marks.add(rel, joined);
      work.push_back({rel, joined});
    }
  }

  // c. Closure.
  mark_reachable_all(plan, marks, work);

  // d. Styled items of marked geometry, in list order as for one piece.
  for (std::uint32_t item : plan.tables.styled_items) {
    MarkBits reached = 0;
    for (std::uint32_t ref : plan.index.references(item)) {
      auto t = plan.index.resolve(ref);
      if (t) reached |= marks.get(*t);
    }
    reached &= bits;
    if (reached != 0) {
      marks.add(item, reached);
      work.push_back({item, reached});
    }
  }
  mark_reachable_all(plan, marks, work);
}

}  // namespace

std::size_t mark_batch(const SplitPlan& plan, PieceMarks& marks, std::size_t batch,
                       unsigned threads) {
  const std::size_t n = plan.index.size();
  const std::size_t first = batch * BATCH_SIZE;
  const std::size_t count = std::min(BATCH_SIZE, plan.pieces.size() - first);
  const MarkBits all = count == 64 ? ~MarkBits{0} : (MarkBits{1} << count) - 1;
  WorkCrew crew(std::max<std::size_t>(1, std::min<std::size_t>(threads, count)));

  // Marks of the index's size may hold an earlier batch's bits and are cleared, shared out;
  // otherwise they are sized now, from fresh pages, which are zero already.
  if (marks.size() == n) {
    const std::size_t parts = crew.size();
    crew.run([&](std::size_t w) {
      std::memset(static_cast<void*>(marks.data() + n * w / parts), 0,
                  (n * (w + 1) / parts - n * w / parts) * sizeof(MarkBits));
    });
  } else {
    marks.truncate(0);
    marks.resize_zeroed(n);
  }
  if (crew.size() == 1) {
    mark_bits(plan, MarkWords<false>{marks}, first, all);
    return count;
  }
  // Pieces shared out by what they own, the bulk of what they mark.
  std::vector<std::uint64_t> sizes(count);
  for (std::size_t k = 0; k < count; ++k) sizes[k] = plan.owned.of(first + k).size() + 1;
  const std::vector<MarkBits> shares = share_pieces(sizes, crew.size());
  crew.run([&](std::size_t w) { mark_bits(plan, MarkWords<true>{marks}, first, shares[w]); });
  return count;
}
bool is_foreign_reference(const SplitPlan& plan, const PieceMarks& marks, MarkBits bit,
                          std::uint32_t id) {
  auto t = plan.index.ids.find(id);
  if (!t) return false;
  if ((marks[*t] & bit) != 0) return false;
  return !plan.is_free(*t) || plan.is_spatial(*t);
}

}  // namespace ifcsplit
