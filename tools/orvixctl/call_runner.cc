/*
 * Makes one parsed call through the export table and describes it as readable text. RunCall turns
 * the arguments into shown strings, switches on the call's id, picks the wide or narrow pointer
 * where both exist, supplies the output buffers itself, and returns the result with the elapsed
 * time and the call line. ShowText and ShowNumber produce the argument text. The arguments are
 * indexed without a check, so args must be filled in the order of the call's argument list, as
 * ParseCalls does.
 */
#include "tools/orvixctl/call_runner.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <vector>

#include "tools/common/utf_convert.h"

namespace orvix::tools {
namespace {

// Room the library never fills: GetString writes at most capacity bytes,
// PositionStreet at most 1001 units.
constexpr size_t kStreetUnits = 2048;
// Added on top of the capacity, so the zero-filled buffer keeps a terminator after a full reply
// and is not empty for a capacity of 0 or less.
constexpr size_t kTextSlack = 16;

const char* Narrow(const TextArg& text) { return text.null ? nullptr : text.bytes.c_str(); }
const char16_t* Wide(const TextArg& text) { return text.null ? nullptr : text.units.c_str(); }

void AppendEscaped(std::string& out, uint32_t value, bool unit) {
  char buffer[12];
  std::snprintf(buffer, sizeof buffer, unit ? "\\u%04x" : "\\x%02x", value);
  out += buffer;
}

bool AppendSimpleEscape(std::string& out, uint32_t c) {
  switch (c) {
    case '"': out += "\\\""; return true;
    case '\\': out += "\\\\"; return true;
    case '\n': out += "\\n"; return true;
    case '\r': out += "\\r"; return true;
    case '\t': out += "\\t"; return true;
    default: return false;
  }
}

}  // namespace

std::string ShowText(const TextArg& text, bool wide) {
  if (text.null) return "NULL";
  std::string out = wide ? "u\"" : "\"";
  if (wide) {
    const std::u16string& u = text.units;
    for (size_t i = 0; i < u.size(); ++i) {
      const char16_t c = u[i];
      if (AppendSimpleEscape(out, c)) continue;
      if (c < 0x20 || c == 0x7F) {
        AppendEscaped(out, c, true);
      } else if (c >= 0xD800 && c <= 0xDBFF && i + 1 < u.size() && u[i + 1] >= 0xDC00 && u[i + 1] <= 0xDFFF) {
        // Converted as a pair, since neither half has a UTF-8 form of its own; the extra step then
        // skips the low half. The units d83d de00 come out as one character.
        out += Utf16ToUtf8(u.substr(i, 2));
        ++i;
      } else if (c >= 0xD800 && c <= 0xDFFF) {
        AppendEscaped(out, c, true);  // unpaired
      } else {
        out += Utf16ToUtf8(u.substr(i, 1));
      }
    }
  } else {
    // Well-formed UTF-8 shows as it is; any other byte as \xHH.
    const std::string& b = text.bytes;
    size_t i = 0;
    while (i < b.size()) {
      const unsigned char c = static_cast<unsigned char>(b[i]);
      if (AppendSimpleEscape(out, c)) {
        ++i;
        continue;
      }
      if (c < 0x20 || c == 0x7F) {
        AppendEscaped(out, c, false);
        ++i;
        continue;
      }
      if (c < 0x80) {
        out.push_back(static_cast<char>(c));
        ++i;
        continue;
      }
      // The lead byte gives the length to try: c3 a9 has length 2 and shows as é. A stray byte
      // from 80 to bf gives 1 and is escaped; so is a lead byte whose sequence is cut short or
      // does not convert, and scanning goes on at the next byte.
      const size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
      if (length > 1 && i + length <= b.size() && Utf8ToUtf16(std::string_view(b).substr(i, length))) {
        out += b.substr(i, length);
        i += length;
      } else {
        AppendEscaped(out, c, false);
        ++i;
      }
    }
  }
  out.push_back('"');
  return out;
}

std::string ShowNumber(double value) {
  char buffer[64];
  // to_chars gives the shortest text that reads back as the same double, so 0.1 shows as 0.1,
  // whatever the locale. It writes no terminator, so the string has to end at result.ptr.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

CallResult RunCall(const ExportTable& t, const Call& call) {
  const CallInfo& info = *call.info;
  CallResult r;
  r.exportName = std::string(call.narrow ? info.narrowExport : info.wideExport);
  const bool wide = !call.narrow && info.id != CallId::kGetString;  // the text query takes bytes
  const std::vector<ArgValue>& a = call.args;
  // The shown argument list, in the export's order.
  std::vector<std::string> shownArgs;
  for (const ArgValue& value : a) {
    switch (value.kind) {
      case ArgKind::kText: shownArgs.push_back(ShowText(value.text, wide)); break;
      case ArgKind::kNumber: shownArgs.push_back(ShowNumber(value.number)); break;
      case ArgKind::kInteger: shownArgs.push_back(std::to_string(value.integer)); break;
    }
  }
  auto T = [&](size_t i) { return Narrow(a[i].text); };
  auto W = [&](size_t i) { return Wide(a[i].text); };
  auto N = [&](size_t i) { return a[i].number; };
  auto I = [&](size_t i) { return static_cast<int>(a[i].integer); };
  const auto start = std::chrono::steady_clock::now();

  switch (info.id) {
    case CallId::kVersion:
      r.result = t.Version();
      // The version is a plain value, not to be read as a status code.
      r.isStatus = false;
      break;
    case CallId::kInit: r.result = t.Init(); break;
    case CallId::kGetString: {
      // A negative capacity counts as 0 for the allocation alone; the library still gets it as
      // given. With -5 the buffer is 0 + 16 bytes.
      const size_t room = call.capacity > 0 ? static_cast<size_t>(call.capacity) : 0;
      std::vector<char> buffer(room + kTextSlack, '\0');
      r.result = t.GetString(T(0), call.capacity, call.nullOutput ? nullptr : buffer.data());
      shownArgs.push_back(std::to_string(call.capacity));
      shownArgs.push_back(call.nullOutput ? "NULL" : "text");
      if (r.result == 0 && !call.nullOutput) r.text = std::string(buffer.data());
      break;
    }
    case CallId::kIsOpen: r.result = t.IsOpen(); break;
    case CallId::kShow: r.result = t.Show(); break;
    case CallId::kMinimize: r.result = t.Minimize(); break;
    case CallId::kCloseOrvix: r.result = t.CloseOrvix(); break;
    case CallId::kCobertura: r.result = t.Cobertura(); break;
    case CallId::kPositionStreet:
      if (call.narrow) {
        r.result = t.PositionStreetA();
      } else {
        std::vector<char16_t> output(kStreetUnits, u'\0');
        r.result = t.PositionStreet(call.nullOutput ? nullptr : output.data());
        shownArgs.push_back(call.nullOutput ? "NULL" : "output");
        // Read whatever the result was: the buffer starts zeroed, so a call that writes nothing
        // gives an empty text.
        if (!call.nullOutput) {
          r.units = std::u16string(output.data());
          r.text = Utf16ToUtf8(*r.units);
        }
      }
      break;
    case CallId::kMessageBox:
      r.result = wide ? t.MessageBox(W(0), W(1), I(2), I(3)) : t.MessageBoxA(T(0), T(1), I(2), I(3));
      break;
    case CallId::kOpenFile: r.result = wide ? t.OpenFile(W(0)) : t.OpenFileA(T(0)); break;
    case CallId::kNewWaypoint:
      r.result = wide ? t.New_Waypoint(W(0), W(1), N(2), N(3), N(4), W(5))
                      : t.New_WaypointA(T(0), T(1), N(2), N(3), N(4), T(5));
      break;
    case CallId::kDeleteWaypoint: r.result = wide ? t.Delete_Waypoint(W(0)) : t.Delete_WaypointA(T(0)); break;
    case CallId::kCenterCoordinate: r.result = t.CenterCoordinate(N(0), N(1), N(2)); break;
    case CallId::kExecCommand: r.result = t.ExecCommand(I(0)); break;
    case CallId::kGoto: r.result = wide ? t.Goto(N(0), N(1), W(2)) : t.GotoA(N(0), N(1), T(2)); break;
    case CallId::kNewPointNmea:
      if (wide) {
        const char16_t* second = call.second ? Wide(*call.second) : nullptr;
        r.result = t.NewPoint_nmea(W(0), second);
        shownArgs.push_back(call.second ? ShowText(*call.second, true) : "NULL");
      } else {
        r.result = t.NewPoint_nmeaA(T(0));
      }
      break;
    case CallId::kGotoRuta: r.result = wide ? t.GotoRuta(W(0)) : t.GotoRutaA(T(0)); break;
    case CallId::kModGpsIni:
      r.result = wide ? t.Mod_GPSini(W(0), W(1), W(2)) : t.Mod_GPSiniA(T(0), T(1), T(2));
      break;
  }
  // The time covers the whole switch, including the buffer set-up and text conversion for
  // getstring and street, but not the argument loop above it.
  r.elapsedMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  // Cuts off a parameter list if the table's name has one; without a '(' find gives npos and the
  // whole name stays.
  std::string name = r.exportName.substr(0, r.exportName.find('('));
  r.shown = name + "(";
  for (size_t i = 0; i < shownArgs.size(); ++i) r.shown += (i > 0 ? ", " : "") + shownArgs[i];
  r.shown += ")";
  return r;
}

}  // namespace orvix::tools
