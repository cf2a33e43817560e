#include "tmpl/set.h"

#include "tmpl/plan.h"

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

std::string Template::label() const {
  std::string text = "template \"" + Name + "\"";
  if (!File.empty() && File != Name) text += " (" + File + ")";
  return text;
}

Set::Set() = default;
Set::~Set() = default;
Set::Set(Set&&) noexcept = default;
Set& Set::operator=(Set&&) noexcept = default;

std::string_view Set::keep(std::unique_ptr<std::string> text) {
  if (sources_.empty()) sources_.reserve(4);  // a page's few texts, without regrowing
  std::string_view view = *text;
  sources_.push_back(std::move(text));
  return view;
}

void Set::define(Template t) {
  plan_.reset();  // plans name templates by index and by content
  if (auto index = indexOf(t.Name)) {
    Template& existing = templates_[*index];
    if (t.empty() && !existing.empty()) return;
    existing = std::move(t);
    return;
  }
  if (templates_.empty()) templates_.reserve(4);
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

Plan& Set::plan() const {
  if (!plan_) plan_ = std::make_unique<Plan>();
  return *plan_;
}

}  // namespace tallycard::tmpl
