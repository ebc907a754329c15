#pragma once
// Decoding a command's JSON arguments, shared by the command table and the
// commands themselves.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json.hpp"

namespace narrafon {

// Argument decoding with the bridge's failure texts. Unknown members are
// ignored; for optional members absent and null mean the same.
// arg_string refers into `args`: a long script is not copied.
const std::string& arg_string(const json& args, const char* cmd, const char* key);
std::optional<std::string> arg_opt_string(const json& args, const char* cmd,
                                          const char* key);
bool arg_bool(const json& args, const char* cmd, const char* key);
std::vector<std::string> arg_strings(const json& args, const char* cmd,
                                     const char* key);
std::optional<std::vector<std::string>> arg_opt_strings(const json& args,
                                                        const char* cmd,
                                                        const char* key);
std::uint64_t arg_u64(const json& args, const char* cmd, const char* key);
const json& arg_object(const json& args, const char* cmd, const char* key);
// For nested records: the same texts, the reason naming the inner field.
std::string invalid_args(const char* cmd, const char* key,
                         const std::string& reason);

}  // namespace narrafon
