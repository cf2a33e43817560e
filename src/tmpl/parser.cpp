#include "tmpl/parser.h"

#include <cstring>
#include <memory>
#include <optional>
#include <utility>

#include "embed/pattern.h"
#include "text/ascii.h"
#include "tmpl/chars.h"
#include "tmpl/lexer.h"

namespace tallycard::tmpl {
namespace {

constexpr std::uint32_t kNone = UINT32_MAX;
// A generous guess of template text per node: markup between actions.
constexpr std::size_t kBytesPerNode = 64;
constexpr std::size_t kNodesPerDefinition = 16;

using Frame = OpenAction;

enum class Keyword : std::uint8_t { kEnd, kElse, kRange, kBlock, kDefine, kTemplate, kUnknown };

// Whether `word`, of the keyword's length, spells it: compared as a few
// wide loads, which the compiler makes of a compare of a fixed length.
template <std::size_t kLength>
bool spells(std::string_view word, const char (&keyword)[kLength]) {
  return std::memcmp(word.data(), keyword, kLength - 1) == 0;
}

// By length first: each action's word is compared with one keyword or two.
Keyword keywordOf(std::string_view word) {
  switch (word.size()) {
    case 3:
      if (spells(word, "end")) return Keyword::kEnd;
      break;
    case 4:
      if (spells(word, "else")) return Keyword::kElse;
      break;
    case 5:
      if (spells(word, "range")) return Keyword::kRange;
      if (spells(word, "block")) return Keyword::kBlock;
      break;
    case 6:
      if (spells(word, "define")) return Keyword::kDefine;
      break;
    case 8:
      if (spells(word, "template")) return Keyword::kTemplate;
      break;
    default:
      break;
  }
  return Keyword::kUnknown;
}

// Larger lists go back to the heap rather than stay with the caller.
constexpr std::size_t kMaxKeptLists = 64;
constexpr std::size_t kMaxKeptNodes = 4096;

// A node list for a new template with room for `count` nodes: one that a
// recycled set left in `memory` when there is one.
std::vector<Node> takeNodeList(ParseMemory& memory, std::size_t count) {
  std::vector<Node> list;
  if (!memory.NodeLists.empty()) {
    list = std::move(memory.NodeLists.back());
    memory.NodeLists.pop_back();
  }
  list.reserve(count);
  return list;
}

class Parser {
 public:
  // Works in the caller's lists themselves: nothing moves in or out.
  Parser(std::string_view name, std::string_view source, ParseMemory& memory)
      : Finished(memory.Finished),
        source_(source),
        lexer_(source),
        memory_(memory),
        building_(memory.Building),
        frames_(memory.Open) {
    // Room for what a page-sized text holds, so the lists rarely grow.
    building_.reserve(4);
    Finished.reserve(4);
    frames_.reserve(4);
    addTemplate(name, name, source.size() / kBytesPerNode + 4);
    list_ = &building_[0].Nodes;
  }

  ~Parser() {
    // The lists are left empty; the node lists of templates a failed
    // parse leaves go back with them. Lists grown large go to the heap.
    for (std::vector<Template>* list : {&building_, &Finished}) {
      for (Template& t : *list) keepNodeList(std::move(t.Nodes));
      list->clear();
      if (list->capacity() > kMaxKeptLists) std::vector<Template>().swap(*list);
    }
    frames_.clear();
    if (frames_.capacity() > kMaxKeptLists) std::vector<Frame>().swap(frames_);
  }

  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  // Everything the loops call is inlined into them: calls and their
  // frames cost a page's parse more than its reads. Failures stay out of
  // line. run() reads the lexer's items (ParsePath::kExact); runFast()
  // cuts the text itself and takes quick actions from their bytes
  // (ParsePath::kFast), the rest from the lexer.
  [[gnu::flatten]] ParseResult run();
  [[gnu::flatten]] ParseResult runFast();

  // After a run: the templates in the order they are defined (taken by
  // the set), and the strings their nodes view.
  std::vector<Template>& Finished;
  std::vector<std::unique_ptr<std::string>> Owned;

 private:
  void keepNodeList(std::vector<Node>&& list) {
    if (list.capacity() == 0 || list.capacity() > kMaxKeptNodes ||
        memory_.NodeLists.size() >= kMaxKeptLists) {
      return;
    }
    list.clear();
    memory_.NodeLists.push_back(std::move(list));
  }

  // `offset`: where in the source the fault lies.
  ParseResult fail(std::size_t offset, std::string_view message) const;
  // One action into the nodes: false, with failure_ set, when it is bad.
  bool action(const Item& item);
  // {{.Chain}} as written at `offset`.
  void addField(std::string_view source, std::string_view pipe, std::size_t offset);
  // {{range .Chain}} as written at `offset`: its body follows.
  void openRange(std::string_view source, std::string_view pipe, std::size_t offset);
  // {{template}} or {{block}} (`opensBlock`: its body follows).
  void addCall(std::string_view source, std::string_view callee, std::string_view pipe,
               std::size_t offset, bool opensBlock);
  // A quick action (not kNone) opening at `open` into the nodes, as
  // action() would add it: false, with failure_ set, when it is bad.
  bool quickAction(const QuickAction& quick, std::size_t open);
  // {{end}} at `offset`: closes the innermost open action.
  bool closeAction(std::size_t offset);
  // The input used up at `offset`: the file's template finished, unless an
  // action is still open.
  ParseResult finish(std::size_t offset);
  // Failures of an action: set failure_ and return false. Kept out of line
  // so that the path of a good action stays short.
  [[gnu::cold, gnu::noinline]] bool reject(std::size_t offset, std::string_view message);
  [[gnu::cold, gnu::noinline]] bool rejectToken(const Item& item, const Token& token);
  // `head`, then `word` quoted when there is one, then "in" and the action.
  [[gnu::cold, gnu::noinline]] bool rejectWith(const Item& item, std::string_view head,
                                               std::string_view word);
  // A template of this text to build, with room for `nodes` nodes, made
  // in place in building_.
  void addTemplate(std::string_view name, std::string_view file, std::size_t nodes) {
    Template& added = building_.emplace_back();
    added.Name = name;
    added.File = file;
    added.Nodes = takeNodeList(memory_, nodes);
    added.Source = source_;
  }
  // A node at the end of the current list, each field written once: its
  // index.
  std::uint32_t append(NodeKind kind, std::size_t offset, std::string_view text,
                       std::string_view pipe = {}, std::string_view callee = {});
  void addText(std::string_view text, std::size_t offset);
  std::uint32_t current() const { return frames_.empty() ? 0 : frames_.back().Template; }
  std::vector<Node>& nodes() { return *list_; }
  // After a definition opens or ends: nodes go to the innermost one open.
  void enterCurrent() { list_ = &building_[current()].Nodes; }
  // A template name token: its text, or nullopt and `error` set.
  std::optional<std::string_view> unquote(const Token& token, std::string& error);

  std::string_view source_;
  Lexer lexer_;
  ParseMemory& memory_;
  std::vector<Template>& building_;  // [0] is the file's own template
  std::vector<Frame>& frames_;
  std::vector<Node>* list_ = nullptr;  // building_[current()].Nodes
  std::uint32_t lastSibling_ = kNone;  // the previous node of the current list
  ParseResult failure_;                // set when action() returns false
};

ParseResult Parser::fail(std::size_t offset, std::string_view message) const {
  std::string text = "template \"";
  text += building_[0].Name;
  text += "\", line ";
  text += std::to_string(lexer_.lineOf(offset));
  text += ": ";
  text += message;
  return {ParseStatus::kSyntax, std::move(text)};
}

std::uint32_t Parser::append(NodeKind kind, std::size_t offset, std::string_view text,
                             std::string_view pipe, std::string_view callee) {
  std::vector<Node>& list = nodes();
  const auto index = static_cast<std::uint32_t>(list.size());
  list.push_back(Node{kind, false, offset, text, pipe, callee, 0, 0});
  return index;
}

void Parser::addText(std::string_view text, std::size_t offset) {
  if (text.empty()) return;
  std::vector<Node>& list = nodes();
  // The previous sibling (always a node of this list) is most often an
  // action: its kind, read first, spares the count of the list.
  if (lastSibling_ != kNone && list[lastSibling_].Kind == NodeKind::kText &&
      lastSibling_ + 1 == list.size()) {
    // Only a comment or a definition stood between the two: marked as one
    // run, joined only if planning reaches it (a file's shell around the
    // block it defines is never executed).
    list[lastSibling_].Continued = true;
  }
  lastSibling_ = append(NodeKind::kText, offset, text);
}

std::optional<std::string_view> Parser::unquote(const Token& token, std::string& error) {
  std::string_view text = token.Text;
  if (token.Kind == TokenKind::kRawString) return text.substr(1, text.size() - 2);
  if (token.Kind != TokenKind::kString) {
    error = token.Kind == TokenKind::kEnd ? "missing template name"
                                          : "template name must be a string";
    return std::nullopt;
  }
  std::string_view inner = text.substr(1, text.size() - 2);
  if (inner.find('\\') == std::string_view::npos) return inner;
  auto decoded = std::make_unique<std::string>();
  for (std::size_t i = 0; i < inner.size(); ++i) {
    if (inner[i] != '\\') {
      decoded->push_back(inner[i]);
      continue;
    }
    char e = i + 1 < inner.size() ? inner[++i] : '\0';
    std::size_t digits = 0;
    switch (e) {
      case '\\': case '"': case '\'': decoded->push_back(e); break;
      case 'a': decoded->push_back('\a'); break;
      case 'b': decoded->push_back('\b'); break;
      case 'f': decoded->push_back('\f'); break;
      case 'n': decoded->push_back('\n'); break;
      case 'r': decoded->push_back('\r'); break;
      case 't': decoded->push_back('\t'); break;
      case 'v': decoded->push_back('\v'); break;
      case 'x': digits = 2; break;
      case 'u': digits = 4; break;
      case 'U': digits = 8; break;
      default:
        error = "bad escape in string " + std::string(text);
        return std::nullopt;
    }
    if (digits == 0) continue;
    std::uint32_t value = 0;
    for (std::size_t k = 0; k < digits; ++k) {
      int h = i + 1 < inner.size() ? text::hexValue(inner[i + 1]) : -1;
      if (h < 0) {
        error = "bad escape in string " + std::string(text);
        return std::nullopt;
      }
      value = value * 16 + static_cast<std::uint32_t>(h);
      ++i;
    }
    if (e == 'x') {
      decoded->push_back(static_cast<char>(value));
    } else if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
      error = "bad escape in string " + std::string(text);
      return std::nullopt;
    } else {
      appendUtf8(value, *decoded);
    }
  }
  std::string_view view = *decoded;
  Owned.push_back(std::move(decoded));
  return view;
}

bool Parser::reject(std::size_t offset, std::string_view message) {
  failure_ = fail(offset, message);
  return false;
}

bool Parser::rejectToken(const Item& item, const Token& token) {
  std::string message = "unexpected ";
  if (token.Kind == TokenKind::kEnd) {
    message += "end";
  } else if (token.Kind == TokenKind::kString || token.Kind == TokenKind::kRawString) {
    message += "string ";
    message += token.Text;
  } else {
    message += '"';
    message += token.Text;
    message += '"';
  }
  message += " in ";
  message += item.Source;
  return reject(item.Offset, message);
}

bool Parser::rejectWith(const Item& item, std::string_view head, std::string_view word) {
  std::string message(head);
  if (!word.empty()) {
    message += '"';
    message += word;
    message += "\" ";
  }
  message += "in ";
  message += item.Source;
  return reject(item.Offset, message);
}

void Parser::addField(std::string_view source, std::string_view pipe, std::size_t offset) {
  lastSibling_ = append(NodeKind::kField, offset, source, pipe);
}

void Parser::openRange(std::string_view source, std::string_view pipe, std::size_t offset) {
  const std::uint32_t index = append(NodeKind::kRange, offset, source, pipe);
  frames_.push_back({Frame::Kind::kRange, current(), index, offset, index});
  lastSibling_ = kNone;
}

void Parser::addCall(std::string_view source, std::string_view callee, std::string_view pipe,
                     std::size_t offset, bool opensBlock) {
  const std::uint32_t index = append(NodeKind::kCall, offset, source, pipe, callee);
  lastSibling_ = index;
  if (opensBlock) {
    addTemplate(callee, building_[0].File, kNodesPerDefinition);
    frames_.push_back({Frame::Kind::kBlock, static_cast<std::uint32_t>(building_.size() - 1), 0,
                       offset, index});
    enterCurrent();
    lastSibling_ = kNone;
  }
}

bool Parser::closeAction(std::size_t offset) {
  if (frames_.empty()) return reject(offset, "unexpected {{end}}");
  const Frame frame = frames_.back();
  frames_.pop_back();
  enterCurrent();
  if (frame.Type == Frame::Kind::kRange) {
    Node& range = building_[frame.Template].Nodes[frame.Node];
    range.End = static_cast<std::uint32_t>(building_[frame.Template].Nodes.size());
    if (!frame.SawElse) range.ElseAt = range.End;
  } else {
    Finished.push_back(std::move(building_[frame.Template]));
  }
  lastSibling_ = frame.OuterSibling;
  return true;
}

ParseResult Parser::finish(std::size_t offset) {
  if (!frames_.empty()) {
    const Frame& open = frames_.back();
    std::string_view keyword = open.Type == Frame::Kind::kRange    ? "{{range}}"
                               : open.Type == Frame::Kind::kDefine ? "{{define}}"
                                                                    : "{{block}}";
    return fail(offset, "missing {{end}} for " + std::string(keyword) + " of line " +
                            std::to_string(lexer_.lineOf(open.Offset)));
  }
  // The file's own template comes last, as it does in the text's reading
  // order: only then may it replace a definition of its name.
  Finished.push_back(std::move(building_[0]));
  return {};
}

bool Parser::action(const Item& item) {
  const std::string_view body = item.Body;
  const std::string_view source = item.Source;
  std::size_t pos = 0;
  const Token first = nextToken(body, pos);
  // Nothing may follow: true, or false with the failure set.
  auto nothingMore = [&] {
    return onlyBlanksFrom(body, pos) || rejectToken(item, nextToken(body, pos));
  };

  switch (first.Kind) {
    case TokenKind::kEnd:
      return reject(item.Offset, "empty action " + std::string(source));
    case TokenKind::kField:
      if (!nothingMore()) return false;
      addField(source, first.Text, item.Offset);
      return true;
    case TokenKind::kString:
    case TokenKind::kRawString:
    case TokenKind::kOther:
      return rejectToken(item, first);
    case TokenKind::kWord:
      break;
  }

  const Keyword keyword = keywordOf(first.Text);
  switch (keyword) {
    case Keyword::kEnd:
      return nothingMore() && closeAction(item.Offset);
    case Keyword::kElse: {
      if (!nothingMore()) return false;
      if (frames_.empty() || frames_.back().Type != Frame::Kind::kRange ||
          frames_.back().SawElse) {
        return reject(item.Offset, "unexpected {{else}}");
      }
      Frame& frame = frames_.back();
      frame.SawElse = true;
      building_[frame.Template].Nodes[frame.Node].ElseAt =
          static_cast<std::uint32_t>(building_[frame.Template].Nodes.size());
      lastSibling_ = kNone;
      return true;
    }
    case Keyword::kRange: {
      if (frames_.size() >= kMaxDepth) return reject(item.Offset, "actions nested too deeply");
      const Token list = nextToken(body, pos);
      if (list.Kind != TokenKind::kField) {
        return list.Kind == TokenKind::kEnd ? reject(item.Offset, "missing value for {{range}}")
                                            : rejectToken(item, list);
      }
      if (!nothingMore()) return false;
      openRange(source, list.Text, item.Offset);
      return true;
    }
    case Keyword::kBlock:
    case Keyword::kDefine:
      if (frames_.size() >= kMaxDepth) return reject(item.Offset, "actions nested too deeply");
      break;
    case Keyword::kTemplate:
      break;
    case Keyword::kUnknown:
      return rejectWith(item, "unknown keyword ", first.Text);
  }

  // {{template}}, {{block}} or {{define}}: a name first.
  std::string error;
  const std::optional<std::string_view> name = unquote(nextToken(body, pos), error);
  if (!name) return rejectWith(item, error + " ", {});
  if (name->empty()) return rejectWith(item, "empty template name ", {});
  if (keyword == Keyword::kDefine) {
    if (!nothingMore()) return false;
    if (!frames_.empty()) return reject(item.Offset, "{{define}} inside another action");
    addTemplate(*name, building_[0].File, kNodesPerDefinition);
    frames_.push_back({Frame::Kind::kDefine, static_cast<std::uint32_t>(building_.size() - 1), 0,
                       item.Offset, lastSibling_});
    enterCurrent();
    lastSibling_ = kNone;
    return true;
  }
  // An optional field chain for the argument, then nothing.
  std::string_view pipe;
  if (!onlyBlanksFrom(body, pos)) {
    const Token argument = nextToken(body, pos);
    if (argument.Kind != TokenKind::kField) return rejectToken(item, argument);
    pipe = argument.Text;
    if (!nothingMore()) return false;
  }
  addCall(source, *name, pipe, item.Offset, keyword == Keyword::kBlock);
  return true;
}

ParseResult Parser::run() {
  for (;;) {
    Item item = lexer_.next();
    switch (item.Kind) {
      case ItemKind::kText:
        addText(item.Body, item.Offset);
        break;
      case ItemKind::kComment:
        break;
      case ItemKind::kAction:
        if (!action(item)) return std::move(failure_);
        break;
      case ItemKind::kError:
        return fail(item.Offset, item.Body);
      case ItemKind::kEnd:
        return finish(item.Offset);
    }
  }
}

bool Parser::quickAction(const QuickAction& quick, std::size_t open) {
  const std::string_view source(source_.data() + open, quick.End - open);
  switch (quick.Type) {
    case QuickAction::Kind::kField:
      addField(source, quick.Pipe, open);
      return true;
    case QuickAction::Kind::kEnd:
      return closeAction(open);
    case QuickAction::Kind::kRange:
      if (frames_.size() >= kMaxDepth) return reject(open, "actions nested too deeply");
      openRange(source, quick.Pipe, open);
      return true;
    case QuickAction::Kind::kTemplate:
      addCall(source, quick.Callee, quick.Pipe, open, false);
      return true;
    case QuickAction::Kind::kBlock:
      if (frames_.size() >= kMaxDepth) return reject(open, "actions nested too deeply");
      addCall(source, quick.Callee, quick.Pipe, open, true);
      return true;
    case QuickAction::Kind::kNone:
      break;
  }
  return true;  // never reached: the loop reads kNone in general
}

ParseResult Parser::runFast() {
  const std::string_view input = source_;
  std::size_t pos = 0;
  bool trimStart = false;  // the action before ended with " -}}"
  for (;;) {
    const TextRun run = textRunAt(input, pos, trimStart);
    addText(run.Text, run.Offset);
    const std::size_t open = run.Open;
    if (open == std::string_view::npos) return finish(input.size());
    // A quick action closes with "}}", so trims nothing after it.
    const QuickAction quick = quickActionAt(input, open);
    if (quick.Type != QuickAction::Kind::kNone) {
      if (!quickAction(quick, open)) return std::move(failure_);
      pos = quick.End;
      trimStart = false;
      continue;
    }
    const Item item = lexer_.actionAt(open, run.OpenTrims);
    switch (item.Kind) {
      case ItemKind::kAction:
        if (!action(item)) return std::move(failure_);
        break;
      case ItemKind::kComment:
        break;
      case ItemKind::kError:
        return fail(item.Offset, item.Body);
      case ItemKind::kText:
      case ItemKind::kEnd:
        break;  // never an action's item
    }
    pos = lexer_.position();
    trimStart = lexer_.trimsNext();
  }
}

// `owned`, when set, holds `source`: the set keeps it once the parse
// succeeds. In line in its callers: a page's two files pay its frame and
// its result's moves once each, not twice.
[[gnu::always_inline]] inline ParseResult parseInto(Set& set, std::string_view name, std::string_view source,
                      std::unique_ptr<std::string> owned, ParseMemory& memory, ParsePath path) {
  Parser parser(name, source, memory);
  ParseResult result = path == ParsePath::kFast ? parser.runFast() : parser.run();
  if (!result.ok()) return result;
  if (owned) set.keep(std::move(owned));
  for (auto& text : parser.Owned) set.keep(std::move(text));
  for (Template& t : parser.Finished) set.define(std::move(t));
  parser.Finished.clear();
  set.proposeMain(name);
  return {};
}

// A file of the tree parsed in place, or the read's failure. In line in
// parseTree, as parseInto is in it.
[[gnu::always_inline]] inline std::optional<ParseResult> parseFile(Set& set, const embed::Tree& tree, std::string_view path,
                                     std::optional<embed::Error>& failure, ParseMemory& memory) {
  embed::OpenResult opened = tree.open(path);
  if (opened.Err || opened.Handle->isDir()) {
    // readFile words the failure as a read of the whole file.
    failure = tree.readFile(path).Err;
    return std::nullopt;
  }
  // Named by the last element of the tree's own path (the table keeps
  // where it starts), which lives as long as the bytes.
  return parseInto(set, opened.Handle->stat().Name, opened.Handle->content(), nullptr, memory,
                   ParsePath::kFast);
}

}  // namespace

void recycle(Set& set, ParseMemory& memory) {
  std::vector<Template> templates = set.takeTemplates();
  for (Template& t : templates) {
    if (memory.NodeLists.size() >= kMaxKeptLists) break;
    if (t.Nodes.capacity() == 0 || t.Nodes.capacity() > kMaxKeptNodes) continue;
    t.Nodes.clear();
    memory.NodeLists.push_back(std::move(t.Nodes));
  }
  templates.clear();
  if (templates.capacity() <= kMaxKeptLists) memory.SetTemplates = std::move(templates);
}

ParseResult parse(Set& set, std::string_view name, std::string text) {
  ParseMemory memory;
  return parse(set, name, std::move(text), memory);
}

ParseResult parse(Set& set, std::string_view name, std::string text, ParseMemory& memory,
                  ParsePath path) {
  // The name and the text in one string that the set keeps: templates
  // view both.
  const std::size_t nameLength = name.size();
  auto kept = std::make_unique<std::string>(std::move(text));
  kept->append(name);
  const std::string_view whole = *kept;
  return parseInto(set, whole.substr(whole.size() - nameLength),
                   whole.substr(0, whole.size() - nameLength), std::move(kept), memory, path);
}

TreeParseResult parseTree(const embed::Tree& tree, std::span<const std::string_view> patterns) {
  ParseMemory memory;
  return parseTree(tree, patterns, memory);
}

TreeParseResult parseTree(const embed::Tree& tree, std::span<const std::string_view> patterns,
                          ParseMemory& memory) {
  TreeParseResult result{ParseStatus::kOk, {}, Set(std::move(memory.SetTemplates))};
  // Every return hands back `result` itself, so it is built in place.
  auto failWith = [&](ParseStatus status, std::string message) {
    result.Status = status;
    result.Message = std::move(message);
    result.Parsed = Set();
  };
  for (const std::string_view pattern : patterns) {
    if (!embed::hasMeta(pattern)) {
      // A pattern without meta characters matches the one path it spells
      // when that is there: read it straight away. Any failure goes the
      // long way below, which words it.
      std::optional<embed::Error> failure;
      if (auto parsed = parseFile(result.Parsed, tree, pattern, failure, memory)) {
        if (!parsed->ok()) {
          failWith(parsed->Status, std::move(parsed->Message));
          return result;
        }
        continue;
      }
    }
    embed::GlobResult matches = tree.glob(pattern);
    if (matches.Err) {
      failWith(ParseStatus::kBadPattern,
               "template: pattern \"" + std::string(pattern) + "\": " + matches.Err->message());
      return result;
    }
    if (matches.Matches.empty()) {
      failWith(ParseStatus::kNoMatch,
               "template: pattern matches no files: \"" + std::string(pattern) + "\"");
      return result;
    }
    for (const std::string& path : matches.Matches) {
      std::optional<embed::Error> failure;
      auto parsed = parseFile(result.Parsed, tree, path, failure, memory);
      if (!parsed) {
        failWith(ParseStatus::kReadFailed, "template: " + failure->message());
        return result;
      }
      if (!parsed->ok()) {
        failWith(parsed->Status, std::move(parsed->Message));
        return result;
      }
    }
  }
  return result;
}

}  // namespace tallycard::tmpl
