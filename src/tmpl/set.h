#pragma once
// A set of named templates parsed from one or more texts, one of them the
// main template. Node texts view the sources that the set keeps.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallycard::tmpl {

// The deepest nesting of ranges and template calls that parsing accepts
// and execution follows; deeper is an error, never a stack overflow.
constexpr std::size_t kMaxDepth = 1000;

enum class NodeKind : std::uint8_t {
  kText,   // bytes copied to the page, after the HTML rules
  kField,  // {{.Name}}: a value inserted and escaped
  kRange,  // {{range .List}} body {{else}} other {{end}}
  kCall,   // {{template "name" .}}, and the call that a block makes
};

// Nodes lie in one vector per template, in document order: a range's body
// and its else part follow it, up to End.
struct Node {
  NodeKind Kind = NodeKind::kText;
  // kText: the next node is more of this text, after a comment or a
  // definition: one run for the page, and so for the HTML rules.
  bool Continued = false;
  std::size_t Offset = 0;   // where it starts in its template's source
  std::string_view Text;    // kText: the bytes; the others: the action as written
  std::string_view Pipe;    // kField, kRange: "." or ".A.B"; kCall: the argument or ""
  std::string_view Callee;  // kCall: the template's name
  std::uint32_t ElseAt = 0;  // kRange: first node after {{else}}; End when there is none
  std::uint32_t End = 0;     // kRange: the node after its last
};

// Names view bytes that the set keeps, or that live as long as the
// process (a tree's paths and files): nothing to allocate per parse.
struct Template {
  std::string_view Name;
  std::string_view File;  // the name of the text it comes from
  std::vector<Node> Nodes;
  std::string_view Source;  // the text it was parsed from, kept by the set
  // The line, from 1, that `node` starts on: for messages only.
  std::uint32_t lineOf(const Node& node) const;
  // How errors name it: template "tallycard" (summary-component.html), or
  // template "index.html" for a file's own template.
  std::string label() const;
  // Nothing but white space: such a definition does not replace another.
  bool empty() const;
};

class Set {
 public:
  Set();
  // An empty set whose list of templates grows into `room` (emptied).
  explicit Set(std::vector<Template> room);
  ~Set();
  Set(Set&&) noexcept;
  Set& operator=(Set&&) noexcept;

  // The templates, taken out: the set is left empty. For the room of a
  // set that is done with.
  std::vector<Template> takeTemplates();

  // Keeps `text` for the life of the set and returns a view of it.
  std::string_view keep(std::unique_ptr<std::string> text);
  // Adds the template, or replaces the one of the same name, unless `t` is
  // empty and the other is not.
  void define(Template&& t);
  // Makes `name` the main template unless one is set already.
  void proposeMain(std::string_view name);

  std::optional<std::size_t> indexOf(std::string_view name) const;
  const Template& at(std::size_t index) const { return templates_[index]; }
  std::size_t size() const { return templates_.size(); }
  const std::string& mainName() const { return main_; }

 private:
  std::vector<std::unique_ptr<std::string>> sources_;  // heap strings: views stay valid
  std::vector<Template> templates_;
  std::string main_;
};

}  // namespace tallycard::tmpl
