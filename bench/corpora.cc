/*
 * Builds repeatable benchmark text by stringing together sentences of one kind in a seeded random
 * order until a byte count is reached. The UTF-8 result is cut at a sequence boundary; the UTF-16
 * result first goes through a small decoder here, independent of the coder being measured. The
 * sentence tables and the list of kinds are function statics, made on first use and shared by
 * later calls, while each corpus is a new string owned by the caller.
 */
#include "bench/corpora.h"

#include <cstdint>
#include <random>
#include <stdexcept>

namespace orvix::bench {

namespace {

// Sentences of each kind (UTF-8 source text). The corpus is a seeded random
// walk over them, so runs of each script have natural lengths and the text
// does not repeat with a short period.
const std::vector<std::string_view>& Sentences(std::string_view kind) {
  static const std::vector<std::string_view> ascii = {
      "Turn left onto the main road and continue for two kilometres. ",
      "The route avoids toll roads, ferries and unpaved tracks where it can. ",
      "Arrival at the destination is expected at 14:35, traffic permitting. ",
      "Recalculating: the bridge on Route 9 is closed for repairs until May. ",
      "Keep right at the fork, then take exit 23 towards the airport. ",
      "GPS signal lost in the tunnel; position is estimated from speed. ",
      "Waypoint saved: North Harbour, lat 51.4821, lon -0.0077. ",
  };
  static const std::vector<std::string_view> latin = {
      "Gire a la izquierda en la próxima calle y continúe durante dos kilómetros. ",
      "El niño pequeño esperó en el andén mientras el tren llegaba con retraso. ",
      "¿Dónde está la estación? Está a la derecha, después del puente. ",
      "Où est la bibliothèque ? Elle se trouve près de la forêt, à côté du château. ",
      "Ça coûte très cher, mais l'élève a déjà réservé son billet pour Orléans. ",
      "Prenez la deuxième sortie au rond-point, puis continuez tout droit. ",
      "La señal del GPS se perdió en el túnel; la posición se estima. ",
  };
  static const std::vector<std::string_view> arabic = {
      "انعطف يسارا عند الشارع التالي واستمر لمسافة كيلومترين. ",
      "الطريق يتجنب الطرق ذات الرسوم والعبارات حيثما أمكن. ",
      "من المتوقع الوصول إلى الوجهة في الساعة الثالثة مساء. ",
      "إعادة الحساب: الجسر مغلق للصيانة حتى شهر مايو. ",
      "التزم باليمين عند التفرع ثم خذ المخرج نحو المطار. ",
      "فقدت إشارة نظام تحديد المواقع في النفق، ويقدر الموقع من السرعة. ",
  };
  static const std::vector<std::string_view> chinese = {
      "在下一个路口左转，然后继续行驶两公里。",
      "路线尽可能避开收费公路、渡轮和未铺设的道路。",
      "预计下午三点三十五分到达目的地，视交通情况而定。",
      "正在重新计算：九号公路上的桥梁因维修关闭至五月。",
      "在岔路口保持靠右，然后从二十三号出口驶向机场。",
      "隧道中失去卫星信号；位置根据速度推算。",
      "已保存航点：北港，北纬五十一度，西经零度。",
  };
  // Most of these take four UTF-8 bytes and a surrogate pair, but a few, such as the star, take
  // three bytes and one unit. The lone space mixes in single ASCII bytes.
  static const std::vector<std::string_view> emoji = {
      "😀😃😄😁😆😅🤣😂🙂🙃", "🚗🚕🚙🚌🚎🏎🚓🚑🚒🚐", "🗺🧭🏔⛰🌋🗻🏕🏖🏜🏝",
      "🎉🎊🎈🎁🎂🍰🧁🍾🥂🍻", "👍👎👊✊🤛🤜👏🙌👐🤲", "🌍🌎🌏🌐🪐💫⭐🌟✨⚡", " ",
  };
  if (kind == "ascii") return ascii;
  if (kind == "latin") return latin;
  if (kind == "arabic") return arabic;
  if (kind == "chinese") return chinese;
  if (kind == "emoji") return emoji;
  // A kind added to CorpusKinds needs its own table and branch above, or building its corpus ends
  // here.
  throw std::invalid_argument("unknown corpus kind");
}

// Decodes well-formed UTF-8 (the sentences above) to UTF-16.
void AppendUtf16(std::u16string& out, std::string_view utf8) {
  size_t i = 0;
  while (i < utf8.size()) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    uint32_t cp = 0;
    size_t len = 1;
    // The lead byte alone decides the length. Continuation bytes are not checked, so malformed or
    // truncated input would give wrong text or a read past the end.
    if (b < 0x80) {
      cp = b;
    } else if (b < 0xE0) {
      cp = b & 0x1Fu;
      len = 2;
    } else if (b < 0xF0) {
      cp = b & 0x0Fu;
      len = 3;
    } else {
      cp = b & 0x07u;
      len = 4;
    }
    // Each continuation byte adds six bits: C3 A9 starts with 3 and becomes (3 << 6) | 0x29 =
    // 0xE9, the letter é.
    for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3Fu);
    i += len;
    if (cp >= 0x10000) {
      // Splits the 20 bits above 0x10000 into two halves: U+1F600 leaves 0xF600, whose upper ten
      // bits give D83D and lower ten DE00.
      out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
}

// The random walk's UTF-8 text, at least `bytes` long.
std::string Walk(std::string_view kind, size_t bytes) {
  const auto& sentences = Sentences(kind);
  // The generator restarts from the same seed on every call, so a shorter walk of a kind is a
  // prefix of a longer one.
  std::mt19937 rng(20240607);
  std::uniform_int_distribution<size_t> pick(0, sentences.size() - 1);
  std::string text;
  while (text.size() < bytes) text += sentences[pick(rng)];
  return text;
}

}  // namespace

const std::vector<CorpusKind>& CorpusKinds() {
  // This order sets both the registration order and the order of the table rows; the names must
  // match those Sentences accepts.
  static const std::vector<CorpusKind> kinds = {
      {"ascii", "ASCII"}, {"latin", "Spanish/French"}, {"arabic", "Arabic"},
      {"chinese", "Chinese"}, {"emoji", "emoji"}};
  return kinds;
}

std::u16string Utf16Corpus(std::string_view kind, size_t bytes) {
  const size_t units = bytes / 2;
  std::u16string text;
  // UTF-8 never has fewer bytes than UTF-16 has units.
  AppendUtf16(text, Walk(kind, units + 16));
  text.resize(units);
  // A high surrogate (D800 to DBFF) in last place has no partner after it, so it is dropped and
  // the text becomes one unit shorter.
  if (!text.empty() && (text.back() & 0xFC00) == 0xD800) text.pop_back();
  return text;
}

std::string Utf8Corpus(std::string_view kind, size_t bytes) {
  std::string text = Walk(kind, bytes);
  // If the byte just past the cut is a continuation byte, the cut splits a sequence. Chinese text
  // here is all three-byte characters, so a cut at 64 moves back to 63, leaving 21 whole
  // characters.
  size_t end = bytes;
  // Step back to the start of a sequence.
  while (end > 0 && end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text;
}

}  // namespace orvix::bench
