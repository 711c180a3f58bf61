/*
 * Checks the template engine end to end: each parameterized case renders a source against one
 * shared sample context and either compares the exact output or expects a failure whose message
 * contains a fragment. Render suites cover substitution, path syntax, whitespace control, blocks
 * and built-in helpers, and failure suites cover strict lookup, syntax errors and helper misuse. A
 * last test parses once with Template::parse and renders against several contexts, showing the
 * parsed form keeps nothing from earlier renders.
 */
#include "templating/template.hpp"

#include <gtest/gtest.h>

namespace vemto::daemon::templating {
namespace {

// Holds one value of each kind the cases probe: the falsy ones (empty text, zero, null, false,
// empty array), nested objects and arrays for paths, a key with a space that needs bracket syntax,
// and text full of markup and braces to show output is neither escaped nor parsed again.
TemplateValue sample_context() {
    return TemplateObject{
        {"name", "build"},
        {"id", 7},
        {"ratio", 0.5},
        {"empty", ""},
        {"zero", 0},
        {"nothing", nullptr},
        {"yes", true},
        {"no", false},
        {"list", TemplateArray{"a", "b", "c"}},
        {"none", TemplateArray{}},
        {"task", TemplateObject{{"group", "default"}, {"exit", 3}, {"tags", TemplateArray{"x"}}}},
        {"env", TemplateObject{{"HOME", "/h"}, {"LANG", "C"}}},
        {"odd key", "spaced"},
        {"raw", "<a href=\"x\">&amp;'{{not a tag}}'</a>"},
    };
}

// Pairs a template source with the exact text its rendering must produce.
struct RenderCase {
    const char* source;
    const char* expected;
};

class TemplateRenders : public testing::TestWithParam<RenderCase> {};

TEST_P(TemplateRenders, ToExpectedText) {
    const auto& [source, expected] = GetParam();
    auto rendered = render_template(source, sample_context());
    // ASSERT ends the case before the value is dereferenced when rendering failed, and prints the
    // engine's error message next to the source.
    ASSERT_TRUE(rendered.has_value()) << source << ": " << rendered.error().message;
    EXPECT_EQ(*rendered, expected) << source;
}

// Triple braces and the ampersand form match double braces since nothing is escaped. Segments join
// by dot or slash and a number indexes an array, so list.1 is "b". Empty text and null render as
// nothing, zero and booleans as words, arrays and objects as compact JSON. A backslash keeps a tag
// literal, and a tilde strips whitespace, newlines included, on its side.
INSTANTIATE_TEST_SUITE_P(
    Values, TemplateRenders,
    testing::Values(
        RenderCase{"plain text only", "plain text only"},
        RenderCase{"{{name}}-{{ id }}-{{{name}}}-{{&name}}", "build-7-build-build"},
        RenderCase{"{{task.group}} {{task/exit}} {{list.1}} {{task.tags.0}}", "default 3 b x"},
        RenderCase{"{{[odd key]}}", "spaced"},
        RenderCase{"[{{empty}}][{{nothing}}][{{zero}}][{{yes}}][{{ratio}}]", "[][][0][true][0.5]"},
        RenderCase{"{{list}} {{env}}", "[\"a\",\"b\",\"c\"] {\"HOME\":\"/h\",\"LANG\":\"C\"}"},
        // Values are never escaped, and a value's own braces are not rendered again.
        RenderCase{"{{raw}}", "<a href=\"x\">&amp;'{{not a tag}}'</a>"},
        RenderCase{"\\{{name}} {{! a comment }}{{!-- {{ x }} --}}.", "{{name}} ."},
        RenderCase{"a  {{~name~}}  b", "abuildb"},
        RenderCase{"line\n{{#if yes}}\n{{~name}}{{/if}}", "line\nbuild"}));

// Empty text, zero, null and an empty array are false while a non-empty object or array is true,
// so only 5 and 6 appear. In the else-if chain no and zero fail and id is 7, giving 3. In the
// nested each, ../this is the outer item, so a with tag x at inner index 0 gives ax0.
INSTANTIATE_TEST_SUITE_P(
    Blocks, TemplateRenders,
    testing::Values(
        RenderCase{"{{#if yes}}Y{{else}}N{{/if}}{{#if no}}Y{{else}}N{{/if}}", "YN"},
        RenderCase{"{{#if empty}}1{{/if}}{{#if zero}}2{{/if}}{{#if nothing}}3{{/if}}"
                   "{{#if none}}4{{/if}}{{#if env}}5{{/if}}{{#if list}}6{{/if}}",
                   "56"},
        RenderCase{"{{#unless no}}U{{else}}-{{/unless}}{{#unless yes}}U{{else}}-{{/unless}}", "U-"},
        RenderCase{"{{#if no}}1{{else if zero}}2{{else if id}}3{{else}}4{{/if}}", "3"},
        RenderCase{"{{#if no}}1{{else unless yes}}2{{else}}3{{/if}}", "3"},
        RenderCase{"{{#each list}}{{@index}}={{this}}{{#unless @last}},{{/unless}}{{/each}}",
                   "0=a,1=b,2=c"},
        RenderCase{"{{#each env}}{{#if @first}}first {{/if}}{{@key}}:{{.}};{{/each}}",
                   "first HOME:/h;LANG:C;"},
        RenderCase{"{{#each none}}x{{else}}no items{{/each}}", "no items"},
        RenderCase{"{{#each list}}{{../name}}.{{this}} {{/each}}", "build.a build.b build.c "},
        RenderCase{"{{#with task}}{{group}}/{{exit}}/{{@root.name}}{{/with}}", "default/3/build"},
        RenderCase{"{{#with nothing}}x{{else}}absent{{/with}}", "absent"},
        RenderCase{"{{#each list}}{{#each ../task.tags}}{{../this}}{{this}}{{@index}} {{/each}}"
                   "{{/each}}",
                   "ax0 bx0 cx0 "}));

// eq compares numbers by value across integer and float but never across types, so 7 and "7"
// differ, and ne on the same list is false. Texts compare in order, so "build" is not below "a".
// len counts characters rather than bytes, giving 3 for häh, and (len task.tags) gives 1, so
// lookup list 1 is b.
INSTANTIATE_TEST_SUITE_P(
    Helpers, TemplateRenders,
    testing::Values(
        RenderCase{"{{eq id 7}} {{eq id 7.0}} {{eq name \"build\"}} {{eq id \"7\"}}",
                   "true true true false"},
        RenderCase{"{{ne id 7}} {{ne list list}} {{eq nothing null}}", "false false true"},
        RenderCase{"{{gt id 3}} {{gte id 7}} {{lt id 7}} {{lte ratio 0.5}} {{lt -2 -1}}",
                   "true true false true true"},
        RenderCase{"{{gt 'b' 'a'}} {{lt name 'a'}}", "true false"},
        RenderCase{"{{and yes id}} {{and yes zero}} {{or no empty nothing}} {{or no 1 yes}}",
                   "true false false true"},
        RenderCase{"{{not yes}} {{not none}}", "false true"},
        RenderCase{"{{len list}} {{len env}} {{len name}} {{len 'häh'}}", "3 2 5 3"},
        RenderCase{"{{lookup list 2}} {{lookup env 'LANG'}} {{lookup list (len task.tags)}}",
                   "c C b"},
        RenderCase{"{{#if (and (gt task.exit 0) (not (eq task.group \"x\")))}}failed{{/if}}",
                   "failed"},
        RenderCase{"{{#each list}}{{#if (eq @index 1)}}{{this}}{{/if}}{{/each}}", "b"},
        RenderCase{"{{#with (lookup task 'tags')}}{{len this}}{{/with}}", "1"}));

// Pairs a source that must fail with a fragment its error message has to contain.
struct FailureCase {
    const char* source;
    const char* message_part;
};

class TemplateFails : public testing::TestWithParam<FailureCase> {};

TEST_P(TemplateFails, WithMessage) {
    const auto& [source, message_part] = GetParam();
    auto rendered = render_template(source, sample_context());
    // The rendered text is streamed only when the assertion fails, that is when a value exists.
    ASSERT_FALSE(rendered.has_value()) << source << " gave " << *rendered;
    EXPECT_NE(rendered.error().message.find(message_part), std::string::npos)
        << source << ": " << rendered.error().message;
}

INSTANTIATE_TEST_SUITE_P(StrictMode, TemplateFails,
                         testing::Values(FailureCase{"{{missing}}",
                                                     "variable \"missing\" is not defined"},
                                         FailureCase{"{{task.missing}}", "\"task.missing\""},
                                         FailureCase{"{{list.3}}", "\"list.3\""},
                                         FailureCase{"{{name.length}}", "\"name.length\""},
                                         FailureCase{"x\n{{#if missing}}a{{/if}}", "line 2"},
                                         FailureCase{"{{#each list}}{{nope}}{{/each}}", "\"nope\""},
                                         FailureCase{"{{../name}}", "\"../name\""},
                                         FailureCase{"{{@index}}", "\"@index\""},
                                         FailureCase{"{{eq missing 1}}", "\"missing\""},
                                         FailureCase{"{{lookup env 'PATH'}}", "no \"PATH\""}));

INSTANTIATE_TEST_SUITE_P(
    Syntax, TemplateFails,
    testing::Values(FailureCase{"{{name", "unclosed tag"}, FailureCase{"{{{name}}", "unclosed tag"},
                    FailureCase{"{{}}", "empty tag"}, FailureCase{"{{!-- open", "unclosed comment"},
                    FailureCase{"{{#if yes}}x", "never closed"},
                    FailureCase{"{{#if yes}}x{{/each}}", "closed by \"each\""},
                    FailureCase{"{{/if}}", "closing tag without a block"},
                    FailureCase{"{{else}}", "outside a block"},
                    FailureCase{"{{#if yes}}{{else}}{{else}}{{/if}}", "second \"else\""},
                    FailureCase{"{{eq 'a}}", "unclosed tag"},
                    FailureCase{"{{eq (len list}}", "unclosed \"(\""},
                    FailureCase{"{{> partial}}", "unsupported tag"},
                    FailureCase{"{{a..b}}", "invalid path"}));

INSTANTIATE_TEST_SUITE_P(
    HelperMisuse, TemplateFails,
    testing::Values(FailureCase{"{{shout name}}", "no helper named \"shout\""},
                    FailureCase{"{{#loop list}}x{{/loop}}", "no block helper named \"loop\""},
                    FailureCase{"{{#if yes no}}x{{/if}}", "takes 1 argument, got 2"},
                    FailureCase{"{{eq id}}", "takes 2 arguments, got 1"},
                    FailureCase{"{{and yes}}", "at least 2 arguments"},
                    FailureCase{"{{gt id name}}", "cannot compare a number with a text"},
                    FailureCase{"{{len id}}", "\"len\" needs"},
                    FailureCase{"{{#each name}}x{{/each}}", "\"#each\" needs"}));

TEST(Template, ParsedOnceRendersManyContexts) {
    auto parsed = Template::parse("{{#each items}}{{this}}{{/each}}");
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(*parsed->render(TemplateObject{{"items", TemplateArray{1, 2}}}), "12");
    EXPECT_EQ(*parsed->render(TemplateObject{{"items", TemplateArray{"z"}}}), "z");
    // With no items the strict lookup fails, so the parsed template does not fall back to an
    // earlier context.
    EXPECT_FALSE(parsed->render(TemplateObject{}).has_value());
}

}  // namespace
}  // namespace vemto::daemon::templating
