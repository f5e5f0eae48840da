/*
 * Turns the overlay page's "x-args" header into a CSS rectangle and an action name, refusing
 * anything doubtful with the same single error text. parse_finish_args first checks the raw bytes,
 * then parses through StrictSax, a DOM builder that keeps one set of seen keys per open object.
 * Only after a full, strict parse does it pick the rectangle and the action from either the object
 * or the two-element array form, and css_rect reads the four numbers from either of its own two
 * forms.
 */
#include "capture/finish_args.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <vector>

namespace glintra {

namespace {

using nlohmann::json;

// Builds the document like the usual DOM parser, and remembers every object in which a key came
// twice (the last value would silently win otherwise).
class StrictSax : public nlohmann::detail::json_sax_dom_parser<json> {
    using Base = nlohmann::detail::json_sax_dom_parser<json>;

  public:
    // The second argument turns off exceptions, so a syntax error makes sax_parse return false
    // instead of throwing.
    explicit StrictSax(json& root) : Base(root, false) {}
    // Each object gets a fresh key set, so the same key in a sibling or nested object is not a
    // duplicate: {"rect":{"x":1},"x":2} passes.
    bool start_object(std::size_t n) {
        keys_.emplace_back();
        return Base::start_object(n);
    }
    bool end_object() {
        keys_.pop_back();
        return Base::end_object();
    }
    bool key(json::string_t& k) {
        // insert reports false for a key already in this object's set, as with the second "a" in
        // {"a":1,"a":2}. Parsing goes on, and the flag is read afterwards.
        if (!keys_.back().insert(k).second)
            duplicate_ = true;
        return Base::key(k);
    }
    bool duplicate() const { return duplicate_; }

  private:
    std::vector<std::set<std::string>> keys_;
    bool duplicate_ = false;
};

// Integers, unsigned integers and floats all come back as double; booleans, strings and null are
// refused.
std::optional<double> number(const json& value) {
    if (!value.is_number())
        return std::nullopt;
    return value.get<double>();
}

// In the object form, extra keys are ignored. Zero or negative sizes are not checked here.
std::optional<CssRect> css_rect(const json& value) {
    std::optional<double> x, y, w, h;
    if (value.is_array()) {
        if (value.size() != 4)
            return std::nullopt;
        x = number(value[0]), y = number(value[1]), w = number(value[2]), h = number(value[3]);
    } else if (value.is_object()) {
        auto member = [&](const char* key) {
            // contains is tested first so that the const lookup only ever reads a key that exists.
            return value.contains(key) ? number(value[key]) : std::nullopt;
        };
        x = member("x"), y = member("y"), w = member("w"), h = member("h");
    }
    if (!x || !y || !w || !h)
        return std::nullopt;
    return CssRect{*x, *y, *w, *h};
}

} // namespace

Result<FinishArgs> parse_finish_args(std::string_view header) {
    // A newline, a carriage return or any byte of a multi-byte UTF-8 character is refused before
    // any parsing.
    for (unsigned char c : header) {
        if (c != '\t' && (c < 32 || c > 126))
            return fail(std::string(missing_capture_arguments));
    }
    json root;
    StrictSax sax(root);
    // strict = true makes text after the first JSON value an error, and the last argument keeps
    // comments from being accepted.
    const bool parsed = json::sax_parse(header, &sax, json::input_format_t::json, true, false);
    if (!parsed || sax.duplicate())
        return fail(std::string(missing_capture_arguments));

    const json* rect = nullptr;
    const json* action = nullptr;
    if (root.is_object()) {
        if (root.contains("rect"))
            rect = &root["rect"];
        if (root.contains("action"))
            action = &root["action"];
    } else if (root.is_array() && root.size() == 2) {
        rect = &root[0];
        action = &root[1];
    }
    // Only the type of the action is checked, so an empty or unknown action string still passes
    // here.
    if (!rect || !action || !action->is_string())
        return fail(std::string(missing_capture_arguments));
    auto css = css_rect(*rect);
    if (!css)
        return fail(std::string(missing_capture_arguments));
    return FinishArgs{*css, action->get<std::string>()};
}

} // namespace glintra
