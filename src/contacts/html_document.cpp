#include "contacts/html_document.h"

#include <chrono>
#include <csetjmp>
#include <cstdlib>
#include <new>
#include <unordered_map>

#include "common/ascii_text.h"
#include "common/utf8_text.h"

namespace varnelo {
namespace {

bool html_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// Every block gumbo allocates is linked into one list, so the whole tree is freed with a loop:
// gumbo's own destructor recurses once per nesting level.
struct alignas(16) BlockHeader {
    BlockHeader* prev;
    BlockHeader* next;
};

struct BlockList {
    BlockHeader head{&head, &head};
    // While a parse runs: when to give up, and where to jump to then.
    std::chrono::steady_clock::time_point deadline{};
    std::jmp_buf* escape = nullptr;
    unsigned int allocations = 0;

    ~BlockList() {
        BlockHeader* b = head.next;
        while (b != &head) {
            BlockHeader* next = b->next;
            std::free(b);
            b = next;
        }
    }
};

void* allocate_block(void* userdata, std::size_t size) {
    auto* list = static_cast<BlockList*>(userdata);
    if (list->escape != nullptr && (++list->allocations & 1023u) == 0 &&
        std::chrono::steady_clock::now() > list->deadline) {
        std::longjmp(*list->escape, 1);
    }
    auto* block = static_cast<BlockHeader*>(std::malloc(sizeof(BlockHeader) + size));
    if (block == nullptr) {
        // gumbo cannot handle a failed allocation; there is nothing sound to go on with.
        std::abort();
    }
    block->prev = &list->head;
    block->next = list->head.next;
    list->head.next->prev = block;
    list->head.next = block;
    return block + 1;
}

void free_block(void* /*userdata*/, void* ptr) {
    if (ptr == nullptr) {
        return;
    }
    auto* block = static_cast<BlockHeader*>(ptr) - 1;
    block->prev->next = block->next;
    block->next->prev = block->prev;
    std::free(block);
}

bool one_of(std::string_view name, std::initializer_list<std::string_view> names) {
    for (auto n : names) {
        if (n == name) {
            return true;
        }
    }
    return false;
}

bool void_element(std::string_view name) {
    return one_of(name,
                  {"area",    "base",  "br",    "col",    "embed", "hr",  "img",    "input",
                   "link",    "meta",  "param", "source", "track", "wbr", "keygen", "basefont",
                   "bgsound", "frame", "image", "html",   "head",  "body"});
}

bool raw_text(std::string_view name) {
    return one_of(name,
                  {"script", "style", "textarea", "title", "xmp", "iframe", "noembed", "noframes"});
}

// Elements that end the parser's search for an open li, dd or dt to close.
bool stops_list_item_search(std::string_view name) {
    return one_of(
        name, {"applet",   "article", "aside",  "blockquote", "button",   "caption",  "center",
               "dd",       "details", "dir",    "dl",         "dt",       "fieldset", "figcaption",
               "figure",   "footer",  "form",   "frameset",   "h1",       "h2",       "h3",
               "h4",       "h5",      "h6",     "header",     "hgroup",   "li",       "listing",
               "main",     "marquee", "menu",   "nav",        "noscript", "object",   "ol",
               "pre",      "section", "select", "summary",    "table",    "tbody",    "td",
               "template", "tfoot",   "th",     "thead",      "tr",       "ul",       "svg",
               "math"});
}

// Start tags that close an open p first.
bool closes_p(std::string_view name) {
    return one_of(
        name,
        {"address", "article", "aside",    "blockquote", "center", "details", "dialog",  "dir",
         "div",     "dl",      "fieldset", "figcaption", "figure", "footer",  "header",  "hgroup",
         "main",    "menu",    "nav",      "ol",         "p",      "section", "summary", "ul",
         "h1",      "h2",      "h3",       "h4",         "h5",     "h6",      "pre",     "listing",
         "form",    "li",      "dd",       "dt",         "table",  "hr",      "xmp"});
}

bool heading(std::string_view name) {
    return name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6';
}

// Position of "</name" (any letter case) at or after `from`, or npos.
std::size_t find_end_tag(std::string_view html, std::string_view name, std::size_t from) {
    for (std::size_t i = html.find("</", from); i != std::string_view::npos;
         i = html.find("</", i + 2)) {
        if (i + 2 + name.size() > html.size()) {
            return std::string_view::npos;
        }
        bool same = true;
        for (std::size_t k = 0; k < name.size() && same; ++k) {
            same = ascii_lower(html[i + 2 + k]) == name[k];
        }
        if (same) {
            return i;
        }
    }
    return std::string_view::npos;
}

// A rough model of the tree builder's stack of open elements, with the implied closings that
// keep ordinary pages shallow (paragraphs, list items, table cells, options, headings).
class OpenElements {
  public:
    std::size_t depth() const { return names_.size(); }
    bool has(const std::string& name) const { return last(name) != NONE; }
    bool foreign() const { return has("svg") || has("math"); }
    const std::string& top() const { return names_.back(); }

    void push(const std::string& name) {
        positions_[name].push_back(names_.size());
        if (stops_list_item_search(name)) {
            stops_.push_back(names_.size());
        }
        names_.push_back(name);
    }
    // Pops the elements from the last `name` upward (itself included when `inclusive`).
    void pop_to(const std::string& name, bool inclusive = true) {
        const std::size_t at = last(name);
        if (at == NONE) {
            return;
        }
        while (names_.size() > at + (inclusive ? 0 : 1)) {
            pop();
        }
    }
    void pop() {
        const std::size_t at = names_.size() - 1;
        positions_[names_.back()].pop_back();
        if (!stops_.empty() && stops_.back() == at) {
            stops_.pop_back();
        }
        names_.pop_back();
    }
    // A new li (or dd/dt) closes the last open one unless a sectioning element lies above it.
    void close_list_item(std::initializer_list<const char*> names) {
        std::size_t at = NONE;
        for (const char* n : names) {
            const std::size_t p = last(n);
            if (p != NONE && (at == NONE || p > at)) {
                at = p;
            }
        }
        if (at != NONE && !stops_.empty() && stops_.back() == at) {
            while (names_.size() > at) {
                pop();
            }
        }
    }

  private:
    static constexpr std::size_t NONE = static_cast<std::size_t>(-1);
    std::size_t last(const std::string& name) const {
        const auto it = positions_.find(name);
        return it == positions_.end() || it->second.empty() ? NONE : it->second.back();
    }
    std::vector<std::string> names_;
    std::unordered_map<std::string, std::vector<std::size_t>> positions_;
    std::vector<std::size_t> stops_;  // positions of elements that stop the li/dd/dt search
};

}  // namespace

std::size_t estimated_parse_work(std::string_view html) {
    OpenElements open;
    std::size_t work = 0;
    std::size_t i = 0;
    const std::size_t n = html.size();
    std::string name;
    while ((i = html.find('<', i)) != std::string_view::npos && i + 1 < n) {
        if (html.compare(i, 4, "<!--") == 0) {
            const std::size_t close = html.find("-->", i + 4);
            if (close == std::string_view::npos) {
                break;
            }
            i = close + 3;
            continue;
        }
        if (html[i + 1] == '!' || html[i + 1] == '?') {
            i = html.find('>', i + 2);
            if (i == std::string_view::npos) {
                break;
            }
            continue;
        }
        const bool end_tag = html[i + 1] == '/';
        std::size_t j = i + 1 + (end_tag ? 1 : 0);
        const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
        if (j >= n || !letter(html[j])) {
            ++i;
            continue;
        }
        name.clear();
        while (j < n && !html_space(html[j]) && html[j] != '/' && html[j] != '>') {
            name += ascii_lower(html[j++]);
        }
        // Skip the attributes, minding quoted values that may hold ">".
        char quote = 0;
        bool after_equals = false;
        std::size_t k = j;
        for (; k < n; ++k) {
            const char c = html[k];
            if (quote != 0) {
                if (c == quote) {
                    quote = 0;
                }
            } else if (c == '>') {
                break;
            } else if ((c == '"' || c == '\'') && after_equals) {
                quote = c;
            } else if (c == '=') {
                after_equals = true;
                continue;
            }
            if (!html_space(c)) {
                after_equals = false;
            }
        }
        if (k >= n) {
            break;
        }
        const bool self_closing = html[k - 1] == '/';
        i = k + 1;
        // Each tag costs the parser up to one look through the open elements.
        work += open.depth() + 1;
        if (end_tag) {
            open.pop_to(name);
            continue;
        }
        if (name == "plaintext") {
            break;
        }
        if (raw_text(name)) {
            const std::size_t close = find_end_tag(html, name, i);
            if (close == std::string_view::npos) {
                break;
            }
            i = close;
            continue;
        }
        if (closes_p(name)) {
            open.pop_to("p");
        }
        if (name == "li") {
            open.close_list_item({"li"});
        } else if (name == "dd" || name == "dt") {
            open.close_list_item({"dd", "dt"});
        } else if (one_of(name,
                          {"td", "th", "tr", "tbody", "thead", "tfoot", "caption", "colgroup"})) {
            open.pop_to("table", false);
        } else if ((name == "option" || name == "optgroup") && open.depth() > 0 &&
                   (open.top() == "option" || open.top() == "optgroup")) {
            open.pop();
        } else if (heading(name) && open.depth() > 0 && heading(open.top())) {
            open.pop();
        }
        if (!void_element(name) && !(self_closing && open.foreign())) {
            open.push(name);
        }
    }
    return work;
}

struct HtmlDocument::Impl {
    std::string text;  // the parser keeps pointers into its input
    BlockList blocks;  // declared before the options that point at it
    GumboOptions options = kGumboDefaultOptions;
    GumboOutput* output = nullptr;
};

namespace {

// No object with a destructor lives in this frame, so the jump back into it is well defined.
GumboOutput* parse_with_escape(const GumboOptions* options, const char* data, std::size_t size,
                               std::jmp_buf* escape) {
    if (setjmp(*escape) != 0) {
        return nullptr;
    }
    return gumbo_parse_with_options(options, data, size);
}

}  // namespace

// The work estimate catches deep nesting up front; the time limit catches the rest (formatting
// elements reopened over and over, ...).
HtmlDocument::HtmlDocument(std::string_view utf8_text, std::chrono::milliseconds time_limit)
    : impl_(std::make_unique<Impl>()) {
    if (estimated_parse_work(utf8_text) > MAX_PARSE_WORK) {
        throw HtmlTooComplex("HTML too deeply nested to parse");
    }
    impl_->text.assign(utf8_text);
    impl_->options.allocator = &allocate_block;
    impl_->options.deallocator = &free_block;
    impl_->options.userdata = &impl_->blocks;
    impl_->options.max_errors = 0;  // parse errors are of no use here
    std::jmp_buf escape;
    impl_->blocks.deadline = std::chrono::steady_clock::now() + time_limit;
    impl_->blocks.escape = &escape;
    impl_->output =
        parse_with_escape(&impl_->options, impl_->text.data(), impl_->text.size(), &escape);
    impl_->blocks.escape = nullptr;
    if (impl_->output == nullptr) {
        throw HtmlTooComplex("HTML too complex to parse in time");
    }
}

// The block list frees everything the parser allocated.
HtmlDocument::~HtmlDocument() = default;

const GumboNode* HtmlDocument::document() const {
    return impl_->output->document;
}

namespace html_detail {
const GumboVector* children(const GumboNode* node) {
    static const GumboVector none{nullptr, 0, 0};
    switch (node->type) {
        case GUMBO_NODE_DOCUMENT:
            return &node->v.document.children;
        case GUMBO_NODE_ELEMENT:
        case GUMBO_NODE_TEMPLATE:
            return &node->v.element.children;
        default:
            return &none;
    }
}
}  // namespace html_detail

bool is_element(const GumboNode* node) {
    return node != nullptr &&
           (node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE);
}

std::string tag_name(const GumboNode* node) {
    if (!is_element(node)) {
        return {};
    }
    const GumboElement& el = node->v.element;
    if (el.tag != GUMBO_TAG_UNKNOWN) {
        return gumbo_normalized_tagname(el.tag);
    }
    GumboStringPiece piece = el.original_tag;
    gumbo_tag_from_original_text(&piece);
    return ascii_lower(piece.data == nullptr ? std::string_view()
                                             : std::string_view(piece.data, piece.length));
}

std::optional<std::string_view> attribute(const GumboNode* node, const char* name) {
    if (!is_element(node)) {
        return std::nullopt;
    }
    const GumboAttribute* attr = gumbo_get_attribute(&node->v.element.attributes, name);
    if (attr == nullptr) {
        return std::nullopt;
    }
    return std::string_view(attr->value);
}

std::optional<std::string_view> single_text_child(const GumboNode* node) {
    const GumboVector* kids = html_detail::children(node);
    if (kids->length != 1) {
        return std::nullopt;
    }
    const auto* child = static_cast<const GumboNode*>(kids->data[0]);
    if (child->type != GUMBO_NODE_TEXT && child->type != GUMBO_NODE_WHITESPACE &&
        child->type != GUMBO_NODE_CDATA) {
        return std::nullopt;
    }
    return std::string_view(child->v.text.text);
}

bool hides_text(const GumboNode* node) {
    if (!is_element(node)) {
        return false;
    }
    if (node->type == GUMBO_NODE_TEMPLATE) {
        return true;
    }
    switch (node->v.element.tag) {
        case GUMBO_TAG_SCRIPT:
        case GUMBO_TAG_STYLE:
        case GUMBO_TAG_TEMPLATE:
        case GUMBO_TAG_RT:
        case GUMBO_TAG_RP:
            return true;
        default:
            return false;
    }
}

std::optional<std::string> decode_protected_address(std::string_view hex) {
    const auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') {
            return c - '0';
        }
        if (c >= 'a' && c <= 'f') {
            return c - 'a' + 10;
        }
        if (c >= 'A' && c <= 'F') {
            return c - 'A' + 10;
        }
        return -1;
    };
    if (hex.size() < 2 || hex.size() % 2 != 0) {
        return std::nullopt;
    }
    std::string out;
    out.reserve(hex.size() / 2 - 1);
    int key = -1;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int high = nibble(hex[i]);
        const int low = nibble(hex[i + 1]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        const int byte = high * 16 + low;
        if (key < 0) {
            key = byte;
        } else {
            out += static_cast<char>(byte ^ key);
        }
    }
    if (!is_valid_utf8(out)) {
        return std::nullopt;
    }
    return out;
}

std::optional<std::string> protected_text(const GumboNode* node) {
    const auto hex = attribute(node, "data-cfemail");
    if (!hex) {
        return std::nullopt;
    }
    const auto classes = attribute(node, "class");
    if (!classes) {
        return std::nullopt;
    }
    static constexpr std::string_view CLASS = "__cf_email__";
    bool marked = false;
    for (std::size_t i = 0; i < classes->size() && !marked;) {
        while (i < classes->size() && html_space((*classes)[i])) {
            ++i;
        }
        const std::size_t start = i;
        while (i < classes->size() && !html_space((*classes)[i])) {
            ++i;
        }
        marked = classes->substr(start, i - start) == CLASS;
    }
    return marked ? decode_protected_address(*hex) : std::nullopt;
}

std::string element_text(const GumboNode* node) {
    for (const GumboNode* up = node; up != nullptr; up = up->parent) {
        if (hides_text(up)) {
            return {};
        }
    }
    std::string text;
    walk_text(
        node, text, [](const GumboNode*) {}, [](const GumboNode*) {});
    return text;
}

std::optional<SimpleSelector> SimpleSelector::parse(std::string_view text) {
    const auto ident_char = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '_' || static_cast<unsigned char>(c) >= 0x80;
    };
    const auto read_ident = [&](std::size_t& i) {
        const std::size_t start = i;
        while (i < text.size() && ident_char(text[i])) {
            ++i;
        }
        return std::string(text.substr(start, i - start));
    };
    SimpleSelector sel;
    std::size_t i = 0;
    if (i < text.size() && text[i] == '*') {
        ++i;
    } else if (i < text.size() && ident_char(text[i])) {
        sel.tag_ = ascii_lower(read_ident(i));
    }
    while (i < text.size()) {
        const char kind = text[i++];
        std::string ident = read_ident(i);
        if (ident.empty() || (kind != '.' && kind != '#')) {
            return std::nullopt;
        }
        (kind == '.' ? sel.classes_ : sel.ids_).push_back(std::move(ident));
    }
    if (text.empty() ||
        (sel.tag_.empty() && sel.classes_.empty() && sel.ids_.empty() && text != "*")) {
        return std::nullopt;
    }
    return sel;
}

bool SimpleSelector::matches(const GumboNode* node) const {
    if (!is_element(node)) {
        return false;
    }
    if (!tag_.empty() && tag_name(node) != tag_) {
        return false;
    }
    for (const auto& id : ids_) {
        const auto value = attribute(node, "id");
        if (!value || *value != id) {
            return false;
        }
    }
    if (!classes_.empty()) {
        const auto value = attribute(node, "class");
        if (!value) {
            return false;
        }
        for (const auto& cls : classes_) {
            bool found = false;
            std::size_t i = 0;
            while (i < value->size() && !found) {
                while (i < value->size() && html_space((*value)[i])) {
                    ++i;
                }
                const std::size_t start = i;
                while (i < value->size() && !html_space((*value)[i])) {
                    ++i;
                }
                found = i > start && value->substr(start, i - start) == cls;
            }
            if (!found) {
                return false;
            }
        }
    }
    return true;
}

std::vector<const GumboNode*> select_all(const GumboNode* root, const SimpleSelector& selector) {
    std::vector<const GumboNode*> found;
    std::string ignored;
    walk_text(
        root, ignored,
        [&](const GumboNode* node) {
            if (selector.matches(node)) {
                found.push_back(node);
            }
        },
        [](const GumboNode*) {});
    return found;
}

}  // namespace varnelo
