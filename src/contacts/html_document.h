#pragma once

#include <gumbo.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace varnelo {

// A page the parser would need far too long for: thousands of nested open elements (the tree
// builder's work grows with the square of the nesting), or a parse that runs for seconds.
class HtmlTooComplex : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

inline constexpr std::chrono::milliseconds PARSE_TIME_LIMIT{3000};

// An HTML page parsed the way a browser builds its tree, whatever the state of the markup.
// Nodes are gumbo's and live as long as the document.
class HtmlDocument {
  public:
    // Throws HtmlTooComplex for a pathological page, or one whose parse outruns `time_limit`.
    explicit HtmlDocument(std::string_view utf8_text,
                          std::chrono::milliseconds time_limit = PARSE_TIME_LIMIT);
    ~HtmlDocument();
    HtmlDocument(const HtmlDocument&) = delete;
    HtmlDocument& operator=(const HtmlDocument&) = delete;

    const GumboNode* document() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Start tags the parser would see, times the nesting at each: a cheap upper estimate of the
// tree builder's work, checked before parsing.
std::size_t estimated_parse_work(std::string_view html);
inline constexpr std::size_t MAX_PARSE_WORK = 100'000'000;

bool is_element(const GumboNode* node);  // elements and templates

// The lower-case tag name of an element ("" for other nodes).
std::string tag_name(const GumboNode* node);

// The value of an attribute (names are lower case), absent when the element has none.
std::optional<std::string_view> attribute(const GumboNode* node, const char* name);

// The text of an element whose only child is a single text node (a script's source), or absent.
std::optional<std::string_view> single_text_child(const GumboNode* node);

// Is this an element whose text is not page text (script, style, template, rt, rp)?
bool hides_text(const GumboNode* node);

// Sites behind some CDNs show "[email protected]" where an address was and keep the address as
// hex pairs: the first pair is a key, every other byte is XOR-ed with it. Absent for text that is
// not such hex or does not decode to UTF-8.
std::optional<std::string> decode_protected_address(std::string_view hex);

// For an element of class "__cf_email__" with a "data-cfemail" attribute, the decoded address,
// which stands for the element's text; absent for any other element.
std::optional<std::string> protected_text(const GumboNode* node);

// Walks the subtree of `root` in document order (template contents included) and appends its
// text to `text`: every text node, joined without separators, except those inside an element
// that hides text and comments; a protected address element gives its decoded address instead
// of its children. `enter(node)` is called for each element before its text is appended and
// `leave(node)` after, so the element's own text is the part of `text` appended in between.
// Iterative: very deep trees cannot exhaust the stack.
template <typename Enter, typename Leave>
void walk_text(const GumboNode* root, std::string& text, Enter&& enter, Leave&& leave);

// All text of `node` by the rules of walk_text; empty when `node` lies inside an element that
// hides text.
std::string element_text(const GumboNode* node);

// A compound of simple selectors: an optional tag name, then any ".class" and "#id" parts
// ("footer", ".contact-info", "div.footer#main").
class SimpleSelector {
  public:
    // Absent for anything this matcher does not understand (combinators, attributes, ...).
    static std::optional<SimpleSelector> parse(std::string_view text);
    bool matches(const GumboNode* node) const;

  private:
    std::string tag_;  // lower case; empty for any
    std::vector<std::string> classes_;
    std::vector<std::string> ids_;
};

// Elements below `root` (and `root` itself) that `selector` matches, in document order.
std::vector<const GumboNode*> select_all(const GumboNode* root, const SimpleSelector& selector);

// ---- implementation of the template ----

namespace html_detail {
const GumboVector* children(const GumboNode* node);
}

template <typename Enter, typename Leave>
void walk_text(const GumboNode* root, std::string& text, Enter&& enter, Leave&& leave) {
    struct Frame {
        const GumboNode* node;
        unsigned int next_child;
    };
    std::vector<Frame> stack;
    std::size_t hidden = 0;  // open elements that hide text
    const auto open = [&](const GumboNode* node) {
        if (is_element(node) && hidden == 0) {
            if (auto address = protected_text(node)) {
                enter(node);
                text += *address;
                leave(node);
                return;
            }
        }
        if (is_element(node)) {
            enter(node);
            if (hides_text(node)) {
                ++hidden;
            }
            stack.push_back({node, 0});
        } else if (node->type == GUMBO_NODE_DOCUMENT) {
            stack.push_back({node, 0});
        } else if (node->type != GUMBO_NODE_COMMENT && hidden == 0) {
            text += node->v.text.text;
        }
    };
    open(root);
    while (!stack.empty()) {
        Frame& top = stack.back();
        const GumboVector* kids = html_detail::children(top.node);
        if (top.next_child < kids->length) {
            const auto* child = static_cast<const GumboNode*>(kids->data[top.next_child++]);
            open(child);
            continue;
        }
        const GumboNode* done = top.node;
        stack.pop_back();
        if (is_element(done)) {
            if (hides_text(done)) {
                --hidden;
            }
            leave(done);
        }
    }
}

}  // namespace varnelo
