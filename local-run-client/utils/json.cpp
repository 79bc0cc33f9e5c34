/*
 * Turns text into JSON values and back, and holds the single-value checks that the header's record
 * decoders rest on. parse turns the library's exceptions into error results, so callers see one
 * kind of failure. The decodeInto overloads check the type before they write, so a failed one
 * leaves its target as it was. Error texts pass the offending value through shown, which keeps a
 * large document out of the message.
 */
#include "utils/json.h"

#include <limits>

#include "utils/utf8.h"

namespace quorvel::json {

namespace {

// Thrown from the parse callback to abandon the library's parser. It is not one of the library's
// exceptions, so parse can give it a message of its own.
struct TooDeep {};

constexpr std::size_t kShownTextBytes = 40;

// At most `limit` bytes of `text`, not cutting a character in two.
std::string_view startOf(std::string_view text, std::size_t limit) {
  // `end` trails `pos` by one character and moves up only once that character is known to fit.
  std::size_t end = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    utf8::next(text, pos);
    if (pos > limit) break;
    end = pos;
  }
  return text.substr(0, end);
}

std::string shown(const Value& v) {
  if (v.is_object()) return "（对象）";
  if (v.is_array()) return "（数组）";
  if (v.is_string()) {
    const auto& text = v.get_ref<const std::string&>();
    if (text.size() > kShownTextBytes) return fmt::format("\"{}…\"", startOf(text, kShownTextBytes));
  }
  return dump(v);
}

}  // namespace

Result<Value> parse(std::string_view text) {
  try {
    return Value::parse(text, [](int depth, Value::parse_event_t event, Value&) {
      // The outermost container starts at depth 0, so the 512th level has depth 511 and passes,
      // while the 513th is refused before anything inside it is read.
      if (depth >= kMaxDepth &&
          (event == Value::parse_event_t::object_start || event == Value::parse_event_t::array_start)) {
        throw TooDeep{};
      }
      return true;
    });
  } catch (const TooDeep&) {
    return failf("JSON 嵌套超过 {} 层", kMaxDepth);
  } catch (const Value::exception& e) {
    return failf("JSON 格式错误: {}", e.what());
  }
}

std::string dump(const Value& value, bool indented) {
  // With the replace handler, invalid UTF-8 becomes a replacement character; the default handler
  // would throw.
  const std::string raw = value.dump(indented ? 2 : -1, ' ', false, Value::error_handler_t::replace);
  // These three can only occur inside strings, so a plain substitution is safe.
  std::string out;
  // A lower bound: each escaped character grows from one byte to six.
  out.reserve(raw.size());
  for (char c : raw) {
    switch (c) {
      case '<': out += "\\u003c"; break;
      case '>': out += "\\u003e"; break;
      case '&': out += "\\u0026"; break;
      default: out += c;
    }
  }
  return out;
}

bool keyMatches(std::string_view member, std::string_view field) {
  if (member.size() != field.size()) return false;
  for (std::size_t i = 0; i < member.size(); ++i) {
    // Only A to Z are folded, so the bytes of non-ASCII names must match exactly.
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(member[i]) != lower(field[i])) return false;
  }
  return true;
}

Error typeError(const Value& v, std::string_view expected) {
  return Error(fmt::format("JSON 值 {} 不能作为 {}", shown(v), expected));
}

Error unknownName(const Value& v, std::span<const std::string_view> known) {
  std::string names;
  // `names` is empty only before the first name, so the separator goes between names and not in
  // front.
  for (std::string_view name : known) names += fmt::format("{}\"{}\"", names.empty() ? "" : "、", name);
  return Error(fmt::format("JSON 值 {} 不是可用的取值（可用：{}）", shown(v), names));
}

Status decodeInto(const Value& v, std::string& out) {
  if (!v.is_string()) return std::unexpected(typeError(v, "string"));
  out = v.get<std::string>();
  return {};
}

Status decodeInto(const Value& v, std::int64_t& out) {
  // The library counts unsigned numbers as integers too, so they are sent on to the range check
  // below. 9223372036854775807 passes there and one more is refused. A number written as 3.0 is a
  // float and fails both tests.
  if (v.is_number_integer() && !v.is_number_unsigned()) {
    out = v.get<std::int64_t>();
    return {};
  }
  if (v.is_number_unsigned() && v.get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<std::int64_t>::max())) {
    out = static_cast<std::int64_t>(v.get<std::uint64_t>());
    return {};
  }
  return std::unexpected(typeError(v, "integer"));
}

Status decodeInto(const Value& v, bool& out) {
  if (!v.is_boolean()) return std::unexpected(typeError(v, "boolean"));
  out = v.get<bool>();
  return {};
}

Status decodeInto(const Value& v, double& out) {
  // Integers count as numbers here, so 3 is accepted and becomes 3.0.
  if (!v.is_number()) return std::unexpected(typeError(v, "number"));
  out = v.get<double>();
  return {};
}

// A result of false is still a success, so callers must check for an error before they look at the
// bool.
Result<bool> expectObject(const Value& v) {
  if (v.is_null()) return false;
  if (!v.is_object()) return std::unexpected(typeError(v, "object"));
  return true;
}

}  // namespace quorvel::json
