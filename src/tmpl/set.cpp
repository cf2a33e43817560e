#include "tmpl/set.h"

#include "tmpl/lexer.h"
#include "reuse/thread_spare.h"

namespace tallycard::tmpl {
namespace {

// Larger lists go back to the heap rather than stay with the thread.
constexpr std::size_t kMaxKeptEntries = 4096;

using SpareNodeLists = reuse::ThreadSpare<std::vector<std::vector<Node>>>;
constexpr std::size_t kMaxKeptNodeLists = 8;
using SpareTemplates = reuse::ThreadSpare<std::vector<Template>>;
using SpareSources = reuse::ThreadSpare<std::vector<std::unique_ptr<std::string>>>;
constexpr std::size_t kMaxKeptSetEntries = 64;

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

std::vector<Node> newNodeList(std::size_t count) {
  std::vector<std::vector<Node>> kept = SpareNodeLists::take();
  std::vector<Node> list;
  if (!kept.empty()) {
    list = std::move(kept.back());
    kept.pop_back();
    SpareNodeLists::give(std::move(kept));
  }
  list.reserve(count);
  return list;
}

Set::Set() = default;

Set::~Set() {
  if (!templates_.empty()) {
    std::vector<std::vector<Node>> kept = SpareNodeLists::take();
    for (Template& t : templates_) {
      if (kept.size() >= kMaxKeptNodeLists) break;
      if (t.Nodes.capacity() == 0 || t.Nodes.capacity() > kMaxKeptEntries) continue;
      t.Nodes.clear();
      kept.push_back(std::move(t.Nodes));
    }
    SpareNodeLists::give(std::move(kept));
  }
  if (templates_.capacity() != 0 && templates_.capacity() <= kMaxKeptSetEntries) {
    templates_.clear();
    SpareTemplates::give(std::move(templates_));
  }
  if (sources_.capacity() != 0 && sources_.capacity() <= kMaxKeptSetEntries) {
    sources_.clear();
    SpareSources::give(std::move(sources_));
  }
}

Set::Set(Set&&) noexcept = default;
Set& Set::operator=(Set&&) noexcept = default;

std::string_view Set::keep(std::unique_ptr<std::string> text) {
  if (sources_.capacity() == 0) {
    sources_ = SpareSources::take();
    sources_.reserve(4);  // a page's few texts, without regrowing
  }
  std::string_view view = *text;
  sources_.push_back(std::move(text));
  return view;
}

void Set::define(Template t) {
  if (auto index = indexOf(t.Name)) {
    Template& existing = templates_[*index];
    if (t.empty() && !existing.empty()) return;
    existing = std::move(t);
    return;
  }
  if (templates_.capacity() == 0) {
    templates_ = SpareTemplates::take();
    templates_.reserve(4);
  }
  templates_.push_back(std::move(t));
}

void Set::proposeMain(std::string_view name) {
  if (main_.empty()) main_ = std::string(name);
}

std::optional<std::size_t> Set::indexOf(std::string_view name) const {
  for (std::size_t i = 0; i < templates_.size(); ++i) {
    if (templates_[i].Name == name) return i;
  }
  return std::nullopt;
}

}  // namespace tallycard::tmpl
