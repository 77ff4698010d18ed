// Implementation of trovel::format: a small printf interpreter that also understands "%@".
#include "platform/format.h"

#include <cstdio>

namespace trovel {

// Turns a format text and its arguments into a string, one conversion at a time. formatArgs scans
// the text, collects flags, width and precision into a spec, and takes the arguments strictly in
// order. "%@" appends the argument's description directly; the other conversions go through
// printfOne, which picks the C type from the argument itself and hands a rebuilt spec to snprintf.
// A mismatch between conversion and argument therefore shows as text and never makes snprintf read
// a wrong type.
std::string describe(const nlohmann::json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_null()) return "(null)";
    // Without the replace handler, dump throws on a string that is not valid UTF-8.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

namespace detail {
namespace {

std::string printfOne(const std::string& spec, const FormatArg& arg, char conv) {
    char buffer[512];
    int n = -1;
    switch (conv) {
        case 'd':
        case 'i':
        case 'c': {
            long long v = 0;
            // The value is converted from whichever number type it holds, so 3.9 under %d shows 3;
            // an argument with no number falls back to its description.
            if (auto* s = std::get_if<long long>(&arg.number))
                v = *s;
            else if (auto* u = std::get_if<unsigned long long>(&arg.number))
                v = static_cast<long long>(*u);
            else if (auto* d = std::get_if<double>(&arg.number))
                v = static_cast<long long>(*d);
            else
                return arg.text;
            // "ll" matches the widened value. "%05ld" with 42 arrives here as the spec "%05",
            // becomes "%05lld" and gives "00042".
            n = std::snprintf(buffer, sizeof buffer, (spec + "ll" + conv).c_str(), v);
            break;
        }
        case 'u':
        case 'x':
        case 'X':
        case 'o': {
            unsigned long long v = 0;
            // A negative value wraps at 64 bits, whatever its original type: -1 under %x shows
            // sixteen f's.
            if (auto* s = std::get_if<long long>(&arg.number))
                v = static_cast<unsigned long long>(*s);
            else if (auto* u = std::get_if<unsigned long long>(&arg.number))
                v = *u;
            else if (auto* d = std::get_if<double>(&arg.number))
                v = static_cast<unsigned long long>(*d);
            else
                return arg.text;
            n = std::snprintf(buffer, sizeof buffer, (spec + "ll" + conv).c_str(), v);
            break;
        }
        case 'f':
        case 'F':
        case 'e':
        case 'E':
        case 'g':
        case 'G': {
            double v = 0;
            if (auto* s = std::get_if<long long>(&arg.number))
                v = static_cast<double>(*s);
            else if (auto* u = std::get_if<unsigned long long>(&arg.number))
                v = static_cast<double>(*u);
            else if (auto* d = std::get_if<double>(&arg.number))
                v = *d;
            else
                return arg.text;
            n = std::snprintf(buffer, sizeof buffer, (spec + conv).c_str(), v);
            break;
        }
        default:  // 's' and anything unknown: the description, with width and precision
            n = std::snprintf(buffer, sizeof buffer, (spec + 's').c_str(), arg.text.c_str());
            // A text too long for the buffer is returned whole instead of being cut.
            if (n >= static_cast<int>(sizeof buffer)) return arg.text;
            break;
    }
    if (n < 0) return arg.text;
    // snprintf returns the length it wanted, not what it wrote, so the count is held to the 511
    // characters the buffer can carry.
    return std::string(buffer, static_cast<size_t>(std::min<int>(n, sizeof buffer - 1)));
}

}  // namespace

std::string formatArgs(std::string_view format, const std::vector<FormatArg>& args) {
    std::string out;
    out.reserve(format.size() + 32 * args.size());
    size_t next = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        char c = format[i];
        if (c != '%') {
            out += c;
            continue;
        }
        // "%%" uses up no argument.
        if (i + 1 < format.size() && format[i + 1] == '%') {
            out += '%';
            ++i;
            continue;
        }
        // %[flags][width][.precision][length]conversion
        size_t j = i + 1;
        // For "%-8.3f" the spec grows to "%-8.3"; the conversion letter stays apart, so that
        // printfOne can put a length before it.
        std::string spec = "%";
        while (j < format.size() &&
               std::string_view("-+ #0").find(format[j]) != std::string_view::npos)
            spec += format[j++];
        while (j < format.size() && format[j] >= '0' && format[j] <= '9') spec += format[j++];
        if (j < format.size() && format[j] == '.') {
            spec += format[j++];
            while (j < format.size() && format[j] >= '0' && format[j] <= '9') spec += format[j++];
        }
        while (j < format.size() &&
               std::string_view("hlqLzjt").find(format[j]) != std::string_view::npos)
            ++j;  // lengths are implied by the argument's own type
        // The text ended inside a conversion: the rest is copied as it stands, so "50%" stays
        // "50%".
        if (j >= format.size()) {
            out.append(format.substr(i));
            break;
        }
        char conv = format[j];
        // Holding no number, it makes numeric conversions show "(null)" as well.
        static const FormatArg missing{std::monostate{}, "(null)"};
        const FormatArg& arg = next < args.size() ? args[next] : missing;
        ++next;
        // Flags, width and precision have no effect on "%@".
        if (conv == '@') {
            out += arg.text;
        } else {
            out += printfOne(spec, arg, conv);
        }
        // Moves to the conversion letter; the loop's own step then goes past it.
        i = j;
    }
    return out;
}

}  // namespace detail
}  // namespace trovel
