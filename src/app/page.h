#pragma once
// The page route: the score card, rendered afresh for every request from
// the two templates of the templates tree and the results record.

#include "app/results.h"
#include "embed/tree.h"
#include "http/handler.h"
#include "tmpl/parser.h"
#include "tmpl/plan.h"

namespace tallycard::app {

// The page paths, in the order they are parsed: the first is the main
// template.
inline constexpr std::string_view kPageTemplatePath = "templates/index.html";
inline constexpr std::string_view kScoreCardTemplatePath = "templates/summary-component.html";

// A handler that keeps its own copy of `data` and renders the page from
// embed::templates() on every request, whatever the request says.
http::Handler makePageHandler(ResultsSummaryData data);

// Memory a rendering works in, kept emptied from one rendering to the next
// by its owner (the worker serving the handler keeps them): room only, never
// anything parsed or planned.
struct PageMemory {
  tmpl::ParseMemory Parse;
  tmpl::Plan Plan;
};

// One rendering from `tree`, streamed into `response`. Templates that do
// not parse abort the request (http::abortHandler with the parse error);
// an execution error becomes the error response with status 500 (after part
// of the page, the writer reports the late status and appends the text).
// Sets no header: the page's doctype makes the type.
void renderPage(const embed::Tree& tree, const ResultsSummaryData& data,
                http::ResponseWriter& response, PageMemory& memory);
// The same in memory of its own.
void renderPage(const embed::Tree& tree, const ResultsSummaryData& data,
                http::ResponseWriter& response);

}  // namespace tallycard::app
