#include "tools/common/unified_diff.h"

#include <algorithm>
#include <cstdint>

namespace orvix::tools {
namespace {

enum class Op { kKeep, kRemove, kAdd };

// The largest table of the longest-common-subsequence search; beyond it
// the middle part is shown as removed and added whole.
constexpr size_t kMaxTableCells = size_t{1} << 26;

// An edit script from `from` to `to`: common ends first, a table of
// common-subsequence lengths for the middle.
std::vector<Op> EditScript(const std::vector<std::string>& from, const std::vector<std::string>& to) {
  size_t head = 0;
  while (head < from.size() && head < to.size() && from[head] == to[head]) ++head;
  size_t tail = 0;
  while (tail < from.size() - head && tail < to.size() - head &&
         from[from.size() - 1 - tail] == to[to.size() - 1 - tail]) {
    ++tail;
  }
  const size_t n = from.size() - head - tail;
  const size_t m = to.size() - head - tail;
  std::vector<Op> ops(head, Op::kKeep);
  if (n != 0 && m != 0 && (n + 1) * (m + 1) <= kMaxTableCells) {
    // lcs[i][j]: common length of from[head + i ..] and to[head + j ..].
    std::vector<uint32_t> lcs((n + 1) * (m + 1), 0);
    auto at = [&](size_t i, size_t j) -> uint32_t& { return lcs[i * (m + 1) + j]; };
    for (size_t i = n; i-- > 0;) {
      for (size_t j = m; j-- > 0;) {
        at(i, j) = from[head + i] == to[head + j] ? at(i + 1, j + 1) + 1 : std::max(at(i + 1, j), at(i, j + 1));
      }
    }
    size_t i = 0, j = 0;
    while (i < n && j < m) {
      if (from[head + i] == to[head + j]) {
        ops.push_back(Op::kKeep);
        ++i, ++j;
      } else if (at(i + 1, j) >= at(i, j + 1)) {
        ops.push_back(Op::kRemove);
        ++i;
      } else {
        ops.push_back(Op::kAdd);
        ++j;
      }
    }
    ops.insert(ops.end(), n - i, Op::kRemove);
    ops.insert(ops.end(), m - j, Op::kAdd);
  } else {
    ops.insert(ops.end(), n, Op::kRemove);
    ops.insert(ops.end(), m, Op::kAdd);
  }
  ops.insert(ops.end(), tail, Op::kKeep);
  return ops;
}

std::string Range(size_t start, size_t count) {
  // diff's convention: an empty range names the line before it.
  if (count == 0) return std::to_string(start) + ",0";
  if (count == 1) return std::to_string(start + 1);
  return std::to_string(start + 1) + "," + std::to_string(count);
}

}  // namespace

std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    lines.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::string UnifiedDiff(const std::vector<std::string>& from, const std::vector<std::string>& to,
                        std::string_view fromName, std::string_view toName, size_t context) {
  const std::vector<Op> ops = EditScript(from, to);
  if (std::all_of(ops.begin(), ops.end(), [](Op op) { return op == Op::kKeep; })) return "";
  std::string out = "--- " + std::string(fromName) + "\n+++ " + std::string(toName) + "\n";
  // Position in `from` and `to` before each op.
  std::vector<size_t> fromAt(ops.size() + 1), toAt(ops.size() + 1);
  for (size_t k = 0; k < ops.size(); ++k) {
    fromAt[k + 1] = fromAt[k] + (ops[k] != Op::kAdd ? 1 : 0);
    toAt[k + 1] = toAt[k] + (ops[k] != Op::kRemove ? 1 : 0);
  }
  size_t k = 0;
  while (k < ops.size()) {
    while (k < ops.size() && ops[k] == Op::kKeep) ++k;
    if (k == ops.size()) break;
    // A hunk: from `context` lines before this change to `context` lines
    // after the last change that is at most 2 * context kept lines away.
    const size_t begin = k >= context ? k - context : 0;
    size_t end = k;
    for (;;) {
      while (end < ops.size() && ops[end] != Op::kKeep) ++end;
      size_t kept = end;
      while (kept < ops.size() && ops[kept] == Op::kKeep) ++kept;
      if (kept < ops.size() && kept - end <= 2 * context) {
        end = kept;
        continue;
      }
      end = std::min(ops.size(), end + context);
      break;
    }
    out += "@@ -" + Range(fromAt[begin], fromAt[end] - fromAt[begin]) + " +" +
           Range(toAt[begin], toAt[end] - toAt[begin]) + " @@\n";
    for (size_t i = begin; i < end; ++i) {
      switch (ops[i]) {
        case Op::kKeep: out += " " + from[fromAt[i]] + "\n"; break;
        case Op::kRemove: out += "-" + from[fromAt[i]] + "\n"; break;
        case Op::kAdd: out += "+" + to[toAt[i]] + "\n"; break;
      }
    }
    k = end;
  }
  return out;
}

}  // namespace orvix::tools
