/*
 * Answers which content type goes with a file name extension. The first lookup fills two maps, one
 * keyed by the extension as spelled and one by its lower-case form; later lookups only read them.
 * Built-in entries go in directly, while entries from the host's files pass through a syntax check
 * that drops malformed types and gives text types a charset when they name none. The views handed
 * out point into the maps' strings, so they stay good as long as the table lives and nothing
 * changes it after the filling.
 */
#include "http/mime.h"

#include "text/ascii.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <utility>

namespace tallycard::http {

namespace {

struct BuiltinType {
  std::string_view Extension;
  std::string_view Type;
};

// These entries reach both maps without passing through setType, so each extension must be in
// lower case with its dot, and a text type must already carry its charset.
constexpr BuiltinType kBuiltinTypes[] = {
    {".avif", "image/avif"},
    {".css", "text/css; charset=utf-8"},
    {".gif", "image/gif"},
    {".htm", "text/html; charset=utf-8"},
    {".html", "text/html; charset=utf-8"},
    {".jpeg", "image/jpeg"},
    {".jpg", "image/jpeg"},
    {".js", "text/javascript; charset=utf-8"},
    {".json", "application/json"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".pdf", "application/pdf"},
    {".png", "image/png"},
    {".svg", "image/svg+xml"},
    {".wasm", "application/wasm"},
    {".webp", "image/webp"},
    {".xml", "text/xml; charset=utf-8"},
};

bool isBlank(char c) { return c == ' ' || c == '\t'; }

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// A token of a media type: any visible ASCII but its special characters,
// which leave "{" and "}" in, unlike header names.
bool isMediaTokenChar(unsigned char c) {
  if (c <= 0x20 || c >= 0x7f) return false;
  switch (c) {
    case '(': case ')': case '<': case '>': case '@': case ',': case ';': case ':':
    case '\\': case '"': case '/': case '[': case ']': case '?': case '=':
      return false;
    default:
      return true;
  }
}

// The length of the quoted string that opens `text`, or 0.
std::size_t quotedLength(std::string_view text) {
  if (text.empty() || text.front() != '"') return 0;
  bool escaped = false;
  for (std::size_t i = 1; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // Control characters other than tab spoil the string even after a backslash; bytes from 0x80
    // up are let through.
    if ((c < 0x20 && c != '\t') || c == 0x7f) return 0;
    if (escaped) {
      escaped = false;
    } else if (c == '\\') {
      escaped = true;
    } else if (c == '"') {
      // The length counts both quotes, so an empty quoted string gives 2 and stays distinct from
      // 0, the sign of failure.
      return i + 1;
    }
  }
  return 0;
}

std::size_t tokenLength(std::string_view text) {
  std::size_t n = 0;
  while (n < text.size() && isMediaTokenChar(static_cast<unsigned char>(text[n]))) ++n;
  return n;
}

std::string_view skipBlanks(std::string_view text) {
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  return text;
}

// A malformed type comes back as {}, with both flags false, even if a charset parameter was seen
// before the fault.
struct MediaType {
  bool Valid = false;
  bool NamesCharset = false;
};

// A database line becomes a header value, so only a well-formed media
// type is taken: "type/subtype", then "; name=value" parameters whose
// values are tokens or quoted strings; a trailing ";" is let pass.
MediaType checkMediaType(std::string_view type) {
  std::string_view rest = skipBlanks(type);
  std::size_t major = tokenLength(rest);
  if (major == 0) return {};
  rest.remove_prefix(major);
  // The slash is optional here, so a lone "text" passes, but once a slash is there a subtype has
  // to follow it.
  if (rest.starts_with('/')) {
    rest.remove_prefix(1);
    std::size_t minor = tokenLength(rest);
    if (minor == 0) return {};
    rest.remove_prefix(minor);
  }
  MediaType out{.Valid = true};
  // Each turn consumes one parameter or returns. For `text/html; charset="utf-8"` the first turn
  // steps over ";", takes the name, the "=" and the seven quoted characters; the second finds
  // nothing left and returns the result.
  for (;;) {
    rest = skipBlanks(rest);
    if (rest.empty()) return out;
    if (rest.front() != ';') return {};
    rest = skipBlanks(rest.substr(1));
    if (rest.empty()) return out;
    std::size_t name = tokenLength(rest);
    if (name == 0) return {};
    if (text::toLower(rest.substr(0, name)) == "charset") out.NamesCharset = true;
    rest = skipBlanks(rest.substr(name));
    if (!rest.starts_with('=')) return {};
    rest = skipBlanks(rest.substr(1));
    std::size_t value = rest.starts_with('"') ? quotedLength(rest) : tokenLength(rest);
    if (value == 0) return {};
    rest.remove_prefix(value);
  }
}

// The whole file, or nothing when it does not open. A read error ends the
// text where it happened.
bool readWholeFile(const std::string& path, std::string& text) {
  // Close-on-exec keeps the descriptor out of a program that another thread may start meanwhile.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::array<char, 16384> buffer;
  for (;;) {
    ssize_t got = ::read(fd, buffer.data(), buffer.size());
    // A signal that interrupts the read is no error; without the retry it would cut the text
    // short.
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buffer.data(), static_cast<std::size_t>(got));
  }
  ::close(fd);
  return true;
}

// Calls `line` with every line of `text`, without its line end.
template <typename LineFn>
void forEachLine(std::string_view text, LineFn line) {
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view current = text.substr(0, end);
    // Text that ends in a line feed yields no extra empty line: "a\nb\n" gives "a" and "b". A last
    // line without a line feed is still delivered, and each turn shortens the text, so the loop
    // ends.
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (!current.empty() && current.back() == '\r') current.remove_suffix(1);
    line(current);
  }
}

}  // namespace

MimeTable::MimeTable(std::vector<std::string> globFiles, std::vector<std::string> typeFiles)
    : globFiles_(std::move(globFiles)), typeFiles_(std::move(typeFiles)) {}

std::string_view MimeTable::typeByExtension(std::string_view extension) const {
  // If filling throws, the flag stays unset and the exception reaches the caller; the next lookup
  // then fills again.
  std::call_once(filled_, [this] { fill(); });
  // The exact spelling goes first, so a database can give ".C" and ".c" different types.
  if (auto found = exact_.find(extension); found != exact_.end()) return found->second;
  // Extensions are short: lower-case them without allocating.
  std::array<char, 32> buffer;
  // Declared outside the branch because `lowered` may point into it until the lookup below is
  // done.
  std::string longer;
  std::string_view lowered;
  if (extension.size() <= buffer.size()) {
    for (std::size_t i = 0; i < extension.size(); ++i) buffer[i] = text::toLower(extension[i]);
    lowered = std::string_view(buffer.data(), extension.size());
  } else {
    longer = text::toLower(extension);
    lowered = longer;
  }
  if (auto found = lower_.find(lowered); found != lower_.end()) return found->second;
  return {};
}

void MimeTable::fill() const {
  for (const BuiltinType& builtin : kBuiltinTypes) {
    exact_.emplace(builtin.Extension, builtin.Type);
    lower_.emplace(builtin.Extension, builtin.Type);
  }
  for (const std::string& path : globFiles_) {
    // Opening is what counts: a glob file that opens but adds no entry still ends the search and
    // keeps the type files unread.
    if (readGlobFile(path)) return;
  }
  for (const std::string& path : typeFiles_) readTypeFile(path);
}

// Lines "weight:type:glob[:flags...]", heaviest first: the first type for
// an extension wins, and a built-in entry is never replaced.
bool MimeTable::readGlobFile(const std::string& path) const {
  std::string text;
  if (!readWholeFile(path, text)) return false;
  forEachLine(text, [this](std::string_view line) {
    std::array<std::string_view, 3> fields;
    std::size_t count = 0;
    std::string_view rest = line;
    // Only three fields are cut. "50:text/x-c:*.c:cs" gives "50", "text/x-c" and "*.c"; the flags
    // stay in `rest`, unused. The weight is not compared either: the order of the lines decides.
    while (count < fields.size()) {
      std::size_t colon = rest.find(':');
      fields[count++] = rest.substr(0, colon);
      if (colon == std::string_view::npos) break;
      rest = rest.substr(colon + 1);
    }
    if (count < 3) return;
    const std::string_view weight = fields[0], type = fields[1], glob = fields[2];
    if (weight.empty() || weight.front() == '#') return;
    if (glob.size() < 3 || glob[0] != '*' || glob[1] != '.') return;
    // Dropping the star keeps the dot, as in the table's keys: "*.tar.gz" becomes ".tar.gz".
    std::string_view extension = glob.substr(1);
    // Only bare extensions: other globs would need matching at every lookup.
    if (extension.find_first_of("?*[") != std::string_view::npos) return;
    // A line whose type setType rejected stored nothing, so a later line can still supply that
    // extension.
    if (exact_.contains(extension)) return;
    setType(extension, type);
  });
  return true;
}

// Lines "type ext ext ...": each entry replaces any earlier one.
void MimeTable::readTypeFile(const std::string& path) const {
  std::string text;
  if (!readWholeFile(path, text)) return;
  forEachLine(text, [this](std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t i = 0;
    while (i < line.size()) {
      while (i < line.size() && isSpace(line[i])) ++i;
      std::size_t start = i;
      while (i < line.size() && !isSpace(line[i])) ++i;
      if (i > start) fields.push_back(line.substr(start, i - start));
    }
    // The size test comes first, so fields[0] exists when it is read. A type with no extension has
    // nothing to store.
    if (fields.size() <= 1 || fields[0].front() == '#') return;
    for (std::size_t k = 1; k < fields.size(); ++k) {
      // The rest of the line is a remark. "text/html html htm # old" stores ".html" and ".htm"
      // only.
      if (fields[k].front() == '#') break;
      setType("." + std::string(fields[k]), fields[0]);
    }
  });
}

// A malformed type leaves both maps as they were, so an earlier entry for the extension survives.
void MimeTable::setType(std::string_view extension, std::string_view type) const {
  MediaType checked = checkMediaType(type);
  if (!checked.Valid) return;
  std::string value(type);
  if (type.starts_with("text/") && !checked.NamesCharset) {
    // "text/x;" gets one separator, not two.
    while (!value.empty() && (value.back() == ';' || isBlank(value.back()))) value.pop_back();
    value += "; charset=utf-8";
  }
  // The first map gets a copy and the second takes the string itself; swapping the two forms would
  // store an emptied value.
  exact_.insert_or_assign(std::string(extension), value);
  lower_.insert_or_assign(text::toLower(extension), std::move(value));
}

const MimeTable& hostMimeTable() {
  // Built on the first call, which the language makes safe between threads. Construction just
  // stores the paths; the files are read at the first lookup.
  static const MimeTable table(
      {"/usr/local/share/mime/globs2", "/usr/share/mime/globs2"},
      {"/etc/mime.types", "/etc/apache2/mime.types", "/etc/apache/mime.types", "/etc/httpd/conf/mime.types"});
  return table;
}

std::string_view typeByExtension(std::string_view extension) { return hostMimeTable().typeByExtension(extension); }

}  // namespace tallycard::http
