/*
 * Keeps named templates in a list searched from the front, next to the heap texts that their views
 * point into. A text goes through keep() first, so that the nodes parsed from the returned view
 * stay valid while the set lives. Planning then finds templates by the index that indexOf() gives.
 */
#include "tmpl/set.h"

#include "tmpl/lexer.h"
#include "text/same_bytes.h"

namespace tallycard::tmpl {
namespace {

bool isBlank(std::string_view text) {
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

}  // namespace

bool Template::empty() const {
  for (const Node& node : Nodes) {
    if (node.Kind != NodeKind::kText || !isBlank(node.Text)) return false;
  }
  return true;
}

std::uint32_t Template::lineOf(const Node& node) const { return lineAt(Source, node.Offset); }

std::string Template::label() const {
  std::string text = "template \"";
  text += Name;
  text += '"';
  if (!File.empty() && File != Name) {
    text += " (";
    text += File;
    text += ')';
  }
  return text;
}

Set::Set() = default;

Set::Set(std::vector<Template> room) : templates_(std::move(room)) { templates_.clear(); }

Set::~Set() = default;

Set::Set(Set&&) noexcept = default;
Set& Set::operator=(Set&&) noexcept = default;

std::vector<Template> Set::takeTemplates() {
  main_.clear();
  // Frees the texts, so the returned templates hold dangling views: good only as room, which the
  // constructor above clears.
  sources_.clear();
  return std::move(templates_);
}

std::string_view Set::keep(std::unique_ptr<std::string> text) {
  if (sources_.capacity() == 0) sources_.reserve(4);  // a few texts, without regrowing
  std::string_view view = *text;
  sources_.push_back(std::move(text));
  return view;
}

void Set::define(Template&& t) {
  if (auto index = indexOf(t.Name)) {
    Template& existing = templates_[*index];
    if (t.empty() && !existing.empty()) return;
    // Replaced in its slot, so the other templates keep their indexes.
    existing = std::move(t);
    return;
  }
  if (templates_.capacity() == 0) templates_.reserve(4);
  templates_.push_back(std::move(t));
}

void Set::proposeMain(std::string_view name) {
  // Copied, so `name` need not outlive the call; the first non-empty proposal wins.
  if (main_.empty()) main_.assign(name);
}

std::optional<std::size_t> Set::indexOf(std::string_view name) const {
  for (std::size_t i = 0; i < templates_.size(); ++i) {
    // A few word compares: planning looks a called name up on every page.
    if (text::sameBytes(templates_[i].Name, name)) return i;
  }
  return std::nullopt;
}

}  // namespace tallycard::tmpl
