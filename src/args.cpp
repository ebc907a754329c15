// Argument decoding with the bridge's failure texts. Kept apart from the
// command table so that it can be built (and fuzzed) on its own.
#include <string>

#include "args.hpp"
#include "base/app.hpp"

namespace narrafon {

namespace {

// The decoder's wording for what it found instead of the expected type.
std::string describe(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean:
      return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
    case json::value_t::number_float: return "floating point `" + v.dump() + "`";
    case json::value_t::string: return "string " + v.dump();
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "value";
  }
}

// Never returns, so callers can use the value straight after their type check. Text in place of a
// number reads: invalid args `maxBytes` for command `fuzz`: invalid type: string "x", expected
// u64.
[[noreturn]] void wrong_type(const char* cmd, const char* key, const json& v,
                             const char* expected) {
  throw CommandError(invalid_args(
      cmd, key, "invalid type: " + describe(v) + ", expected " + expected));
}

// Must not return either: the decoders dereference member's pointer right after calling it.
[[noreturn]] void missing(const char* cmd, const char* key) {
  throw CommandError(invalid_args(cmd, key,
                                  std::string("command ") + cmd +
                                      " missing required key " + key));
}

// nullptr when the member is absent (or args is no object at all).
const json* member(const json& args, const char* key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  // A member set to null is found, not absent, so a required one fails as a wrong type rather than
  // a missing key. The pointer leads into args and is good only as long as that value.
  return it == args.end() ? nullptr : &*it;
}

}  // namespace

std::string invalid_args(const char* cmd, const char* key,
                         const std::string& reason) {
  return std::string("invalid args `") + key + "` for command `" + cmd +
         "`: " + reason;
}

// The result dangles once args is destroyed or the member replaced, so do not keep it from a
// temporary.
const std::string& arg_string(const json& args, const char* cmd, const char* key) {
  const json* v = member(args, key);
  if (!v) missing(cmd, key);
  if (!v->is_string()) wrong_type(cmd, key, *v, "a string");
  return v->get_ref<const std::string&>();
}

std::optional<std::string> arg_opt_string(const json& args, const char* cmd,
                                          const char* key) {
  const json* v = member(args, key);
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_string()) wrong_type(cmd, key, *v, "a string");
  return v->get<std::string>();
}

bool arg_bool(const json& args, const char* cmd, const char* key) {
  const json* v = member(args, key);
  if (!v) missing(cmd, key);
  if (!v->is_boolean()) wrong_type(cmd, key, *v, "a boolean");
  return v->get<bool>();
}

std::vector<std::string> arg_strings(const json& args, const char* cmd,
                                     const char* key) {
  const json* v = member(args, key);
  if (!v) missing(cmd, key);
  if (!v->is_array()) wrong_type(cmd, key, *v, "a sequence");
  std::vector<std::string> out;
  out.reserve(v->size());
  for (const auto& item : *v) {
    // One bad item refuses the whole list. The error describes the item but names only the key:
    // ["a", 3] reports integer `3`, expected a string.
    if (!item.is_string()) wrong_type(cmd, key, item, "a string");
    out.push_back(item.get<std::string>());
  }
  return out;
}

std::optional<std::vector<std::string>> arg_opt_strings(const json& args,
                                                        const char* cmd,
                                                        const char* key) {
  const json* v = member(args, key);
  if (!v || v->is_null()) return std::nullopt;
  // The member is present here, so the missing-key error cannot arise; an empty array gives an
  // empty list, distinct from nullopt.
  return arg_strings(args, cmd, key);
}

std::uint64_t arg_u64(const json& args, const char* cmd, const char* key) {
  const json* v = member(args, key);
  if (!v) missing(cmd, key);
  // Has to come first: is_number_integer also holds for unsigned values, so a plain 5 would
  // otherwise be refused below.
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  // "-0" is read as a signed zero: still the number zero.
  if (v->is_number_integer() && v->get<std::int64_t>() == 0) return 0;
  if (v->is_number_integer()) {
    // The parser only stores negatives as signed.
    throw CommandError(invalid_args(
        cmd, key, "invalid value: integer `" + v->dump() + "`, expected u64"));
  }
  // Floats end here, even 1.0, and so does 18446744073709551616, which exceeds 64 bits and is
  // parsed as a float. No return follows because wrong_type always throws.
  wrong_type(cmd, key, *v, "u64");
}

const json& arg_object(const json& args, const char* cmd, const char* key) {
  const json* v = member(args, key);
  if (!v) missing(cmd, key);
  // Checks only the outer shape; the members inside are left for the caller to decode.
  if (!v->is_object()) wrong_type(cmd, key, *v, "a map");
  return *v;
}

}  // namespace narrafon
