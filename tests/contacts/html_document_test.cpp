#include "contacts/html_document.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace varnelo {
namespace {

struct TextCase {
    const char* html;
    const char* text;
};

class ElementTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(ElementTextTest, JoinsVisibleTextInDocumentOrder) {
    HtmlDocument doc(GetParam().html);
    EXPECT_EQ(element_text(doc.document()), GetParam().text) << GetParam().html;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ElementTextTest,
    ::testing::Values(
        TextCase{"<p>a<script>x</script>b<style>y</style>c<!--z-->d<template>t</template>e</p>",
                 "abcde"},
        TextCase{"<ruby>漢<rp>(</rp><rt>kan</rt><rp>)</rp></ruby>字", "漢字"},
        TextCase{"<div>a</div>\n<div>b</div>", "a\nb"},
        TextCase{"<title>T</title><p>uno<p>dos<b>tres</p>cuatro", "Tunodostrescuatro"},
        TextCase{"<p>&lt;info&#64;empresa.es&gt; &amp;</p>", "<info@empresa.es> &"},
        TextCase{"<table><tr><td>a</td>b</table>", "ba"},  // foster-parented text
        TextCase{"<svg><text>s</text><![CDATA[c]]></svg>", "sc"},
        // A protected address is the text of its element; anything else keeps its own text.
        TextCase{"<footer>Escríbenos: <span class=\"__cf_email__\" "
                 "data-cfemail=\"5a33343c351a393b293b743f29\">[email&#160;protected]</span>."
                 "</footer>",
                 "Escríbenos: info@casa.es."},
        TextCase{"<a class='x __cf_email__'data-cfemail=5A33343C351A393B293B743F29><b>b</b></a>",
                 "info@casa.es"},
        TextCase{"<span class=__cf_email__ data-cfemail=5a3>[email&#160;protected]</span>",
                 "[email\u00a0protected]"},
        TextCase{"<span data-cfemail=5a33343c351a393b293b743f29>t</span>", "t"},
        TextCase{"<template><span class=__cf_email__ data-cfemail=5a33>t</span></template>", ""}));

TEST(ProtectedAddress, DecodesHexPairsXoredWithTheFirst) {
    struct Case {
        const char* hex;
        std::optional<std::string> text;
    };
    const Case cases[] = {
        {"5a33343c351a393b293b743f29", "info@casa.es"},
        {"5A33343C351A393B293B743F29", "info@casa.es"},
        {"5a", ""},
        {"", std::nullopt},
        {"5a3", std::nullopt},   // odd length
        {"5a3g", std::nullopt},  // not hex
        {"00ff", std::nullopt},  // not UTF-8
        {"11d2a0", "\u00f1"},    // two bytes of UTF-8
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode_protected_address(c.hex), c.text) << c.hex;
    }
}

TEST(ElementText, IsEmptyInsideElementsThatHideText) {
    HtmlDocument doc("<template><span id=t>oculto</span></template><ruby><rt><b>r</b></rt></ruby>");
    std::vector<std::string> texts;
    for (const char* sel : {"span", "b"}) {
        for (const GumboNode* node : select_all(doc.document(), *SimpleSelector::parse(sel))) {
            texts.push_back(element_text(node));
        }
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"", ""}));
}

struct SelectorCase {
    const char* selector;
    bool understood;
    int matches;  // in the fixture below
};

class SimpleSelectorTest : public ::testing::TestWithParam<SelectorCase> {};

constexpr const char* SELECTOR_FIXTURE =
    "<FOOTER class='x footer\ty'>1</FOOTER>"
    "<div class=footer-bottom>2</div>"
    "<div class=Footer>3</div>"
    "<div id=footer class='a b'>4</div>"
    "<address>5</address>"
    "<p id=footerx class=footer>6</p>"
    "<template><div class=footer>7</div></template>";

TEST_P(SimpleSelectorTest, ParsesAndMatches) {
    const auto sel = SimpleSelector::parse(GetParam().selector);
    ASSERT_EQ(sel.has_value(), GetParam().understood) << GetParam().selector;
    if (sel) {
        HtmlDocument doc(SELECTOR_FIXTURE);
        EXPECT_EQ(static_cast<int>(select_all(doc.document(), *sel).size()), GetParam().matches)
            << GetParam().selector;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SimpleSelectorTest,
    ::testing::Values(SelectorCase{"footer", true, 1}, SelectorCase{"FOOTER", true, 1},
                      SelectorCase{".footer", true, 3}, SelectorCase{"#footer", true, 1},
                      SelectorCase{"div.a.b#footer", true, 1}, SelectorCase{"p.footer", true, 1},
                      SelectorCase{"address", true, 1}, SelectorCase{".b.c", true, 0},
                      SelectorCase{"", false, 0}, SelectorCase{"div p", false, 0},
                      SelectorCase{"a[href]", false, 0}, SelectorCase{".", false, 0},
                      SelectorCase{"#", false, 0}, SelectorCase{"div>p", false, 0},
                      SelectorCase{"a:hover", false, 0}, SelectorCase{".a,.b", false, 0}));

TEST(HtmlDocument, ParsesDeepButSanePages) {
    std::string html;
    for (int i = 0; i < 3000; ++i) {
        html += "<div>";
    }
    html += "fondo";
    HtmlDocument doc(html);
    EXPECT_EQ(element_text(doc.document()), "fondo");
}

TEST(HtmlDocument, RefusesPagesNestedBeyondReasonQuickly) {
    std::string html;
    for (int i = 0; i < 200000; ++i) {
        html += "<div>";
    }
    EXPECT_GT(estimated_parse_work(html), MAX_PARSE_WORK);
    EXPECT_THROW(HtmlDocument{html}, HtmlTooComplex);
}

TEST(HtmlDocument, WorkEstimateFollowsTheClosingsThatKeepBrokenPagesShallow) {
    for (const char* unit : {"<p>x<li>y<br><img src=a><!-- <div> --><script>'<div>'</script>",
                             "<tr><td><font>x", "<li><span>x", "<p><span>x", "<p><b><i><u>x</p>",
                             "<h1><h2>", "<select><option>a<option>b</select>"}) {
        std::string html;
        for (int i = 0; i < 50000; ++i) {
            html += unit;
        }
        EXPECT_LT(estimated_parse_work("<table><ul>" + html), MAX_PARSE_WORK) << unit;
    }
}

TEST(HtmlDocument, GivesUpOnAParseThatRunsOutOfTime) {
    // Shallow, but every text reopens all the formatting elements closed before it.
    std::string html;
    for (int i = 0; i < 20000; ++i) {
        html += "<div><b id=" + std::to_string(i) + "></div>x";
    }
    ASSERT_LT(estimated_parse_work(html), MAX_PARSE_WORK);
    EXPECT_THROW(HtmlDocument(html, std::chrono::milliseconds(50)), HtmlTooComplex);
}

}  // namespace
}  // namespace varnelo
