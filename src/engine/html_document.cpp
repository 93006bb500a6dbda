/*
 * Parses UTF-8 HTML with gumbo and offers the queries that the rest of the program runs on the
 * tree. Construction first estimates the cost of the parse from the raw text and throws when it is
 * over the limit, and only then hands a private copy of the text to gumbo, whose allocations are
 * all tracked in one list. The nodes, and the string views taken from them, belong to the
 * HtmlDocument and must not outlive it. The free functions work on those nodes: selectors are
 * parsed once and then matched node by node, and both text extraction and selection go through
 * walk_text.
 */
#include "engine/html_document.h"

#include <cstdlib>
#include <new>
#include <unordered_map>

namespace varnelo {
namespace {

// Touches ASCII letters only, whatever the locale, so the bytes of a multi-byte UTF-8 character
// pass through unchanged.
char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool html_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// Every block gumbo allocates is linked into one list, so the whole tree is freed with a loop:
// gumbo's own destructor recurses once per nesting level.
struct alignas(16) BlockHeader {
    BlockHeader* prev;
    BlockHeader* next;
};

// A circular list whose head is a sentinel: when empty it points at itself, so linking and
// unlinking need no null checks. Blocks hold pointers to the head, so a BlockList must stay at one
// address; Impl lives on the heap for as long as the document does.
struct BlockList {
    BlockHeader head{&head, &head};

    ~BlockList() {
        BlockHeader* b = head.next;
        while (b != &head) {
            // The link has to be read before the block that holds it is freed.
            BlockHeader* next = b->next;
            std::free(b);
            b = next;
        }
    }
};

// Puts a header in front of the memory and returns the address just past it. The header's 16-byte
// alignment makes its size a multiple of 16, so what gumbo receives is aligned as well as what
// malloc returned.
void* allocate_block(void* userdata, std::size_t size) {
    auto* list = static_cast<BlockList*>(userdata);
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
    // Steps back over the header, so the pointer must be one that allocate_block returned.
    // Unlinking takes constant time and keeps the destructor from freeing the block a second time.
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

// Start tags that never stay open around what follows them: void elements and those the
// parser closes by itself at the next sibling.
bool never_nests(std::string_view name) {
    // A name listed here adds nothing to the depth that estimated_parse_work counts, so a tag that
    // can nest deeply must stay out: the estimate would drop and let a deep page through.
    return one_of(
        name, {"area",     "base",  "br",    "col",     "embed",    "hr",   "img",    "input",
               "link",     "meta",  "param", "source",  "track",    "wbr",  "keygen", "basefont",
               "bgsound",  "frame", "image", "p",       "li",       "dt",   "dd",     "option",
               "optgroup", "rb",    "rp",    "rt",      "rtc",      "tr",   "td",     "th",
               "tbody",    "thead", "tfoot", "caption", "colgroup", "html", "head",   "body"});
}

bool raw_text(std::string_view name) {
    return one_of(name,
                  {"script", "style", "textarea", "title", "xmp", "iframe", "noembed", "noframes"});
}

// Position of "</name" (any letter case) at or after `from`, or npos.
std::size_t find_end_tag(std::string_view html, std::string_view name, std::size_t from) {
    // The name must be given in lower case, since just the page's letters are folded. Only the
    // prefix is compared, so what follows the name is left to the caller.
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

}  // namespace

// Scans the tags without building a tree and adds, for each counted start tag, the number of
// elements open at that point plus one. Deep nesting therefore grows the result roughly with the
// square of the depth, while a long flat page grows it linearly. For "<div><div><p>" the steps are
// 2, 3 and 3, giving 8, as p is never put on the stack.
std::size_t estimated_parse_work(std::string_view html) {
    std::vector<std::string> open;
    // Tells whether a name is open without searching the stack, which would be slow for a page
    // full of stray end tags.
    std::unordered_map<std::string, std::size_t> open_count;
    std::size_t foreign = 0;  // open svg/math elements, where "/>" really closes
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
        // A "<" or "</" with no letter after it is text, as in "a < b", so the scan moves on by
        // one character.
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
        // A quote opens a value only straight after "=" or with white space between. In
        // title="a>b" the inner ">" is skipped, while the stray quote in title=x" opens nothing
        // and the next ">" still ends the tag.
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
        if (end_tag) {
            // An end tag closes everything opened since its match, so "</div>" after "<div><b><i>"
            // pops all three. One whose name is not open is ignored; without this test it would
            // empty the stack and make the estimate too low.
            auto it = open_count.find(name);
            if (it != open_count.end() && it->second > 0) {
                while (!open.empty()) {
                    std::string top = std::move(open.back());
                    open.pop_back();
                    --open_count[top];
                    if (top == "svg" || top == "math") {
                        --foreign;
                    }
                    if (top == name) {
                        break;
                    }
                }
            }
            continue;
        }
        // Nothing closes this element: the rest of the page is text and holds no more tags.
        if (name == "plaintext") {
            break;
        }
        if (raw_text(name)) {
            const std::size_t close = find_end_tag(html, name, i);
            if (close == std::string_view::npos) {
                break;
            }
            // Resumes at the end tag itself, so any "<" inside a script or title is not counted.
            // That end tag then changes nothing, as these names are never on the stack.
            i = close;
            continue;
        }
        // Outside svg and math the "/" of "<div/>" has no effect in HTML, so the element still
        // counts as open.
        if (!never_nests(name) && !(self_closing && foreign > 0)) {
            if (name == "svg" || name == "math") {
                ++foreign;
            }
            ++open_count[name];
            open.push_back(name);
        }
        work += open.size() + 1;
    }
    return work;
}

struct HtmlDocument::Impl {
    std::string text;  // the parser keeps pointers into its input
    BlockList blocks;  // declared before the options that point at it
    GumboOptions options = kGumboDefaultOptions;
    GumboOutput* output = nullptr;
};

HtmlDocument::HtmlDocument(std::string_view utf8_text) : impl_(std::make_unique<Impl>()) {
    // Must come before the parse, which is the costly step being guarded against. A page exactly
    // at the limit is still accepted.
    if (estimated_parse_work(utf8_text) > MAX_PARSE_WORK) {
        throw HtmlTooComplex("HTML too deeply nested to parse");
    }
    // The copy has to be complete before parsing and must not change afterwards, because nodes
    // such as those read by tag_name point into it.
    impl_->text.assign(utf8_text);
    impl_->options.allocator = &allocate_block;
    impl_->options.deallocator = &free_block;
    impl_->options.userdata = &impl_->blocks;
    impl_->options.max_errors = 0;  // parse errors are of no use here
    impl_->output =
        gumbo_parse_with_options(&impl_->options, impl_->text.data(), impl_->text.size());
}

// The block list frees everything the parser allocated.
HtmlDocument::~HtmlDocument() = default;

const GumboNode* HtmlDocument::document() const {
    return impl_->output->document;
}

namespace html_detail {
// Never returns null: nodes without children, such as text and comments, share one empty vector.
// The type is checked first because the node's data is a union. The node itself must not be null.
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
    // For a tag gumbo does not know, original_tag spans the whole source tag, so it is cut down to
    // the name and lower-cased to agree with the known names. It has no data when the element was
    // not written in the page, which gives an empty name.
    GumboStringPiece piece = el.original_tag;
    gumbo_tag_from_original_text(&piece);
    std::string name(piece.data == nullptr ? "" : std::string_view(piece.data, piece.length));
    for (char& c : name) {
        c = ascii_lower(c);
    }
    return name;
}

// Separates a missing attribute, which is absent, from one without a value, which is an empty
// view.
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

// Gives the text only when it is the sole child: "<b>x</b>" yields "x", but an empty element, or
// text beside a comment or another element, yields nothing.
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

std::string element_text(const GumboNode* node) {
    // Starts with the node itself and climbs to the root, so asking for an element inside a script
    // or template gives an empty string too.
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

// Accepts one compound selector: an optional tag or "*", then any number of ".class" and "#id"
// parts. "a.b#c" gives tag a, class b and id c, while "div p" is refused at the space and "." for
// its missing name.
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
        sel.tag_ = read_ident(i);
        // Tags are folded because tag_name returns lower case; classes and ids keep their case and
        // are compared exactly.
        for (char& c : sel.tag_) {
            c = ascii_lower(c);
        }
    }
    while (i < text.size()) {
        const char kind = text[i++];
        std::string ident = read_ident(i);
        if (ident.empty() || (kind != '.' && kind != '#')) {
            return std::nullopt;
        }
        (kind == '.' ? sel.classes_ : sel.ids_).push_back(std::move(ident));
    }
    // A lone "*" leaves all three parts empty, which matches() takes as every element. Empty text
    // would do the same, so it is refused.
    if (text.empty() ||
        (sel.tag_.empty() && sel.classes_.empty() && sel.ids_.empty() && text != "*")) {
        return std::nullopt;
    }
    return sel;
}

// All parts must hold at once, and a part the selector lacks puts no condition on the node.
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
        // The attribute is split at white space and whole words are compared: class="contact-info
        // main" matches ".contact-info" but not ".contact".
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

// Uses walk_text for its node callback alone and throws the collected text away. Matches come in
// the order the walk reports them.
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
