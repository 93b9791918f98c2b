// Small helpers shared by the fuzz targets: exactly sized heap buffers (so
// AddressSanitizer reports the first byte written or read past the end), a
// check that aborts with a readable message, and hex dumps for it.
#ifndef ORVIXPORT_FUZZ_FUZZ_SUPPORT_H_
#define ORVIXPORT_FUZZ_FUZZ_SUPPORT_H_

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

// Oracles and models need no coverage feedback; leaving it out of them
// keeps the fuzzers fast.
#define ORVIX_FUZZ_NO_COVERAGE __attribute__((no_sanitize("coverage")))

namespace orvix::fuzz {

// A heap block of exactly `count` elements, each set to `fill`. Nothing
// lies after the last element but AddressSanitizer's red zone, so a store
// at [count] is reported where it happens. A block of 0 elements is still a
// distinct allocation that must not be touched.
template <typename T>
class GuardedBuffer {
 public:
  GuardedBuffer(size_t count, T fill) : count_(count), data_(new T[count == 0 ? 0 : count]) {
    for (size_t i = 0; i < count_; ++i) data_[i] = fill;
  }
  T* data() { return data_.get(); }
  const T* data() const { return data_.get(); }
  size_t size() const { return count_; }
  T& operator[](size_t i) { return data_[i]; }
  const T& operator[](size_t i) const { return data_[i]; }
  bool SameAs(const GuardedBuffer& other) const {
    return count_ == other.count_ && (count_ == 0 || std::memcmp(data_.get(), other.data_.get(), count_ * sizeof(T)) == 0);
  }

 private:
  size_t count_;
  std::unique_ptr<T[]> data_;
};

inline std::string Hex(const void* data, size_t bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  const auto* p = static_cast<const unsigned char*>(data);
  for (size_t i = 0; i < bytes && i < 96; ++i) {
    if (i != 0) out.push_back(' ');
    out.push_back(kDigits[p[i] >> 4]);
    out.push_back(kDigits[p[i] & 15]);
  }
  if (bytes > 96) out += " ...";
  return out;
}

[[noreturn]] inline void Fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "\n*** fuzz check failed: %s\n%s\n", what, detail.c_str());
  std::abort();
}

#define ORVIX_FUZZ_CHECK(condition, detail)                 \
  do {                                                      \
    if (!(condition)) ::orvix::fuzz::Fail(#condition, (detail)); \
  } while (false)

}  // namespace orvix::fuzz

#endif  // ORVIXPORT_FUZZ_FUZZ_SUPPORT_H_
