#pragma once
// JSON as the program's files and records use it:
//  - members are matched to fields without regard to ASCII letter case, later
//    members overriding earlier ones, unknown members ignored, null leaving a
//    field as it was;
//  - a value of the wrong type anywhere fails the whole document;
//  - output keeps the record's key order, indents by two spaces and writes
//    "<", ">" and "&" as \u003c, \u003e and \u0026.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "utils/error.h"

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

// Decodes every member of `object` whose key matches `key` into `out`.
template <typename T>
Status decodeField(const Value& object, std::string_view key, T& out) {
  for (const auto& [member, value] : object.items()) {
    if (!keyMatches(member, key) || value.is_null()) continue;
    if (auto st = decodeInto(value, out); !st) {
      return std::unexpected(Error::wrap(st.error(), "{}", key));
    }
  }
  return {};
}

// One member of a record and the field it decodes into.
template <typename T>
struct Field {
  std::string_view key;
  T& out;
};
template <typename T>
Field<T> field(std::string_view key, T& out) {
  return {key, out};
}

// Decodes a record: `v` must be an object (null leaves the fields as they
// were); the fields are decoded in order, stopping at the first failure.
template <typename... T>
Status decodeRecord(const Value& v, Field<T>... fields) {
  auto present = expectObject(v);
  if (!present) return propagate(present);
  if (!*present) return {};
  Status st;
  ((st = st ? decodeField(v, fields.key, fields.out) : st), ...);
  return st;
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
template <typename T>
Status decodeDocument(std::string_view text, T& out) {
  auto doc = parse(text);
  if (!doc) return propagate(doc);
  T decoded{};
  if (!doc->is_null()) {
    if (auto st = decodeInto(*doc, decoded); !st) return st;
  }
  out = std::move(decoded);
  return {};
}

}  // namespace quorvel::json
