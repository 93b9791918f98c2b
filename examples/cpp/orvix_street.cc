// orvix-street-cpp: opens a file in the navigation application, sends it to
// a coordinate and prints the street it reports at its position, through
// the C++ side of OrvixPort.
//
//   usage: orvix-street-cpp [FILE [LATITUDE LONGITUDE [NAME]]]
//
// Arguments are taken as UTF-8. The file name goes to OrvixPort_OpenFile as
// UTF-16: the narrow overload OrvixPort_OpenFile(const char*) reads its text
// in the system ANSI code page (Windows-1252), which would garble a UTF-8
// name. The destination name goes through OrvixPort_GotoA, whose bytes reach
// the application unchanged, UTF-8 being its code page after OrvixPort_Init.
// The street comes back as UTF-16 and is printed as UTF-8. Exits with 0 when
// every call succeeded, 1 otherwise.
#include <orvixport/orvixport.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <string>
#include <string_view>

namespace {

// What a status means, for the messages of this program.
std::string_view Describe(int status) {
  switch (status) {
    case ORVIXPORT_OK: return "success";
    case ORVIXPORT_NO_HOST_AFTER_START: return "the navigation application could not be started";
    case ORVIXPORT_SHORT_REPLY:
    case ORVIXPORT_SHORT_STREET_REPLY: return "the reply was too short";
    case ORVIXPORT_NO_EXECUTABLE_PATH: return "the executable path is not configured on the device";
    case ORVIXPORT_UNEXPECTED_REPLY: return "unexpected reply";
    case ORVIXPORT_READ_FAILED: return "the reply could not be read";
    case ORVIXPORT_REPLY_QUEUE_CLOSED: return "the application closed its reply queue";
    case ORVIXPORT_NOT_CONNECTED: return "not connected to the navigation application";
    case ORVIXPORT_OUT_OF_MEMORY: return "out of memory";
    case ORVIXPORT_INVALID_ARGUMENT: return "invalid argument";
    case ORVIXPORT_LINE_TOO_LONG: return "request too long";
    case ORVIXPORT_NO_REPLY: return "no reply in time";
    default: return "error reported by the application or the platform";
  }
}

void Check(const char* call, int status) {
  if (status != ORVIXPORT_OK) {
    throw std::runtime_error(std::string(call) + " returned status " + std::to_string(status) + " (" +
                             std::string(Describe(status)) + ")");
  }
}

// UTF-8 to UTF-16; a byte that does not start a well-formed sequence becomes
// U+FFFD.
std::u16string FromUtf8(std::string_view text) {
  std::u16string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 && lead < 0xF5 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
    char32_t c = length == 1 ? lead : length == 2 ? lead & 0x1Fu : length == 3 ? lead & 0x0Fu : lead & 0x07u;
    bool valid = length != 0 && i + length <= text.size();
    for (std::size_t k = 1; valid && k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      valid = (next & 0xC0) == 0x80;
      c = (c << 6) | (next & 0x3Fu);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not characters.
    valid = valid && !(length == 3 && c < 0x800) && !(length == 4 && (c < 0x10000 || c > 0x10FFFF)) &&
            !(c >= 0xD800 && c <= 0xDFFF);
    if (!valid) {
      out += u'\uFFFD';
      ++i;
      continue;
    }
    if (c >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
    i += length;
  }
  return out;
}

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string ToUtf8(std::u16string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (char32_t{text[i + 1]} - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// The street in the reply line "A|<street>\n" that OrvixPort_PositionStreet
// hands back.
std::u16string_view StreetOf(std::u16string_view reply) {
  std::size_t bar = reply.find(u'|');
  if (bar != std::u16string_view::npos) reply.remove_prefix(bar + 1);
  std::size_t end = reply.find(u'\n');
  return reply.substr(0, end);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 || argc > 5) {
    std::cerr << "usage: " << argv[0] << " [FILE [LATITUDE LONGITUDE [NAME]]]\n";
    return 2;
  }
  const std::string file = argc > 1 ? argv[1] : "/maps/madrid.map";
  const double latitude = argc > 3 ? std::strtod(argv[2], nullptr) : 40.4168;
  const double longitude = argc > 3 ? std::strtod(argv[3], nullptr) : -3.7038;
  const std::string name = argc > 4 ? argv[4] : "Destination";

  try {
    std::cout << "OrvixPort interface version " << OrvixPort_Version() << '\n';
    Check("OrvixPort_Init", OrvixPort_Init());

    Check("OrvixPort_OpenFile", OrvixPort_OpenFile(FromUtf8(file).c_str()));
    std::cout << "opened " << file << '\n';

    Check("OrvixPort_GotoA", OrvixPort_GotoA(latitude, longitude, name.c_str()));
    std::printf("going to %.6f, %.6f (%s)\n", latitude, longitude, name.c_str());
    std::fflush(stdout);

    // Room for the longest reply (1000 bytes widen to at most 1000 units)
    // and its terminating zero.
    std::u16string reply(1001, u'\0');
    Check("OrvixPort_PositionStreet", OrvixPort_PositionStreet(reply.data()));
    reply.resize(reply.find(u'\0'));
    std::cout << "street: " << ToUtf8(StreetOf(reply)) << '\n';
  } catch (const std::exception& error) {
    std::cerr << "orvix-street-cpp: " << error.what() << '\n';
    return 1;
  }
  return 0;
}
