// HTML of the emulator's pages, kept plain so that any browser shows them.
#include "emulator/pages.h"

namespace trovel::emulator::pages {

using nlohmann::json;

namespace {

// Builds whole HTML documents as strings from the view objects and a few plain values. Most
// functions assemble a body and pass it to page, which adds the head, style and footer. page
// escapes the title but inserts the body as it is, so each function has to escape the values it
// puts into its markup. JSON members go through text first and escape second, so missing members
// turn into empty strings instead of errors. httpError stands apart and writes its own short
// document without page.
std::string page(const std::string& title, const std::string& body) {
    return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + escape(title) +
           "</title><style>body{font-family:sans-serif;margin:2em;max-width:60em}"
           "button{font-size:1.1em;margin-right:1em;padding:.4em 1.2em}"
           "li{margin:.3em 0}img{max-width:100%;max-height:70vh}</style></head><body>\n" +
           body + "\n<p><small>trovel-emulator</small></p></body></html>\n";
}

// A missing member and a null one both give an empty string. Strings are returned as they are,
// because dump would put quotes around them; other values are dumped, so 12 becomes "12" and true
// becomes "true".
std::string text(const json& v, const char* key) {
    if (!v.contains(key)) return {};
    const json& value = v[key];
    if (value.is_string()) return value.get<std::string>();
    if (value.is_null()) return {};
    return value.dump();
}

}  // namespace

// Works in one pass over the input, so the ampersands it writes are not escaped again: a<b & c
// becomes a&lt;b &amp; c. Both kinds of quote are replaced, so the result also fits inside a
// quoted attribute value.
std::string escape(const std::string& in) {
    std::string out;
    out.reserve(in.size());
    for (char c : in) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string authorize(const std::string& application, const std::string& token,
                      const std::string& access, const std::string& permissions,
                      const std::vector<std::string>& users) {
    std::string options;
    for (const auto& u : users)
        options += "<option value=\"" + escape(u) + "\">" + escape(u) + "</option>";
    // The token and the rights go along as hidden fields, so the POST carries everything the
    // decision needs. A browser sends only the button that was pressed, so decision arrives as
    // either approve or deny.
    std::string body =
        "<h1>Authorize " + escape(application) +
        "</h1>\n"
        "<p><b>" +
        escape(application) +
        "</b> asks for access to your SmugMug account.</p>\n"
        "<ul><li>Access: <b id=\"access\">" +
        escape(access) +
        "</b></li>"
        "<li>Permissions: <b id=\"permissions\">" +
        escape(permissions) +
        "</b></li></ul>\n"
        "<form method=\"post\" action=\"/services/oauth/authorize.mg\">\n"
        "<input type=\"hidden\" name=\"oauth_token\" value=\"" +
        escape(token) +
        "\">\n"
        "<input type=\"hidden\" name=\"Access\" value=\"" +
        escape(access) +
        "\">\n"
        "<input type=\"hidden\" name=\"Permissions\" value=\"" +
        escape(permissions) +
        "\">\n"
        "<p><label>Signed in as <select name=\"user\">" +
        options +
        "</select></label></p>\n"
        "<p><button type=\"submit\" name=\"decision\" value=\"approve\">Approve</button>"
        "<button type=\"submit\" name=\"decision\" value=\"deny\">Deny</button></p>\n"
        "</form>";
    // The title is passed unescaped because page escapes it; doing it here too would show "A&B" as
    // "A&amp;B" in the title bar.
    return page("Authorize " + application, body);
}

std::string authorizeDone(bool approved, const std::string& application) {
    if (approved)
        return page("Access granted",
                    "<h1>Access granted</h1><p>" + escape(application) +
                        " may now use your account. Return to the application to finish.</p>");
    return page("Access denied", "<h1>Access denied</h1><p>" + escape(application) +
                                     " was not given access to your account.</p>");
}

// Both arguments are plain text: markup in body would be shown as characters, not obeyed.
std::string message(const std::string& title, const std::string& body) {
    return page(title, "<h1>" + escape(title) + "</h1><p>" + escape(body) + "</p>");
}

const char* statusText(int status) {
    switch (status) {
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 413:
            return "Payload Too Large";
        case 500:
            return "Internal Server Error";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        // A status not listed still gets a usable line: httpError(418) is headed "418 Error".
        default:
            return "Error";
    }
}

std::string httpError(int status) {
    // Made of a number and one of the fixed texts above, so there is nothing in it to escape.
    std::string title = std::to_string(status) + " " + statusText(status);
    return "<html><head><title>" + title + "</title></head><body><h1>" + title +
           "</h1><p>The server could not answer this request.</p></body></html>\n";
}

std::string user(const json& v) {
    std::string items;
    // ImageCount needs no escape, since views::user fills it with a list's size and its text is
    // digits only.
    for (const auto& g : v["galleries"])
        items += "<li><a href=\"" + escape(text(g, "URL")) + "\">" + escape(text(g, "Title")) +
                 "</a> (" + text(g, "ImageCount") + " images)</li>";
    return page(text(v, "Name"), "<h1>" + escape(text(v, "Name")) + "</h1><ul>" + items + "</ul>");
}

std::string gallery(const json& v) {
    std::string items;
    for (const auto& img : v["images"]) {
        // An empty caption counts like a missing one, and the file name then labels the link.
        std::string label =
            text(img, "Caption").empty() ? text(img, "FileName") : text(img, "Caption");
        items += "<li><a href=\"" + escape(text(img, "URL")) + "\">" + escape(label) + "</a></li>";
    }
    if (items.empty()) items = "<li>No images yet.</li>";
    return page(text(v, "Title"), "<h1>" + escape(text(v, "Title")) + "</h1><p>" +
                                      escape(text(v, "Description")) + "</p><p>Gallery of " +
                                      escape(text(v, "Owner")) + "</p><ol>" + items + "</ol>");
}

std::string image(const json& v, const std::string& photoAddress) {
    // Falls back to the file name, so the heading and the picture's alt text are not blank for an
    // untitled photo.
    std::string title = text(v, "Title").empty() ? text(v, "FileName") : text(v, "Title");
    std::string media =
        v.value("Movie", false)
            ? "<p><a href=\"" + escape(photoAddress) + "\">Download the movie</a></p>"
            : "<p><img src=\"" + escape(photoAddress) + "\" alt=\"" + escape(title) + "\"></p>";
    std::string rows;
    // The rows follow this order whatever the order in the JSON. A member that is absent gets no
    // row, while a null one gets a row with an empty cell.
    for (const char* key : {"FileName", "Caption", "Keywords", "Latitude", "Longitude", "Altitude",
                            "Size", "MD5Sum", "Revision"})
        if (v.contains(key))
            rows +=
                "<tr><th>" + std::string(key) + "</th><td>" + escape(text(v, key)) + "</td></tr>";
    // views::image always adds Gallery to what it finds; v is const, so a view made elsewhere must
    // bring that member too.
    const json& g = v["Gallery"];
    return page(title, "<h1>" + escape(title) + "</h1>" + media + "<table>" + rows +
                           "</table><p>In <a href=\"" + escape(text(g, "URL")) + "\">" +
                           escape(text(g, "Title")) + "</a></p>");
}

std::string shareGroup(const json& v) {
    std::string items;
    for (const auto& g : v["galleries"])
        items += "<li><a href=\"" + escape(text(g, "URL")) + "\">" + escape(text(g, "Title")) +
                 "</a></li>";
    return page(text(v, "Name"), "<h1>" + escape(text(v, "Name")) + "</h1><p>" +
                                     escape(text(v, "Description")) + "</p><ul>" + items + "</ul>");
}

}  // namespace trovel::emulator::pages
