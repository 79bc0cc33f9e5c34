#pragma once
// JSON as the program's files and records use it:
//  - members are matched to fields without regard to ASCII letter case, later
//    members overriding earlier ones, unknown members ignored, null leaving a
//    field as it was;
//  - a value of the wrong type anywhere fails the whole document;
//  - output keeps the record's key order, indents by two spaces and writes
//    "<", ">" and "&" as \u003c, \u003e and \u0026.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "utils/error.h"
#include "utils/spellings.h"

namespace quorvel::json {

using Value = nlohmann::ordered_json;

// Deeper documents are refused: every document we parse comes from outside
// (files, the update server, the page), and the library's copy and output
// recurse once per level.
inline constexpr int kMaxDepth = 512;

Result<Value> parse(std::string_view text);

// Serialises `value`; `indented` gives two spaces per level and no final line break.
std::string dump(const Value& value, bool indented = false);

bool keyMatches(std::string_view member, std::string_view field);

// Decoders of single values. Records add their own `decodeInto` overloads,
// found by argument-dependent lookup.
Status decodeInto(const Value& v, std::string& out);
Status decodeInto(const Value& v, std::int64_t& out);
Status decodeInto(const Value& v, bool& out);
Status decodeInto(const Value& v, double& out);

// Names the value in a bounded form: its type for arrays and objects, its
// start for a long string.
Error typeError(const Value& v, std::string_view expected);

// Checks that `v` can be decoded as a record: an object, or null (which leaves
// the record as it was). Returns false for null.
Result<bool> expectObject(const Value& v);

template <typename T>
Status decodeInto(const Value& v, std::vector<T>& out);

// Names a text that is none of `known`, in a bounded form.
Error unknownName(const Value& v, std::span<const std::string_view> known);

// An enumeration is decoded from the name of one of its values (see
// utils/spellings.h); any other text fails, naming it and the names known.
template <typename E>
  requires std::is_enum_v<E>
Status decodeInto(const Value& v, E& out) {
  if (!v.is_string()) return std::unexpected(typeError(v, "string"));
  if (auto value = valueNamed<E>(v.get_ref<const std::string&>())) {
    out = *value;
    return {};
  }
  std::vector<std::string_view> known;
  for (const auto& [value, name] : spellings(E{})) known.push_back(name);
  return std::unexpected(unknownName(v, known));
}

// What a lenient decode passed over: one line per member ("inputMode: ...").
using PassedOver = std::vector<std::string>;

// Decodes every member of `object` whose key matches `key` into `out`. With
// `passedOver`, an enumeration's text that names none of its values (a newer
// version may have written it) leaves `out` as it was and is noted there.
template <typename T>
Status decodeField(const Value& object, std::string_view key, T& out, PassedOver* passedOver = nullptr) {
  for (const auto& [member, value] : object.items()) {
    if (!keyMatches(member, key) || value.is_null()) continue;
    if (auto st = decodeInto(value, out); !st) {
      if (std::is_enum_v<T> && passedOver != nullptr && value.is_string()) {
        passedOver->push_back(fmt::format("{}: {}", key, st.error()));
        continue;
      }
      return std::unexpected(Error::wrap(st.error(), "{}", key));
    }
  }
  return {};
}

// One member of a record and its field. A record lists its fields once, for
// decoding and encoding alike, in the order they are written:
//   template <typename R>  // the record, const for encoding
//   auto fieldsOf(R& r) { return std::tuple{json::field("name", r.Name), ...}; }
template <typename T>
struct Field {
  std::string_view key;
  T& value;
  bool omitWhenEmpty = false;
};
template <typename T>
Field<T> field(std::string_view key, T& value) {
  return {key, value};
}
// A field whose member is left out of the output while it is empty.
template <typename T>
Field<T> fieldUnlessEmpty(std::string_view key, T& value) {
  return {key, value, true};
}

// Decodes a record: `v` must be an object (null leaves the fields as they
// were); the fields are decoded in order, stopping at the first failure.
template <typename... T>
Status decodeFields(const Value& v, const std::tuple<Field<T>...>& fields, PassedOver* passedOver = nullptr) {
  auto present = expectObject(v);
  if (!present) return propagate(present);
  if (!*present) return {};
  Status st;
  std::apply([&](const auto&... f) { ((st = st ? decodeField(v, f.key, f.value, passedOver) : st), ...); }, fields);
  return st;
}

template <typename T>
inline constexpr bool kIsVector = false;
template <typename T>
inline constexpr bool kIsVector<std::vector<T>> = true;
template <typename T>
inline constexpr bool kIsOptional = false;
template <typename T>
inline constexpr bool kIsOptional<std::optional<T>> = true;

// The JSON form of one value: a record's by its `toJson`, found by
// argument-dependent lookup; an enumeration's by its name.
template <typename T>
Value encode(const T& value) {
  if constexpr (std::is_enum_v<T>) {
    return Value(std::string(nameOf(value)));
  } else if constexpr (requires { toJson(value); }) {
    return toJson(value);
  } else if constexpr (kIsVector<T>) {
    Value items = Value::array();
    for (const auto& item : value) items.push_back(encode(item));
    return items;
  } else if constexpr (kIsOptional<T>) {
    return value ? encode(*value) : Value(nullptr);
  } else {
    return Value(value);
  }
}

template <typename T>
bool leftOut(const Field<T>& f) {
  if constexpr (requires { f.value.empty(); }) {
    return f.omitWhenEmpty && f.value.empty();
  } else {
    return false;
  }
}

// Encodes a record: an object with the fields' members in order.
template <typename... T>
Value encodeFields(const std::tuple<Field<T>...>& fields) {
  Value v = Value::object();
  const auto put = [&v](const auto& f) {
    if (!leftOut(f)) v[std::string(f.key)] = encode(f.value);
  };
  std::apply([&](const auto&... f) { (put(f), ...); }, fields);
  return v;
}

template <typename T>
Status decodeInto(const Value& v, std::vector<T>& out) {
  if (v.is_null()) return {};
  if (!v.is_array()) return std::unexpected(typeError(v, "array"));
  std::vector<T> items(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i].is_null()) continue;
    if (auto st = decodeInto(v[i], items[i]); !st) return st;
  }
  out = std::move(items);
  return {};
}

// Decodes a whole document into a record; any failure leaves `out` untouched.
// `extra` goes on to the record's decodeInto.
template <typename T, typename... Extra>
Status decodeDocument(std::string_view text, T& out, Extra&&... extra) {
  auto doc = parse(text);
  if (!doc) return propagate(doc);
  T decoded{};
  if (!doc->is_null()) {
    if (auto st = decodeInto(*doc, decoded, std::forward<Extra>(extra)...); !st) return st;
  }
  out = std::move(decoded);
  return {};
}

}  // namespace quorvel::json
