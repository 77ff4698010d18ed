// printf-style formatting of the program's texts, with "%@" standing for any value's description.
#pragma once

#include <concepts>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace trovel {

// The text a value shows under "%@". Overloads and the description() member cover the
// program's own types; anything else that is a string, number or JSON value works too.
inline std::string describe(const std::string& s) {
    return s;
}
inline std::string describe(std::string_view s) {
    return std::string(s);
}
inline std::string describe(const char* s) {
    return s ? std::string(s) : std::string("(null)");
}
inline std::string describe(bool b) {
    return b ? "1" : "0";
}
std::string describe(const nlohmann::json& value);

template <typename T>
requires(std::is_arithmetic_v<T> && !std::same_as<T, bool>) std::string describe(T value) {
    if constexpr (std::is_floating_point_v<T>) {
        nlohmann::json j = value;
        return j.dump();
    } else {
        return std::to_string(value);
    }
}

template <typename T>
concept HasDescription = requires(const T& t) {
    { t.description() } -> std::convertible_to<std::string>;
};

template <HasDescription T>
std::string describe(const T& value) {
    return value.description();
}

template <typename T>
std::string describe(const std::shared_ptr<T>& p) {
    return p ? describe(*p) : std::string("(null)");
}

template <typename T>
std::string describe(const std::optional<T>& v) {
    return v ? describe(*v) : std::string("(null)");
}

namespace detail {

// One argument of a format call, kept both as a number (when it is one) and as its description.
struct FormatArg {
    std::variant<std::monostate, long long, unsigned long long, double> number;
    std::string text;
};

template <typename T>
FormatArg makeArg(const T& value) {
    FormatArg arg;
    using D = std::decay_t<T>;
    // bool is an unsigned integral type, but prints as the signed 0 and 1, like an enum.
    if constexpr (std::same_as<D, bool> || std::is_enum_v<D> ||
                  (std::is_integral_v<D> && std::is_signed_v<D>)) {
        arg.number = static_cast<long long>(value);
    } else if constexpr (std::is_integral_v<D>) {
        arg.number = static_cast<unsigned long long>(value);
    } else if constexpr (std::is_floating_point_v<D>) {
        arg.number = static_cast<double>(value);
    }
    if constexpr (std::is_enum_v<D>) {
        arg.text = std::to_string(static_cast<long long>(value));
    } else {
        arg.text = describe(value);
    }
    return arg;
}

std::string formatArgs(std::string_view format, const std::vector<FormatArg>& args);

}  // namespace detail

// Fills a printf-style text: %d %i %u %ld %lu %lld %llu %x %02x %f %0.2f %e %g %s %c %% and
// %@ (the argument's description). A conversion without an argument shows "(null)"; a number
// conversion given a non-number shows the argument's description.
template <typename... Args>
std::string format(std::string_view fmt, const Args&... args) {
    std::vector<detail::FormatArg> list;
    list.reserve(sizeof...(Args));
    (list.push_back(detail::makeArg(args)), ...);
    return detail::formatArgs(fmt, list);
}

}  // namespace trovel
