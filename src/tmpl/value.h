#pragma once
// The data a template reads: integers, texts, lists and records. A Value
// borrows the object it shows (two pointers, copied freely); the object
// must outlive every Value made from it. Records expose their fields by
// exact name through one Fields<T> mapping per type:
//
//   template <> struct Fields<Category> {
//     static constexpr std::string_view kName = "Category";  // optional
//     static constexpr auto kFields =
//         std::tuple{field("Name", &Category::Name), field("Score", &Category::Score)};
//   };

#include <array>
#include <charconv>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace tallycard::tmpl {

enum class ValueKind : std::uint8_t { kNone, kInteger, kText, kList, kRecord };

// The mapping of a record type to its fields; specialised per type.
template <class T>
struct Fields;

template <class C, class M>
struct FieldRef {
  std::string_view Name;
  M C::*Member;
};

template <class C, class M>
constexpr FieldRef<C, M> field(std::string_view name, M C::*member) {
  return {name, member};
}

// Room for the decimal form of any 64-bit integer.
using RenderBuffer = std::array<char, 24>;

class Value {
 public:
  Value() = default;  // no value

  template <class T>
  static Value of(const T& object);

  ValueKind kind() const { return ops_ == nullptr ? ValueKind::kNone : ops_->Kind; }
  // "integer", "text", "list", or the record's kName ("record" without one).
  std::string_view typeName() const { return ops_ == nullptr ? "no value" : ops_->TypeName; }

  // Integers and texts as the page shows them; integers are written into
  // `buffer`. Empty for the other kinds.
  std::string_view render(RenderBuffer& buffer) const {
    if (ops_ == nullptr) return {};
    // A std::string, what most texts are, is read in line rather than by a call.
    if (ops_->HeldString) return *static_cast<const std::string*>(object_);
    return ops_->Render != nullptr ? ops_->Render(object_, buffer) : std::string_view();
  }
  // Lists: 0 for the other kinds.
  std::size_t size() const {
    return ops_ != nullptr && ops_->Size != nullptr ? ops_->Size(object_) : 0;
  }
  Value at(std::size_t index) const { return ops_->At(object_, index); }
  // Records: the index of the field named by the first link of `chain`
  // ("Name" or "Name.Rest"), with that link and its "." taken off `chain`;
  // -1, `chain` untouched, when there is none or this is no record...
  int linkIndex(std::string_view& chain) const {
    return ops_ != nullptr && ops_->LinkIndex != nullptr ? ops_->LinkIndex(chain) : -1;
  }
  // ... and the field at an index that linkIndex() gave for this type.
  Value fieldAt(int index) const { return ops_->FieldAt(object_, index); }

  // What every value of one type shares, and no value of another: an
  // index that linkIndex() gave for one value serves every value of the
  // same type. Null for no value.
  const void* typeKey() const { return ops_; }

 private:
  struct Ops {
    ValueKind Kind;
    std::string_view TypeName;
    std::string_view (*Render)(const void*, RenderBuffer&);
    std::size_t (*Size)(const void*);
    Value (*At)(const void*, std::size_t);
    int (*LinkIndex)(std::string_view&);
    Value (*FieldAt)(const void*, int);
    bool HeldString;  // kText: the object is a std::string
  };

  template <class T>
  struct OpsFor;

  Value(const void* object, const Ops* ops) : object_(object), ops_(ops) {}

  const void* object_ = nullptr;
  const Ops* ops_ = nullptr;
};

namespace detail {

template <class T>
concept Integer = std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char> &&
                  !std::same_as<T, char8_t> && !std::same_as<T, char16_t> &&
                  !std::same_as<T, char32_t> && !std::same_as<T, wchar_t>;

template <class T>
concept Text = std::same_as<T, std::string> || std::same_as<T, std::string_view>;

template <class T>
concept Record = requires { Fields<T>::kFields; };

template <class T>
struct IsVector : std::false_type {};
template <class U, class A>
struct IsVector<std::vector<U, A>> : std::true_type {};

template <class T>
struct IsPointer : std::false_type {};
template <class U>
struct IsPointer<std::shared_ptr<U>> : std::true_type {};
template <class U, class D>
struct IsPointer<std::unique_ptr<U, D>> : std::true_type {};
template <class U>
struct IsPointer<U*> : std::true_type {};

template <class T>
struct IsOptional : std::false_type {};
template <class U>
struct IsOptional<std::optional<U>> : std::true_type {};

template <class T>
constexpr std::string_view recordName() {
  if constexpr (requires { Fields<T>::kName; }) {
    return Fields<T>::kName;
  } else {
    return "record";
  }
}

}  // namespace detail

template <class T>
struct Value::OpsFor {
  // Few fields per record: each name, a constant here, is compared in
  // place with the chain's first link, which is never split off first.
  template <std::size_t... I>
  static int linkIndexOf(std::string_view& chain, std::index_sequence<I...>) {
    int index = -1;
    (void)((linkIs<I>(chain) ? (index = static_cast<int>(I), true) : false) || ...);
    return index;
  }

  // Whether the first link of `chain` names field I; if so, it is taken off.
  template <std::size_t I>
  static bool linkIs(std::string_view& chain) {
    constexpr std::string_view kLink = std::get<I>(Fields<T>::kFields).Name;
    if (chain.size() < kLink.size() ||
        std::char_traits<char>::compare(chain.data(), kLink.data(), kLink.size()) != 0 ||
        (chain.size() > kLink.size() && chain[kLink.size()] != '.')) {
      return false;
    }
    chain.remove_prefix(chain.size() > kLink.size() ? kLink.size() + 1 : kLink.size());
    return true;
  }

  template <std::size_t... I>
  static Value fieldAtIndex(const T& record, int index, std::index_sequence<I...>) {
    Value found;
    (void)((static_cast<int>(I) == index
                ? (found = Value::of(record.*(std::get<I>(Fields<T>::kFields).Member)), true)
                : false) ||
           ...);
    return found;
  }

  static constexpr Ops make() {
    if constexpr (detail::Integer<T>) {
      return {ValueKind::kInteger, "integer",
              [](const void* object, RenderBuffer& buffer) {
                auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(),
                                               *static_cast<const T*>(object));
                (void)ec;  // the buffer holds every 64-bit integer
                return std::string_view(buffer.data(),
                                        static_cast<std::size_t>(end - buffer.data()));
              },
              nullptr, nullptr, nullptr, nullptr, false};
    } else if constexpr (detail::Text<T>) {
      return {ValueKind::kText, "text",
              [](const void* object, RenderBuffer&) {
                return std::string_view(*static_cast<const T*>(object));
              },
              nullptr, nullptr, nullptr, nullptr, std::same_as<T, std::string>};
    } else if constexpr (detail::IsVector<T>::value) {
      return {ValueKind::kList, "list", nullptr,
              [](const void* object) { return static_cast<const T*>(object)->size(); },
              [](const void* object, std::size_t index) {
                return Value::of((*static_cast<const T*>(object))[index]);
              },
              nullptr, nullptr, false};
    } else if constexpr (detail::Record<T>) {
      using FieldIndices =
          std::make_index_sequence<std::tuple_size_v<decltype(Fields<T>::kFields)>>;
      return {ValueKind::kRecord, detail::recordName<T>(), nullptr, nullptr, nullptr,
              [](std::string_view& chain) { return linkIndexOf(chain, FieldIndices()); },
              [](const void* object, int index) {
                return fieldAtIndex(*static_cast<const T*>(object), index, FieldIndices());
              },
              false};
    } else {
      static_assert(sizeof(T) == 0, "no template value for this type: add a Fields<T> mapping");
    }
  }
  static constexpr Ops kOps = make();
};

template <class T>
Value Value::of(const T& object) {
  if constexpr (detail::IsPointer<T>::value || detail::IsOptional<T>::value) {
    // Pointers and optionals show what they hold; empty ones show nothing.
    return object ? Value::of(*object) : Value();
  } else {
    return Value(&object, &OpsFor<T>::kOps);
  }
}

}  // namespace tallycard::tmpl
