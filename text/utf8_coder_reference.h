// The UTF-8 coder's plain rule path: one unit or byte at a time, exactly as
// EncodeUtf8 and DecodeUtf8 promise, without the block fast paths, and the
// fast coder's paths one by one. Tests compare the fast coder with the plain
// path; nothing else in the library calls these.
#ifndef ORVIXPORT_TEXT_UTF8_CODER_REFERENCE_H_
#define ORVIXPORT_TEXT_UTF8_CODER_REFERENCE_H_

namespace orvix::text {

int EncodeUtf8Scalar(const char16_t* input, int count, char* output, int capacity);
int DecodeUtf8Scalar(const char* input, int count, char16_t* output, int capacity);

// The instruction-set paths of the fast coder. EncodeUtf8 and DecodeUtf8 take
// the best one the processor runs well; tests and fuzzers hold every path the
// processor runs at all to the plain rule path.
enum class CoderPath {
  kPortable,  // ASCII blocks in SSE2 or NEON where compiled for, the rest one sequence at a time
  kAvx2,      // AVX2 blocks, their lane moves computed with vector steps
  kAvx2Pext,  // AVX2 blocks, their lane moves computed with pdep and pext
};

// Whether this processor runs the path (kAvx2Pext: and its pdep and pext are
// single fast instructions).
bool CoderPathRuns(CoderPath path);

// The path EncodeUtf8 and DecodeUtf8 take here.
CoderPath BestCoderPath();

// The instruction set of the portable path's ASCII blocks in this build:
// "SSE2", "NEON" or "none". A build for a processor that has them must not
// lose them silently (tests hold it to what the build asks for).
const char* PortableBlockSet();

// EncodeUtf8 and DecodeUtf8 on the given path; a path the processor does not
// run gives the portable path.
int EncodeUtf8On(CoderPath path, const char16_t* input, int count, char* output, int capacity);
int DecodeUtf8On(CoderPath path, const char* input, int count, char16_t* output, int capacity);

}  // namespace orvix::text

#endif  // ORVIXPORT_TEXT_UTF8_CODER_REFERENCE_H_
