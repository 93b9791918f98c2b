// The library's own UTF-8 coder: UTF-16 text to UTF-8 and back.
//
// Both directions are lenient single passes over caller memory: they report
// no errors, replace what they cannot represent (an unpaired high surrogate
// becomes "?", malformed UTF-8 becomes U+FFFD), never allocate and never
// store outside the output capacity.
//
// Arguments: the input, the number of input units (UTF-16 units for
// EncodeUtf8, bytes for DecodeUtf8; no terminator is looked for), the output
// or null, and the output capacity (bytes for EncodeUtf8, UTF-16 units for
// DecodeUtf8). A null output or a capacity of 0 or less is a size query:
// nothing is stored.
//
// Result: the length of the converted text, the terminator not counted. A
// conversion stores whole sequences while they fit and keeps counting past
// the end of the output, so a result larger than the capacity means the
// output was too small. A terminating zero is stored right after the text
// when it fits. A count of 0 or less gives 0 (and an empty text when the
// capacity is at least 1); apart from that only a DecodeUtf8 size query over
// nothing but bytes 0x80 to 0xBF answers 0. Results past INT_MAX are
// reported as INT_MAX.
#ifndef ORVIXPORT_TEXT_UTF8_CODER_H_
#define ORVIXPORT_TEXT_UTF8_CODER_H_

namespace orvix::text {

int EncodeUtf8(const char16_t* input, int count, char* output, int capacity);
int DecodeUtf8(const char* input, int count, char16_t* output, int capacity);

}  // namespace orvix::text

#endif  // ORVIXPORT_TEXT_UTF8_CODER_H_
