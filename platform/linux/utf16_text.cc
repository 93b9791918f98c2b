/*
 * Wraps the caller's text without copying it, so the text must outlive the view.
 */
#include "platform/linux/utf16_text.h"

namespace orvix::platform::linuxdev {

std::u16string_view WideView(const char16_t* text) {
  return text == nullptr ? std::u16string_view() : std::u16string_view(text);
}

}  // namespace orvix::platform::linuxdev
