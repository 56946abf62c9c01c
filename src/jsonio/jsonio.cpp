#include "jsonio/jsonio.h"

#include <cstdio>

#include "text/text.h"

namespace brisval::jsonio {
Result<Json> decodeFirstValue(std::string_view input) {
  Json result;
  nlohmann::detail::json_sax_dom_parser<Json> sax(result, /*allow_exceptions=*/false);
  bool ok = Json::sax_parse(input.begin(), input.end(), &sax, nlohmann::json::input_format_t::json,
                            /*strict=*/false);
  if (!ok || sax.is_errored()) {
    if (input.find_first_not_of(" \t\r\n") == std::string_view::npos) {
      return makeError("JSON: нет данных", errorkind::json);
    }
    return makeError("JSON: неверный формат", errorkind::json);
  }
  return result;
}

std::string quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  while (!text.empty()) {
    size_t n = 0;
    auto decoded = text::nextCodePoint(text, n);
    if (!decoded) {
      out += "\\ufffd";
      text.remove_prefix(1);
      continue;
    }
    const char32_t cp = *decoded;
    switch (cp) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '<':
        out += "\\u003c";
        break;
      case '>':
        out += "\\u003e";
        break;
      case '&':
        out += "\\u0026";
        break;
      case 0x2028:
        out += "\\u2028";
        break;
      case 0x2029:
        out += "\\u2029";
        break;
      default:
        if (cp < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp));
          out += buf;
        } else {
          out.append(text.data(), n);
        }
    }
    text.remove_prefix(n);
  }
  out += '"';
  return out;
}

const Json* findKey(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const Json* folded = nullptr;
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (it.key() == key) return &it.value();
    if (text::equalIgnoringASCIICase(it.key(), key)) folded = &it.value();
  }
  return folded;
}

void readString(const Json& object, std::string_view key, std::string& out, bool& typeError) {
  const Json* v = findKey(object, key);
  if (v == nullptr || v->is_null()) return;
  if (!v->is_string()) {
    typeError = true;
    return;
  }
  out = v->get<std::string>();
}

void readInt(const Json& object, std::string_view key, std::int64_t& out, bool& typeError) {
  const Json* v = findKey(object, key);
  if (v == nullptr || v->is_null()) return;
  if (v->is_number_integer() && !(v->is_number_unsigned() && v->get<std::uint64_t>() > INT64_MAX)) {
    out = v->get<std::int64_t>();
    return;
  }
  typeError = true;
}

}  // namespace brisval::jsonio
