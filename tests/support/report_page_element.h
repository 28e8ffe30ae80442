// The script elements a report page carries its data in (the payload, the whole
// rows), as the tests read them out of the page's text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace report_page {

// A script element of the page: its type ("application/json", "application/gzip",
// "text/plain"), its text, and the page after its closing tag.
struct ScriptElement {
    std::string type;
    std::string text;
    std::string after;
};

// The first script element whose id is `id`; nullopt without one, or when it is not closed.
inline std::optional<ScriptElement> script_element(const std::string& page, std::string_view id) {
    const std::string open = "<script id=\"" + std::string(id) + "\" type=\"";
    const size_t at = page.find(open);
    if (at == std::string::npos) return std::nullopt;
    const size_t type_from = at + open.size();
    const size_t type_end = page.find("\">", type_from);
    if (type_end == std::string::npos) return std::nullopt;
    const size_t text_from = type_end + 2;
    const size_t close = page.find("</script>", text_from);
    if (close == std::string::npos) return std::nullopt;
    return ScriptElement{page.substr(type_from, type_end - type_from), page.substr(text_from, close - text_from),
                         page.substr(close + std::string_view("</script>").size())};
}

// The text of the element whose id is `id` when its type is `type`, or "".
inline std::string element_text(const std::string& page, std::string_view id, std::string_view type) {
    const std::optional<ScriptElement> element = script_element(page, id);
    return element && element->type == type ? element->text : std::string();
}

}  // namespace report_page
