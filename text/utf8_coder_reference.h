// The UTF-8 coder's plain rule path: one unit or byte at a time, exactly as
// EncodeUtf8 and DecodeUtf8 promise, without the block fast paths. Tests
// compare the fast coder with it; nothing else in the library calls it.
#ifndef ORVIXPORT_TEXT_UTF8_CODER_REFERENCE_H_
#define ORVIXPORT_TEXT_UTF8_CODER_REFERENCE_H_

namespace orvix::text {

int EncodeUtf8Scalar(const char16_t* input, int count, char* output, int capacity);
int DecodeUtf8Scalar(const char* input, int count, char16_t* output, int capacity);

}  // namespace orvix::text

#endif  // ORVIXPORT_TEXT_UTF8_CODER_REFERENCE_H_
