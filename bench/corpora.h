// Text corpora for the coder benchmarks, built in code so every run measures
// the same bytes: ASCII (English prose), Spanish/French, Arabic, Chinese and
// emoji, each cut to a given input size on a character boundary.
#ifndef ORVIXPORT_BENCH_CORPORA_H_
#define ORVIXPORT_BENCH_CORPORA_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace orvix::bench {

struct CorpusKind {
  std::string_view name;  // "ascii", "latin", "arabic", "chinese", "emoji"
  std::string_view label; // "ASCII", "Spanish/French", ...
};

// The five kinds, in table order.
const std::vector<CorpusKind>& CorpusKinds();

// UTF-16 text of the kind whose size is at most `bytes` bytes (bytes / 2
// units), never ending inside a surrogate pair.
std::u16string Utf16Corpus(std::string_view kind, size_t bytes);

// UTF-8 text of the kind of at most `bytes` bytes, never ending inside a
// sequence.
std::string Utf8Corpus(std::string_view kind, size_t bytes);

}  // namespace orvix::bench

#endif  // ORVIXPORT_BENCH_CORPORA_H_
