// The API methods, one row each: the name, the least permission a token needs, whether it is a
// public reader (it may name another account by NickName, with or without a token), whether it
// is served on the secure port only, and the handler that answers it. A new method is a new row.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "emulator/oauth_checks.h"
#include "emulator/state.h"

namespace trovel::emulator {

using ArgMap = std::map<std::string, std::string>;

enum class Permission { Read = 1, Add = 2, Modify = 3 };

// One API call inside its handler, after the service's checks passed: its arguments, the
// caller, the account it reads or changes and the state. The readers of arguments return the
// failure answer to give, or nothing.
struct MethodCall {
    const std::string& method;
    const ArgMap& args;
    const Auth& auth;
    StateAccess& s;
    nlohmann::json& account;  // the caller's, or the one a public reader's NickName names
    bool onlyPublic;          // the caller may see public galleries only

    std::optional<std::string> arg(const char* name) const;
    // An optional flag argument (Heavy, Strict, Unique): false when absent or unreadable.
    bool flag(const char* name) const;
    nlohmann::json ok(const char* key, nlohmann::json payload) const;
    nlohmann::json fail(int code, const std::string& message = {}) const;
    // Code 22 for the first of these that is missing or empty.
    std::optional<nlohmann::json> required(std::initializer_list<const char*> names) const;
    // Code 16 when the argument is there but no id; out untouched when it is absent.
    std::optional<nlohmann::json> idArg(const char* name, uint64_t& out) const;
    // Code 16 when the argument is there but no flag; target[key] set when it is.
    std::optional<nlohmann::json> boolArg(const char* name, nlohmann::json& target,
                                          const char* key) const;
    void textArg(const char* name, nlohmann::json& target, const char* key) const;
    // With Unique set, code 16 when an item of the account's list is the same as the new one.
    std::optional<nlohmann::json> clash(const char* list,
                                        const std::function<bool(const nlohmann::json&)>& same,
                                        const char* what) const;
    bool categoryExists(uint64_t id) const;
};

using MethodHandler = nlohmann::json (*)(MethodCall& call);

struct ApiMethod {
    const char* name;
    Permission permission;  // not asked of a public reader
    bool publicReader;
    bool secureOnly;
    MethodHandler handler;
};

const std::vector<ApiMethod>& apiMethods();
// The row of that name, or null (code 17).
const ApiMethod* findApiMethod(const std::string& name);

}  // namespace trovel::emulator
